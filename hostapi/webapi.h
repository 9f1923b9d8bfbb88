// The host's web-API framework as a module sees it: one request to read
// parameters from and one response to answer on, both owned by the host.
//
// APIRequest and APIResponse are seams: the module calls their members, and
// whichever implementation is linked (the host's, or an in-memory fake)
// defines them for a type derived from them. Only that implementation can
// create or destroy one.
#pragma once

#include <json/value.h>

#include <string>
#include <utility>

namespace NIMB {

// One parsed request parameter. Absent: not in the request. Set: present with
// a value of the right type that passed its validator. Reset: present and
// asking for the setting's default. Invalid: present, but of the wrong type
// or refused by the validator.
template <typename T>
class APIParameter {
public:
    enum class State { Absent, Set, Reset, Invalid };

    APIParameter() = default;
    APIParameter(State state, T value) : state_(state), value_(std::move(value)) {}

    // True whenever the parameter is present: set, reset or invalid.
    bool IsSet() const { return state_ != State::Absent; }
    bool IsReset() const { return state_ == State::Reset; }
    bool IsInvalid() const { return state_ == State::Invalid; }
    const T& Get() const { return value_; }
    bool operator==(const T& other) const { return value_ == other; }

private:
    State state_ = State::Absent;
    T value_{};
};

class APIRequest {
public:
    // How much a parameter is needed. The module always passes
    // PARAM_OPTIONAL, which lets the parameter be absent without error.
    enum PARAM_NECESSITY { PARAM_REQUIRED = 0, PARAM_OPTIONAL = 1 };

    template <typename T>
    using Validator = bool (*)(const T&);

    // Each reads the named parameter, checks its JSON type and, when the value
    // is present and a validator is given, runs the validator on it. A value
    // of the wrong type or refused by the validator is reported invalid.
    APIParameter<bool> GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                       Validator<bool> validator);
    APIParameter<int> GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                     Validator<int> validator);
    // An absent array parameter gives a value without items.
    APIParameter<Json::Value> GetAndCheckArray(const std::string& name, PARAM_NECESSITY necessity,
                                               Validator<Json::Value> validator);

    bool HasParam(const std::string& name);
    // The raw value of the parameter, untested; defaultValue when absent.
    Json::Value GetParam(const std::string& name, const Json::Value& defaultValue);

    APIRequest(const APIRequest&) = delete;
    APIRequest& operator=(const APIRequest&) = delete;

protected:
    APIRequest() = default;
    ~APIRequest() = default;
};

class APIResponse {
public:
    // Every request ends with exactly one of SetSuccess or SetError, unless an
    // exception escapes the handler.
    void SetSuccess(const Json::Value& data);
    void SetError(int code, const Json::Value& detail);
    // true asks the host to restart its web server; called just before
    // SetSuccess by the handlers that can change the web server's settings.
    void SetHttpdRestart(bool restart);

    APIResponse(const APIResponse&) = delete;
    APIResponse& operator=(const APIResponse&) = delete;

protected:
    APIResponse() = default;
    ~APIResponse() = default;
};

}  // namespace NIMB
