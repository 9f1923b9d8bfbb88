#include "server/web/routing/front_following_gateway.h"

#include <json/value.h>

#include <utility>

#include "server/request/envelope.h"

namespace web {
namespace {

// Whether a handler ran for the answer, so the stores may have changed.
bool HandlerRan(ApiCallResult::Kind kind) {
    return kind == ApiCallResult::Kind::Success || kind == ApiCallResult::Kind::ErrorAnswer ||
           kind == ApiCallResult::Kind::HandlerFault;
}

}  // namespace

ApiCallResult FrontFollowingGateway::Call(const std::string& api, int version, const std::string& method,
                                          std::string paramsText) {
    ApiCallResult result = modules_.Call(api, version, method, std::move(paramsText));
    bool followed = true;
    if (result.restartHttpd) {
        followed = front_.FollowStores(WebServerFront::When::Always);
    } else if (method == "set" && HandlerRan(result.kind)) {
        followed = front_.FollowStores(WebServerFront::When::IfChanged);
    }
    if (!followed && !result.envelope.empty()) {
        tav_request::Envelope envelope;
        envelope.text = std::move(result.envelope);
        envelope.besideOk = result.besideOk;
        result.envelope = tav_request::WithMemberBesideOk(envelope, "httpd_reloaded", Json::Value(false));
        result.besideOk += result.envelope.size() - envelope.text.size();
    }
    return result;
}

}  // namespace web
