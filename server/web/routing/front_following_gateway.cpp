/*
 * Runs each "set" inside the SetTransaction and sends other methods straight to the modules,
 * following up only those answers that ask for a restart.
 */
#include "server/web/routing/front_following_gateway.h"

#include <utility>

namespace web {

tav_request::CallOutcome FrontFollowingGateway::Call(const std::string& api, int version,
                                                     const std::string& method, std::string paramsText) {
    if (method == "set") {
        // The call moves paramsText away, so it can be run only once with the parameters intact.
        return sets_.Run([&] { return modules_.Call(api, version, method, std::move(paramsText)); });
    }
    tav_request::CallOutcome outcome = modules_.Call(api, version, method, std::move(paramsText));
    if (outcome.RestartAsked()) {
        const StoresCheck checked = front_.CheckStores(httpd::ReloadWhen::Always);
        // Stores that are not accepted are not served, and the module's answer goes out unchanged.
        if (checked.outcome == StoresCheck::Outcome::Accepted) front_.ServeChecked(checked);
    }
    return outcome;
}

tav_request::CallOutcome FrontFollowingGateway::CallTrialSet(const std::string& api, int version,
                                                             std::string paramsText, const TrialAsk& trial) {
    return sets_.Run([&] { return modules_.Call(api, version, "set", std::move(paramsText)); }, &trial, api,
                     version);
}

}  // namespace web
