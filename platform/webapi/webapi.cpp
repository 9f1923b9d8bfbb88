// The web-API request and response of the stand-in host, and the members of
// NIMB::APIRequest / NIMB::APIResponse defined for them.
#include <stdexcept>
#include <utility>

#include "platform/webapi/json_request.h"

namespace NIMB {
namespace {

// The pointer argument is never read: its type alone picks the overload, and Read passes a null
// one.
bool HasType(const Json::Value& value, bool*) { return value.isBool(); }
// isInt() alone also accepts a double with an integral value (30.0), and
// asInt() would truncate 30.5; only a value jsoncpp parsed as an integer
// counts.
bool HasType(const Json::Value& value, int*) {
    // isInt() still matters after the type test, for the range: 3000000000 is an integer but
    // exceeds int, and asInt() would throw on it.
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}
bool HasType(const Json::Value& value, Json::Value*) { return value.isArray(); }

bool Convert(const Json::Value& value, bool*) { return value.asBool(); }
int Convert(const Json::Value& value, int*) { return value.asInt(); }
Json::Value Convert(const Json::Value& value, Json::Value*) { return value; }

// What Get gives when the parameter carries no usable value: for an array a
// value without items, so a handler can walk it without a type test.
template <typename T>
T EmptyValue() {
    // Gives false for bool and 0 for int. A Json::Value made this way would be null, hence the
    // specialization below.
    return T{};
}
template <>
Json::Value EmptyValue<Json::Value>() {
    return Json::Value(Json::arrayValue);
}

// The cast is unchecked: the object behind each APIRequest must be a JsonRequest, and the same
// holds for APIResponse and RecordingResponse below.
JsonRequest& Impl(APIRequest* request) { return *static_cast<JsonRequest*>(request); }
RecordingResponse& Impl(APIResponse* response) { return *static_cast<RecordingResponse*>(response); }

}  // namespace

JsonRequest::JsonRequest(Json::Value params) : params_(std::move(params)) {
    // Tests the member, since the argument has been moved from. Lookups in Read, Has and Raw rely
    // on an object here.
    if (!params_.isObject()) throw std::invalid_argument("request parameters must be a JSON object");
}

template <typename T>
APIParameter<T> JsonRequest::Read(const std::string& name, PARAM_NECESSITY necessity,
                                  Validator<T> validator) const {
    using Param = APIParameter<T>;
    // Searching by pointer range takes the whole name, even with a zero byte inside, and does not
    // insert a missing member as operator[] could.
    const Json::Value* value = params_.find(name.data(), name.data() + name.size());
    if (value == nullptr) {
        return Param(necessity == PARAM_REQUIRED ? Param::State::Invalid : Param::State::Absent,
                     EmptyValue<T>());
    }
    // Comes before the type test, which null would fail. A null member counts as present, so it
    // gives Reset even for PARAM_REQUIRED, and the validator is not asked.
    if (value->isNull()) return Param(Param::State::Reset, EmptyValue<T>());
    if (!HasType(*value, static_cast<T*>(nullptr))) return Param(Param::State::Invalid, EmptyValue<T>());
    T converted = Convert(*value, static_cast<T*>(nullptr));
    // The validator runs last, so it sees only a value of the right type; one for arrays can walk
    // its argument at once.
    if (validator != nullptr && !validator(converted)) {
        return Param(Param::State::Invalid, EmptyValue<T>());
    }
    return Param(Param::State::Set, std::move(converted));
}

// The body of Read is in this file, so callers elsewhere link against these instantiations.
// Another T needs its own HasType and Convert overloads and a line here.
template APIParameter<bool> JsonRequest::Read<bool>(const std::string&, PARAM_NECESSITY,
                                                    Validator<bool>) const;
template APIParameter<int> JsonRequest::Read<int>(const std::string&, PARAM_NECESSITY, Validator<int>) const;
template APIParameter<Json::Value> JsonRequest::Read<Json::Value>(const std::string&, PARAM_NECESSITY,
                                                                  Validator<Json::Value>) const;

bool JsonRequest::Has(const std::string& name) const {
    return params_.find(name.data(), name.data() + name.size()) != nullptr;
}

// The default replaces only a missing member; one that is present but null comes back as null, and
// no type is checked.
Json::Value JsonRequest::Raw(const std::string& name, const Json::Value& defaultValue) const {
    const Json::Value* value = params_.find(name.data(), name.data() + name.size());
    return value != nullptr ? *value : defaultValue;
}

void RecordingResponse::RecordSuccess(const Json::Value& data) {
    // The first outcome stands and later ones only raise the counter, which RecordError shares.
    // Success followed by an error keeps Success, with outcomes_ at 2.
    if (outcomes_++ != 0) return;
    kind_ = Kind::Success;
    data_ = data;
}

void RecordingResponse::RecordError(int code, const Json::Value& detail) {
    if (outcomes_++ != 0) return;
    kind_ = Kind::Error;
    errorCode_ = code;
    errorDetail_ = detail;
}

void RecordingResponse::RecordHttpdRestart(bool restart) {
    // Counted apart from the outcomes, so it may come before or after them; here the last call
    // decides.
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
