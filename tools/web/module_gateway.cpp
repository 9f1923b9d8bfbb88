// The one file of the web host that reaches into apihost's request path.
#include "tools/web/module_gateway.h"

#include "platform/webapi/json_request.h"
#include "tools/apihost/answer.h"
#include "tools/apihost/handler_call.h"
#include "tools/apihost/method_table.h"
#include "tools/apihost/params.h"

namespace web {
namespace {

// The host's own answer when a handler gives none that can be passed on.
constexpr int kHostErrorCode = 500;

}  // namespace

ApiCallResult ModuleGateway::Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) {
    ApiCallResult result;
    Json::Value params;
    {
        std::string error;
        const bool parsed = apihost::ParseParams(paramsText, params, error);
        // The text goes as soon as it is parsed: with a long list it is as
        // large as the request.
        std::string().swap(paramsText);
        if (!parsed) {
            result.kind = ApiCallResult::Kind::BadParams;
            result.reason = error;
            return result;
        }
    }
    const std::string request = api + " " + std::to_string(version) + " " + method;
    const apihost::Row* row = table_.Find(api, version, method);
    if (row == nullptr) {
        result.kind = ApiCallResult::Kind::NoSuchRow;
        result.reason = "no module serves " + request;
        return result;
    }
    NIMB::JsonRequest jsonRequest(std::move(params));
    NIMB::RecordingResponse response;
    const apihost::HandlerResult called = apihost::CallHandler(row->handler, &jsonRequest, &response);
    if (called.threw || response.Outcomes() != 1) {
        result.kind = ApiCallResult::Kind::HandlerFault;
        result.envelope = apihost::FormatHostError(kHostErrorCode, "internal error");
        result.reason = called.threw
                            ? "the handler of " + request + " let an exception escape: " + called.exception
                            : "the handler of " + request + " set " + std::to_string(response.Outcomes()) +
                                  " answers instead of exactly one";
        return result;
    }
    result.kind = response.IsSuccess() ? ApiCallResult::Kind::Success : ApiCallResult::Kind::ErrorAnswer;
    result.envelope = apihost::FormatAnswer(response);
    result.errorCode = response.ErrorCode();
    result.restartHttpd = response.HttpdRestartCalled() && response.HttpdRestart();
    return result;
}

}  // namespace web
