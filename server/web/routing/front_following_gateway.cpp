#include "server/web/routing/front_following_gateway.h"

#include <json/value.h>

#include <utility>

#include "server/request/envelope.h"

namespace web {

tav_request::CallOutcome FrontFollowingGateway::Call(const std::string& api, int version,
                                                     const std::string& method, std::string paramsText) {
    tav_request::CallOutcome outcome = modules_.Call(api, version, method, std::move(paramsText));
    bool followed = true;
    if (outcome.RestartAsked()) {
        followed = front_.FollowStores(httpd::ReloadWhen::Always);
    } else if (method == "set" && outcome.HandlerRan()) {
        followed = front_.FollowStores(httpd::ReloadWhen::IfChanged);
    }
    if (!followed && !outcome.envelope.text.empty()) {
        outcome.envelope =
            tav_request::WithMemberBesideOk(outcome.envelope, "httpd_reloaded", Json::Value(false));
    }
    return outcome;
}

}  // namespace web
