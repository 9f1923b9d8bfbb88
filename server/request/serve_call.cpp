#include "server/request/serve_call.h"

#include <utility>

#include "hostlibs/webapi/json_request.h"
#include "server/loader/handler_call.h"
#include "server/request/params.h"
#include "support/text/utf8.h"

namespace tav_request {
namespace {

// The call as a message names it; the API and method names come from the
// request and are shown escaped, so a refusal quoting them stays UTF-8.
std::string Describe(const std::string& api, int version, const std::string& method) {
    return tav_support::EscapedForMessage(api) + " " + std::to_string(version) + " " +
           tav_support::EscapedForMessage(method);
}

CallOutcome Refused(CallStatus status, std::string reason) {
    CallOutcome outcome;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

CallOutcome Fault(std::string reason) {
    CallOutcome outcome;
    outcome.status = CallStatus::HandlerFault;
    outcome.envelope = FormatHostError(kHostErrorCode, "internal error");
    outcome.reason = std::move(reason);
    return outcome;
}

RestartMember RestartMemberOf(const NIMB::RecordingResponse& response) {
    if (!response.HttpdRestartCalled()) return RestartMember::Absent;
    return response.HttpdRestart() ? RestartMember::True : RestartMember::False;
}

// The envelope of a response holding exactly one outcome. The text of a
// success's data moves into the envelope, so a long answer is not copied.
Envelope EnvelopeOf(NIMB::RecordingResponse& response) {
    const RestartMember restart = RestartMemberOf(response);
    if (response.IsSuccess())
        return SuccessEnvelope(restart, response.DataIsNull() ? std::string() : response.TakeDataText());
    const std::string* detail = response.ErrorDetailIsNull() ? nullptr : &response.ErrorDetailText();
    return ErrorEnvelope(restart, response.ErrorCode(), detail);
}

}  // namespace

CallOutcome ServeCall(const tav_loader::MethodTable& table, const std::string& api, int version,
                      const std::string& method, std::string paramsText) {
    // The items of a long list borrow the text (no allocation each): being
    // the parameter, it outlives every local here that may hold such an item,
    // and goes only once the answer is written.
    tav_support::StatusOr<Json::Value> params = ParseParamsInPlace(paramsText);
    if (!params.ok()) return Refused(CallStatus::ParamsRefused, params.status().message());

    const std::string request = Describe(api, version, method);
    const tav_loader::Row* row = table.Find(api, version, method);
    if (row == nullptr) return Refused(CallStatus::NoRow, "no module serves " + request);

    NIMB::JsonRequest jsonRequest(std::move(params).value());
    // Only the answer's text is needed: a long answer is written out once
    // instead of copied.
    NIMB::RecordingResponse response(NIMB::RecordingResponse::Keep::Texts);
    const tav_loader::HandlerResult result = tav_loader::CallHandler(row->handler, &jsonRequest, &response);
    if (result.threw)
        return Fault("the handler of " + request + " let an exception escape: " + result.exception);
    if (response.Outcomes() != 1) {
        return Fault("the handler of " + request + " set " + std::to_string(response.Outcomes()) +
                     " answers instead of exactly one");
    }
    CallOutcome outcome;
    outcome.status = response.IsSuccess() ? CallStatus::SuccessAnswer : CallStatus::ErrorAnswer;
    outcome.envelope = EnvelopeOf(response);
    outcome.errorCode = response.IsSuccess() ? 0 : response.ErrorCode();
    outcome.httpdRestartCalled = response.HttpdRestartCalled();
    outcome.httpdRestart = response.HttpdRestart();
    return outcome;
}

}  // namespace tav_request
