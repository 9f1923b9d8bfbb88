// The host's request and response as the stand-in host builds them: a
// request made from a JSON object of parameters, and a response that records
// what the handler answered so the host can print it.
//
// A host program (apihost, the benchmarks, the concurrency tests) owns one of
// each per request and passes them to a handler as APIRequest*/APIResponse*.
// This library defines the members declared in hostapi/webapi.h for these two
// types; it must not be linked together with another implementation.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <set>
#include <string>

#include "hostapi/webapi.h"

namespace NIMB {

// Parameters as the client sent them. A member of the object is a
// parameter; a member whose value is JSON null is sent in the reset state.
//
// Types, as the GetAndCheck... members test them: an int is a JSON integer
// within int range (not 30.5, not "30", not true); a bool is a JSON boolean;
// an array is a JSON array. Any other value is invalid. A validator runs only
// on a present value of the right type; a refused value is invalid.
//
// An array that is read as set is handed over, not copied: a list of a
// million items is a jsoncpp tree of over a hundred MiB, and a handler reads
// each array parameter once. The request still knows the parameter was
// sent (HasParam stays true), but a second GetAndCheckArray or a GetParam of
// that parameter throws std::logic_error rather than answer a value that is
// no longer the one sent. An array read as invalid or reset stays in place.
class JsonRequest final : public APIRequest {
public:
    // Throws std::invalid_argument when params is not a JSON object.
    explicit JsonRequest(Json::Value params);
    ~JsonRequest() = default;

    // The parameters as they are now: an array already handed over reads as
    // null here.
    const Json::Value& Params() const { return params_; }

    template <typename T>
    APIParameter<T> Read(const std::string& name, PARAM_NECESSITY necessity, Validator<T> validator);
    bool Has(const std::string& name) const;
    Json::Value Raw(const std::string& name, const Json::Value& defaultValue) const;

private:
    // Throws std::logic_error when the named array was handed over.
    void CheckNotHandedOver(const std::string& name) const;

    Json::Value params_;
    std::set<std::string> handedOver_;
};

// Everything a handler left on the response, in the form the host reports
// it. An outcome is one call of SetSuccess or SetError; a well-behaved
// handler makes exactly one. When there were several, the accessors below
// describe the first.
//
// A response writes the compact JSON text of each value as it is recorded,
// while the handler's own value is still there, and keeps a copy of the value
// too unless it is told to keep the texts only (Keep::Texts, for a host that
// prints the answer: the "get" of a million-item list is a jsoncpp tree of
// over a hundred MiB, which is then never copied).
class RecordingResponse final : public APIResponse {
public:
    enum class Kind { None, Success, Error };
    enum class Keep { Values, Texts };

    explicit RecordingResponse(Keep keep = Keep::Values) : keep_(keep) {}
    ~RecordingResponse() = default;

    void RecordSuccess(const Json::Value& data);
    void RecordError(int code, const Json::Value& detail);
    void RecordHttpdRestart(bool restart);

    // How many SetSuccess and SetError calls were made.
    std::size_t Outcomes() const { return outcomes_; }
    Kind OutcomeKind() const { return kind_; }
    bool IsSuccess() const { return kind_ == Kind::Success; }
    bool IsError() const { return kind_ == Kind::Error; }
    // The data of a success (null otherwise). Throws std::logic_error when
    // the response keeps texts only.
    const Json::Value& Data() const;
    // The code and detail of an error (0 and null otherwise); the detail
    // throws std::logic_error when the response keeps texts only.
    int ErrorCode() const { return errorCode_; }
    const Json::Value& ErrorDetail() const;

    // Whether the data of a success, or the detail of an error, is null
    // (true when there is no such outcome), and its compact JSON text
    // (tav_support::JsonText with no indentation; "null" for null).
    bool DataIsNull() const { return dataIsNull_; }
    const std::string& DataText() const { return dataText_; }
    bool ErrorDetailIsNull() const { return errorDetailIsNull_; }
    const std::string& ErrorDetailText() const { return errorDetailText_; }
    // Moves the text of the data out (a long one into an answer around it,
    // without a copy); DataText() is empty afterwards.
    std::string TakeDataText() { return std::move(dataText_); }

    // Whether SetHttpdRestart was called, how often, and the flag it gave
    // last.
    bool HttpdRestartCalled() const { return restartCalls_ != 0; }
    std::size_t HttpdRestartCalls() const { return restartCalls_; }
    bool HttpdRestart() const { return restart_; }

private:
    // Throws std::logic_error for a response that keeps texts only.
    void CheckKeepsValues() const;

    Keep keep_;
    std::size_t outcomes_ = 0;
    Kind kind_ = Kind::None;
    Json::Value data_;
    std::string dataText_ = "null";
    bool dataIsNull_ = true;
    int errorCode_ = 0;
    Json::Value errorDetail_;
    std::string errorDetailText_ = "null";
    bool errorDetailIsNull_ = true;
    std::size_t restartCalls_ = 0;
    bool restart_ = false;
};

}  // namespace NIMB
