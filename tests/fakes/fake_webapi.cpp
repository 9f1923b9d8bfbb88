#include "tests/fakes/fake_webapi.h"

#include <stdexcept>

#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace fakes {
namespace {

bool HasType(const Json::Value& value, bool*) { return value.isBool(); }
bool HasType(const Json::Value& value, int*) {
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}
bool HasType(const Json::Value& value, Json::Value*) { return value.isArray(); }

bool Convert(const Json::Value& value, bool*) { return value.asBool(); }
int Convert(const Json::Value& value, int*) { return value.asInt(); }
Json::Value Convert(const Json::Value& value, Json::Value*) { return value; }

template <typename T>
T EmptyValue() {
    return T{};
}
template <>
Json::Value EmptyValue<Json::Value>() {
    return Json::Value(Json::arrayValue);
}

FakeResponse& Fake(NIMB::APIResponse* response) { return static_cast<FakeResponse&>(*response); }
FakeRequest& Fake(NIMB::APIRequest* request) { return static_cast<FakeRequest&>(*request); }

}  // namespace

FakeRequest::FakeRequest(Json::Value params) : params_(std::move(params)) {
    if (!params_.isObject()) throw std::invalid_argument("FakeRequest needs a JSON object");
}

template <typename T>
NIMB::APIParameter<T> FakeRequest::Read(const std::string& operation, const std::string& name,
                                        NIMB::APIRequest::PARAM_NECESSITY necessity,
                                        NIMB::APIRequest::Validator<T> validator) {
    using Param = NIMB::APIParameter<T>;
    Host().Enter(operation, {name, std::to_string(static_cast<int>(necessity)),
                             validator != nullptr ? "validator" : "no validator"});
    if (!params_.isMember(name)) return Param(Param::State::Absent, EmptyValue<T>());
    const Json::Value& value = params_[name];
    if (invalid_.count(name) != 0) return Param(Param::State::Invalid, EmptyValue<T>());
    if (value.isNull()) return Param(Param::State::Reset, EmptyValue<T>());
    if (!HasType(value, static_cast<T*>(nullptr))) return Param(Param::State::Invalid, EmptyValue<T>());
    T converted = Convert(value, static_cast<T*>(nullptr));
    if (validator != nullptr && unvalidated_.count(name) == 0 && !validator(converted)) {
        return Param(Param::State::Invalid, EmptyValue<T>());
    }
    return Param(Param::State::Set, std::move(converted));
}

bool FakeRequest::Has(const std::string& name) {
    Host().Enter("APIRequest::HasParam", {name});
    return params_.isMember(name);
}

Json::Value FakeRequest::Param(const std::string& name, const Json::Value& defaultValue) {
    Host().Enter("APIRequest::GetParam", {name, defaultValue.toStyledString()});
    return params_.isMember(name) ? params_[name] : defaultValue;
}

size_t FakeResponse::Outcomes() const {
    size_t count = 0;
    for (const Answer& answer : answers_) {
        if (answer.kind != Answer::Kind::HttpdRestart) ++count;
    }
    return count;
}

const Answer* FakeResponse::Outcome() const {
    for (const Answer& answer : answers_) {
        if (answer.kind != Answer::Kind::HttpdRestart) return &answer;
    }
    return nullptr;
}

bool FakeResponse::IsSuccess() const {
    const Answer* outcome = Outcome();
    return outcome != nullptr && outcome->kind == Answer::Kind::Success;
}

const Json::Value& FakeResponse::Value() const {
    static const Json::Value none;
    const Answer* outcome = Outcome();
    return outcome != nullptr ? outcome->value : none;
}

int FakeResponse::ErrorCode() const {
    const Answer* outcome = Outcome();
    return outcome != nullptr && outcome->kind == Answer::Kind::Error ? outcome->code : 0;
}

size_t FakeResponse::RestartCalls() const {
    size_t count = 0;
    for (const Answer& answer : answers_) {
        if (answer.kind == Answer::Kind::HttpdRestart) ++count;
    }
    return count;
}

bool FakeResponse::RestartFlag() const {
    bool flag = false;
    for (const Answer& answer : answers_) {
        if (answer.kind == Answer::Kind::HttpdRestart) flag = answer.restart;
    }
    return flag;
}

std::vector<std::string> FakeResponse::AnswerTexts() const {
    std::vector<std::string> texts;
    for (const Answer& answer : answers_) {
        switch (answer.kind) {
            case Answer::Kind::Success:
                texts.push_back("success " + test_support::CompactJson(answer.value));
                break;
            case Answer::Kind::Error:
                texts.push_back("error " + std::to_string(answer.code) + " " +
                                test_support::CompactJson(answer.value));
                break;
            case Answer::Kind::HttpdRestart:
                texts.push_back(std::string("restart ") + (answer.restart ? "true" : "false"));
                break;
        }
    }
    return texts;
}

}  // namespace fakes

// The host's declarations, defined for the fakes.
namespace NIMB {

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               Validator<bool> validator) {
    return fakes::Fake(this).Read<bool>("APIRequest::GetAndCheckBool", name, necessity, validator);
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             Validator<int> validator) {
    return fakes::Fake(this).Read<int>("APIRequest::GetAndCheckInt", name, necessity, validator);
}

APIParameter<Json::Value> APIRequest::GetAndCheckArray(const std::string& name, PARAM_NECESSITY necessity,
                                                       Validator<Json::Value> validator) {
    return fakes::Fake(this).Read<Json::Value>("APIRequest::GetAndCheckArray", name, necessity, validator);
}

bool APIRequest::HasParam(const std::string& name) { return fakes::Fake(this).Has(name); }

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) {
    return fakes::Fake(this).Param(name, defaultValue);
}

void APIResponse::SetSuccess(const Json::Value& data) {
    fakes::Host().Enter("APIResponse::SetSuccess");
    fakes::Fake(this).Record({fakes::Answer::Kind::Success, data});
}

void APIResponse::SetError(int code, const Json::Value& detail) {
    fakes::Host().Enter("APIResponse::SetError", {std::to_string(code)});
    fakes::Fake(this).Record({fakes::Answer::Kind::Error, detail, code});
}

void APIResponse::SetHttpdRestart(bool restart) {
    fakes::Host().Enter("APIResponse::SetHttpdRestart", {restart ? "true" : "false"});
    fakes::Fake(this).Record({fakes::Answer::Kind::HttpdRestart, Json::Value(), 0, restart});
}

}  // namespace NIMB
