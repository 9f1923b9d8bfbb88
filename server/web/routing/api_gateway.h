// The one way the web host reaches the modules: an API request (name,
// version, method and the PARAMS text) in, the outcome of the call out, in
// the request path's own type, which the web host passes on and maps to
// HTTP. The real gateway serves from the loaded modules' method tables,
// exactly as "apihost call" does; router tests pass a fake.
#pragma once

#include <cstdint>
#include <string>

#include "server/request/call_outcome.h"
#include "server/request/envelope.h"

namespace web {

class ApiGateway {
public:
    virtual ~ApiGateway() = default;
    // Called from several threads at once, each call with its own request
    // and response objects.
    virtual tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                          std::string paramsText) = 0;

    // A "set" run as a trial change (set?trial=S): the set's stores revert
    // after seconds unless kept. A gateway that runs the sets holds it, one
    // in front of it passes it on; one that runs no trials refuses it, so a
    // trial is never quietly made a lasting change.
    struct TrialAsk {
        std::int64_t seconds = 0;
        std::string startedBy;
        std::string startedFrom;
    };
    virtual tav_request::CallOutcome CallTrialSet(const std::string& api, int version, std::string paramsText,
                                                  const TrialAsk& trial) {
        (void)api, (void)version, (void)paramsText, (void)trial;
        tav_request::CallOutcome refused;
        refused.status = tav_request::CallStatus::ErrorAnswer;
        refused.errorCode = 117;
        refused.reason = "this server runs no trial changes";
        refused.envelope = tav_request::FormatHostError(refused.errorCode, refused.reason);
        return refused;
    }
};

}  // namespace web
