// The web-API request and response of the stand-in host, and the members of
// NIMB::APIRequest / NIMB::APIResponse defined for them.
#include <stdexcept>
#include <utility>

#include "hostlibs/webapi/json_request.h"
#include "support/json/json_text.h"

namespace NIMB {
namespace {

bool HasType(const Json::Value& value, bool*) { return value.isBool(); }
// isInt() alone also accepts a double with an integral value (30.0), and
// asInt() would truncate 30.5; only a value jsoncpp parsed as an integer
// counts.
bool HasType(const Json::Value& value, int*) {
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}
bool HasType(const Json::Value& value, Json::Value*) { return value.isArray(); }

bool Convert(const Json::Value& value, bool*) { return value.asBool(); }
int Convert(const Json::Value& value, int*) { return value.asInt(); }

// Whether reading a set value of this type hands it over.
constexpr bool HandsOver(bool*) { return false; }
constexpr bool HandsOver(int*) { return false; }
constexpr bool HandsOver(Json::Value*) { return true; }

// A validator sees a scalar converted, an array as it stands in the request.
template <typename T>
bool Passes(const Json::Value& value, APIRequest::Validator<T> validator) {
    return validator(Convert(value, static_cast<T*>(nullptr)));
}
template <>
bool Passes<Json::Value>(const Json::Value& value, APIRequest::Validator<Json::Value> validator) {
    return validator(value);
}

// The value a set parameter gives: a scalar converted, an array moved out
// whole (the request keeps a null in its place).
template <typename T>
T Take(Json::Value& value) {
    return Convert(value, static_cast<T*>(nullptr));
}
template <>
Json::Value Take<Json::Value>(Json::Value& value) {
    return std::move(value);
}

// What Get gives when the parameter carries no usable value: for an array a
// value without items, so a handler can walk it without a type test.
template <typename T>
T EmptyValue() {
    return T{};
}
template <>
Json::Value EmptyValue<Json::Value>() {
    return Json::Value(Json::arrayValue);
}

JsonRequest& Impl(APIRequest* request) { return *static_cast<JsonRequest*>(request); }
RecordingResponse& Impl(APIResponse* response) { return *static_cast<RecordingResponse*>(response); }

}  // namespace

JsonRequest::JsonRequest(Json::Value params) : params_(std::move(params)) {
    if (!params_.isObject()) throw std::invalid_argument("request parameters must be a JSON object");
}

void JsonRequest::CheckNotHandedOver(const std::string& name) const {
    if (handedOver_.count(name) != 0) {
        throw std::logic_error("the array parameter \"" + name +
                               "\" was already read as set and handed over; it can be read only once");
    }
}

template <typename T>
APIParameter<T> JsonRequest::Read(const std::string& name, PARAM_NECESSITY necessity,
                                  Validator<T> validator) {
    using Param = APIParameter<T>;
    if (HandsOver(static_cast<T*>(nullptr))) CheckNotHandedOver(name);
    const Json::Value* found = params_.find(name.data(), name.data() + name.size());
    if (found == nullptr) {
        return Param(necessity == PARAM_REQUIRED ? Param::State::Invalid : Param::State::Absent,
                     EmptyValue<T>());
    }
    if (found->isNull()) return Param(Param::State::Reset, EmptyValue<T>());
    if (!HasType(*found, static_cast<T*>(nullptr))) return Param(Param::State::Invalid, EmptyValue<T>());
    if (validator != nullptr && !Passes<T>(*found, validator)) {
        return Param(Param::State::Invalid, EmptyValue<T>());
    }
    if (HandsOver(static_cast<T*>(nullptr))) handedOver_.insert(name);
    // find gives read access only; operator[] reaches the same member.
    return Param(Param::State::Set, Take<T>(params_[name]));
}

template APIParameter<bool> JsonRequest::Read<bool>(const std::string&, PARAM_NECESSITY, Validator<bool>);
template APIParameter<int> JsonRequest::Read<int>(const std::string&, PARAM_NECESSITY, Validator<int>);
template APIParameter<Json::Value> JsonRequest::Read<Json::Value>(const std::string&, PARAM_NECESSITY,
                                                                  Validator<Json::Value>);

bool JsonRequest::Has(const std::string& name) const {
    return params_.find(name.data(), name.data() + name.size()) != nullptr;
}

Json::Value JsonRequest::Raw(const std::string& name, const Json::Value& defaultValue) const {
    CheckNotHandedOver(name);
    const Json::Value* value = params_.find(name.data(), name.data() + name.size());
    return value != nullptr ? *value : defaultValue;
}

void RecordingResponse::RecordSuccess(const Json::Value& data) {
    if (outcomes_++ != 0) return;
    kind_ = Kind::Success;
    dataIsNull_ = data.isNull();
    dataText_ = tav_support::JsonText(data, "");
    if (keep_ == Keep::Values) data_ = data;
}

void RecordingResponse::RecordError(int code, const Json::Value& detail) {
    if (outcomes_++ != 0) return;
    kind_ = Kind::Error;
    errorCode_ = code;
    errorDetailIsNull_ = detail.isNull();
    errorDetailText_ = tav_support::JsonText(detail, "");
    if (keep_ == Keep::Values) errorDetail_ = detail;
}

void RecordingResponse::CheckKeepsValues() const {
    if (keep_ == Keep::Texts)
        throw std::logic_error("this response keeps the texts of the answer only, not its values");
}

const Json::Value& RecordingResponse::Data() const {
    CheckKeepsValues();
    return data_;
}

const Json::Value& RecordingResponse::ErrorDetail() const {
    CheckKeepsValues();
    return errorDetail_;
}

void RecordingResponse::RecordHttpdRestart(bool restart) {
    ++restartCalls_;
    restart_ = restart;
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               Validator<bool> validator) {
    return Impl(this).Read<bool>(name, necessity, validator);
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             Validator<int> validator) {
    return Impl(this).Read<int>(name, necessity, validator);
}

APIParameter<Json::Value> APIRequest::GetAndCheckArray(const std::string& name, PARAM_NECESSITY necessity,
                                                       Validator<Json::Value> validator) {
    return Impl(this).Read<Json::Value>(name, necessity, validator);
}

bool APIRequest::HasParam(const std::string& name) { return Impl(this).Has(name); }

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) {
    return Impl(this).Raw(name, defaultValue);
}

void APIResponse::SetSuccess(const Json::Value& data) { Impl(this).RecordSuccess(data); }

void APIResponse::SetError(int code, const Json::Value& detail) { Impl(this).RecordError(code, detail); }

void APIResponse::SetHttpdRestart(bool restart) { Impl(this).RecordHttpdRestart(restart); }

}  // namespace NIMB
