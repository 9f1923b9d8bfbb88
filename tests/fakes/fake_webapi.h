// In-memory request and response. A FakeRequest is built from a JSON object
// of parameters, as the host builds its requests (JSON null: the reset
// state), and can be told to report a parameter in any state or to accept a
// value without running its validator. A FakeResponse records every answer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostapi/webapi.h"

namespace fakes {

class FakeRequest : public NIMB::APIRequest {
public:
    explicit FakeRequest(Json::Value params = Json::Value(Json::objectValue));

    // Reports the parameter invalid whatever its value.
    void MarkInvalid(const std::string& name) { invalid_.insert(name); }
    // Accepts the parameter's value without running the validator given.
    void SkipValidation(const std::string& name) { unvalidated_.insert(name); }

    template <typename T>
    NIMB::APIParameter<T> Read(const std::string& operation, const std::string& name,
                               NIMB::APIRequest::PARAM_NECESSITY necessity,
                               NIMB::APIRequest::Validator<T> validator);
    bool Has(const std::string& name);
    Json::Value Param(const std::string& name, const Json::Value& defaultValue);

private:
    Json::Value params_;
    std::set<std::string> invalid_;
    std::set<std::string> unvalidated_;
};

// One call on the response, in order.
struct Answer {
    enum class Kind { Success, Error, HttpdRestart };
    Kind kind;
    Json::Value value;  // data, or detail
    int code = 0;       // error code
    bool restart = false;
};

class FakeResponse : public NIMB::APIResponse {
public:
    FakeResponse() = default;

    void Record(Answer answer) { answers_.push_back(std::move(answer)); }
    const std::vector<Answer>& Answers() const { return answers_; }

    // How many SetSuccess and SetError calls were made.
    size_t Outcomes() const;
    bool IsSuccess() const;
    // The data of the one success, or the detail of the one error.
    const Json::Value& Value() const;
    // The code of the one error (0 when the answer is not an error).
    int ErrorCode() const;
    // Number of SetHttpdRestart calls, and the flag of the last.
    size_t RestartCalls() const;
    bool RestartFlag() const;
    // Every call as one text, in order, so that answers compare as a whole:
    // "success <data>", "error <code> <detail>" (compact JSON), "restart true".
    std::vector<std::string> AnswerTexts() const;

private:
    const Answer* Outcome() const;
    std::vector<Answer> answers_;
};

}  // namespace fakes
