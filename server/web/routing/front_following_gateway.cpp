#include "server/web/routing/front_following_gateway.h"

#include <json/value.h>

#include <utility>

#include "server/request/envelope.h"

namespace web {
namespace {

// Has front serve with the stores: true when it does (or had nothing to load).
bool Follow(WebServerFront& front, httpd::ReloadWhen when) {
    const StoresCheck checked = front.CheckStores(when);
    switch (checked.outcome) {
        case StoresCheck::Outcome::Unchanged:
            return true;
        case StoresCheck::Outcome::Accepted:
            return front.ServeChecked(checked);
        case StoresCheck::Outcome::Refused:
        case StoresCheck::Outcome::Unavailable:
            return false;
    }
    return false;
}

}  // namespace

tav_request::CallOutcome FrontFollowingGateway::Call(const std::string& api, int version,
                                                     const std::string& method, std::string paramsText) {
    tav_request::CallOutcome outcome = modules_.Call(api, version, method, std::move(paramsText));
    bool followed = true;
    if (outcome.RestartAsked()) {
        followed = Follow(front_, httpd::ReloadWhen::Always);
    } else if (method == "set" && outcome.HandlerRan()) {
        followed = Follow(front_, httpd::ReloadWhen::IfChanged);
    }
    if (!followed && !outcome.envelope.text.empty()) {
        outcome.envelope =
            tav_request::WithMemberBesideOk(outcome.envelope, "httpd_reloaded", Json::Value(false));
    }
    return outcome;
}

}  // namespace web
