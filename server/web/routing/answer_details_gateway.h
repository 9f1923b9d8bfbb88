// The gateway that adds to a "set" answer what the host knows and the
// module's answer cannot say, beside "ok" (every other byte as the inner
// gateway answered):
//   a "set" refused with 3800        -> "refused_params": ["timeout", ...]
//   ... of the proxy list            -> "refused_items": [{"index": I, "item": "..."}] (the first 1,000)
//   a whitelist "set" with has_csp_fail -> "left_out_items": ["...", ...]
// Each parameter is run through the checks the module's handler asks the
// host for (the host's type rules and the module's own validator); the
// left-out entries are those the whitelist rule's validator refuses, as the
// module decides "has_csp_fail". A text that is not UTF-8 goes out escaped.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "server/web/routing/api_gateway.h"

namespace web {

// The most refused items one answer names.
constexpr std::size_t kRefusedItemsLimit = 1000;

// The names of the parameters of params (a JSON object) that the host's
// checks for api's "set" refuse, in name order; an array, empty when none.
Json::Value RefusedParams(const std::string& api, const Json::Value& params);
// The items of the "proxylist" array of params that the engine's validator
// refuses, as [{"index", "item"}], the first kRefusedItemsLimit of them.
Json::Value RefusedProxyItems(const Json::Value& params);
// The entries of the "whitelist" array of params, in the order the module
// stores them, that the whitelist rule leaves out.
Json::Value LeftOutWhitelistItems(const Json::Value& params);

class AnswerDetailsGateway final : public ApiGateway {
public:
    // inner must outlive the gateway.
    explicit AnswerDetailsGateway(ApiGateway& inner) : inner_(inner) {}

    // A "set" keeps a copy of its PARAMS text for the answer's details.
    tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) override;
    tav_request::CallOutcome CallTrialSet(const std::string& api, int version, std::string paramsText,
                                          const TrialAsk& trial) override;

private:
    // outcome of a "set" of api with PARAMS sent, with its details added.
    static tav_request::CallOutcome WithDetails(const std::string& api, const std::string& sent,
                                                tav_request::CallOutcome outcome);

    ApiGateway& inner_;
};

}  // namespace web
