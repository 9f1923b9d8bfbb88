// The one file of the web host that reaches the modules: a request goes
// through ServeCall, as "apihost call" sends it.
#include "server/web/routing/module_gateway.h"

#include <utility>

#include "server/request/serve_call.h"

namespace web {
namespace {

ApiCallResult::Kind KindOf(tav_request::CallStatus status) {
    switch (status) {
        case tav_request::CallStatus::SuccessAnswer:
            return ApiCallResult::Kind::Success;
        case tav_request::CallStatus::ErrorAnswer:
            return ApiCallResult::Kind::ErrorAnswer;
        case tav_request::CallStatus::ParamsRefused:
            return ApiCallResult::Kind::BadParams;
        case tav_request::CallStatus::NoRow:
            return ApiCallResult::Kind::NoSuchRow;
        case tav_request::CallStatus::HandlerFault:
            break;
    }
    return ApiCallResult::Kind::HandlerFault;
}

}  // namespace

ApiCallResult ModuleGateway::Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) {
    tav_request::CallOutcome outcome =
        tav_request::ServeCall(table_, api, version, method, std::move(paramsText));
    ApiCallResult result;
    result.kind = KindOf(outcome.status);
    result.envelope = std::move(outcome.envelope.text);
    result.besideOk = outcome.envelope.besideOk;
    result.errorCode = outcome.errorCode;
    result.restartHttpd = outcome.httpdRestartCalled && outcome.httpdRestart;
    result.reason = std::move(outcome.reason);
    return result;
}

}  // namespace web
