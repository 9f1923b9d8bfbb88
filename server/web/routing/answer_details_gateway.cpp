/*
 * Explains the outcome of a "set" by running the sent parameters through the validators a second
 * time, after the inner gateway has answered. Both entry points copy the PARAMS text, let the
 * inner gateway run the set and hand copy and outcome to WithDetails, which decides from the
 * status, error code and data whether there is anything to add. The details are worked out here
 * and not reported by the module, so they are right only while the checks here match those of the
 * handlers. Nothing is kept between calls, and the outcome's status and error code stay as they
 * were.
 */
#include "server/web/routing/answer_details_gateway.h"

#include <utility>

#include "hostapi/csp_rule.h"
#include "hostlibs/webapi/json_request.h"
#include "module/common/api_constants.h"
#include "module/common/canonical_list.h"
#include "module/embed/embed_frame.h"
#include "module/proxy/proxy.h"
#include "module/security/tav_security.h"
#include "server/request/params.h"
#include "support/json/json_text.h"
#include "support/json/strict_json.h"
#include "support/stored_names.h"
#include "support/text/utf8.h"

namespace web {
namespace {

using NIMB::APIRequest;
namespace tav = NIMB::Core::Security::TAV;

const char kSecurityApi[] = "NIMB.Core.Security.TAV";
const char kEmbedApi[] = "NIMB.Core.Security.TAV.Embed";
const char kProxyApi[] = "NIMB.Core.Security.TAV.Proxy";
const char kProxyListParam[] = "proxylist";
const char kWhitelistParam[] = "whitelist";
const char kHasCspFail[] = "has_csp_fail";

// One parameter of a "set" as its handler reads it from the host: the JSON
// type the host checks and the module's validator, if any.
struct ParamCheck {
    const char* api;
    const char* name;
    enum class Type { Bool, Int, Array } type;
    // Refuses reads only the validator that fits type; a null one leaves the type check alone.
    APIRequest::Validator<int> intValidator = nullptr;
    APIRequest::Validator<Json::Value> arrayValidator = nullptr;
    bool resetRefused = false;  // null (the default) is refused, as for the time-out
};

// RefusedParams can name only what has a row here, so a new parameter of a "set" needs one or its
// refusal goes unnamed. A row that stops after the type has no validator and lets a reset pass.
const ParamCheck kParamChecks[] = {
    {kSecurityApi, "timeout", ParamCheck::Type::Int, &tav::TAVSecurity::IsValidTimeout, nullptr, true},
    {kSecurityApi, "skip_ip_checking", ParamCheck::Type::Bool},
    {kSecurityApi, "enable_csrf_protection", ParamCheck::Type::Bool},
    {kSecurityApi, "csp_header_option", ParamCheck::Type::Bool},
    {kSecurityApi, "restart_clean_session", ParamCheck::Type::Bool},
    {kEmbedApi, "enable_block", ParamCheck::Type::Bool},
    {kEmbedApi, kWhitelistParam, ParamCheck::Type::Array, nullptr, &tav::EmbedFrame::IsURLList},
    {kProxyApi, kProxyListParam, ParamCheck::Type::Array, nullptr, &tav::Proxy::IsCIDRList},
};

// Whether the host, asked by the handler as the handler asks, refuses value.
bool Refuses(const ParamCheck& check, const Json::Value& value) {
    // The value stands alone in a request of its own, so a fault in another parameter cannot
    // colour the result.
    Json::Value one(Json::objectValue);
    one[check.name] = value;
    NIMB::JsonRequest request(std::move(one));
    const APIRequest::PARAM_NECESSITY optional = APIRequest::PARAM_OPTIONAL;
    switch (check.type) {
        case ParamCheck::Type::Bool:
            return request.GetAndCheckBool(check.name, optional, nullptr).IsInvalid();
        case ParamCheck::Type::Int: {
            const NIMB::APIParameter<int> read =
                request.GetAndCheckInt(check.name, optional, check.intValidator);
            // A reset does not count as invalid by itself, so it is asked for separately where the
            // row refuses it: a null "timeout" is named for this reason.
            return read.IsInvalid() || (check.resetRefused && read.IsReset());
        }
        case ParamCheck::Type::Array:
            return request.GetAndCheckArray(check.name, optional, check.arrayValidator).IsInvalid();
    }
    return false;
}

// text as a JSON string can carry it: UTF-8 as it is, else with its stray
// bytes escaped.
Json::Value TextItem(const std::string& text) {
    return Json::Value(tav_support::IsWellFormedUtf8(text) ? text : tav_support::EscapedForMessage(text));
}

// The data of a success envelope, null when it has none or is no success.
Json::Value SuccessData(const std::string& envelopeText) {
    const tav_support::StatusOr<Json::Value> envelope = tav_support::ReadStrictJson(envelopeText);
    // A missing "ok" reads as null, which is false as a bool, so an envelope without it counts as
    // no success.
    if (!envelope.ok() || !envelope->isObject() || !(*envelope)["ok"].asBool()) return Json::Value();
    return (*envelope)["data"];
}

}  // namespace

Json::Value RefusedParams(const std::string& api, const Json::Value& params) {
    Json::Value refused(Json::arrayValue);
    if (!params.isObject()) return refused;
    // getMemberNames gives the names sorted, which sets the order of the answer. No two rows share
    // both api and name, so a name is added at most once. A parameter that was not sent is not
    // looked at.
    for (const std::string& name : params.getMemberNames()) {
        for (const ParamCheck& check : kParamChecks) {
            if (api == check.api && name == check.name && Refuses(check, params[name])) refused.append(name);
        }
    }
    return refused;
}

Json::Value RefusedProxyItems(const Json::Value& params) {
    Json::Value refused(Json::arrayValue);
    if (!params.isObject() || !params[kProxyListParam].isArray()) return refused;
    const Json::Value& list = params[kProxyListParam];
    // The loop ends at the limit, not just at the end of the list: of 1,500 bad items the first
    // 1,000 are named and the rest are not checked.
    for (Json::ArrayIndex index = 0; index < list.size() && refused.size() < kRefusedItemsLimit; ++index) {
        // The module's own list check on the one item: a string, not empty,
        // that the engine's CIDR validator takes.
        Json::Value one(Json::arrayValue);
        one.append(list[index]);
        if (tav::Proxy::IsCIDRList(one)) continue;
        Json::Value item(Json::objectValue);
        // The index counts from 0 in the list as sent, not among the refused: if only the third
        // item is bad, it is 2.
        item["index"] = index;
        // An item that is no string is shown as its JSON text, so the number 5 appears as "5".
        item["item"] = list[index].isString() ? TextItem(list[index].asString())
                                              : TextItem(tav_support::JsonText(list[index], ""));
        refused.append(std::move(item));
    }
    return refused;
}

Json::Value LeftOutWhitelistItems(const Json::Value& params) {
    Json::Value leftOut(Json::arrayValue);
    if (!params.isObject() || !params[kWhitelistParam].isArray() ||
        !tav::EmbedFrame::IsURLList(params[kWhitelistParam])) {
        return leftOut;
    }
    // As the module builds the rule: the canonical list, each entry through
    // the rule's own source validator.
    const NIMB::TAV::CspRule rule(tav_support::stored::kWhitelistRule, false);
    // The entries are taken from the canonical list, which need not match the sent one place by
    // place, so they are named by text without an index.
    for (const std::string& entry : tav::CanonicalList(params[kWhitelistParam])) {
        if (!rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, entry)) leftOut.append(TextItem(entry));
    }
    return leftOut;
}

tav_request::CallOutcome AnswerDetailsGateway::Call(const std::string& api, int version,
                                                    const std::string& method, std::string paramsText) {
    if (method != "set") return inner_.Call(api, version, method, std::move(paramsText));
    // The copy must be made before the call, since paramsText is moved into it and cannot be read
    // afterwards.
    const std::string sent = paramsText;
    return WithDetails(api, sent, inner_.Call(api, version, method, std::move(paramsText)));
}

tav_request::CallOutcome AnswerDetailsGateway::CallTrialSet(const std::string& api, int version,
                                                            std::string paramsText, const TrialAsk& trial) {
    const std::string sent = paramsText;
    return WithDetails(api, sent, inner_.CallTrialSet(api, version, std::move(paramsText), trial));
}

tav_request::CallOutcome AnswerDetailsGateway::WithDetails(const std::string& api, const std::string& sent,
                                                           tav_request::CallOutcome outcome) {
    // Without envelope text there is nothing to add a member to.
    if (outcome.envelope.text.empty()) return outcome;

    // A config the web server refused names its reason in the error; the
    // parameters themselves passed every validator.
    const bool refused = outcome.status == tav_request::CallStatus::ErrorAnswer &&
                         outcome.errorCode == tav::kErrorInvalidParams && !outcome.webServerRefused;
    // The api and the status are compared first, so the envelope is parsed only for a successful
    // set of the embed API. As refused needs an error answer and leftOut a success, at most one of
    // them holds.
    const bool leftOut = api == kEmbedApi && outcome.status == tav_request::CallStatus::SuccessAnswer &&
                         SuccessData(outcome.envelope.text)[kHasCspFail].asBool();
    if (!refused && !leftOut) return outcome;
    // An empty text is no JSON, so it is read as an object without parameters. If the text cannot
    // be parsed, the answer goes out without details.
    const tav_support::StatusOr<Json::Value> params = tav_request::ParseParams(sent.empty() ? "{}" : sent);
    if (!params.ok()) return outcome;
    if (refused) {
        outcome.envelope =
            tav_request::WithMemberBesideOk(outcome.envelope, "refused_params", RefusedParams(api, *params));
        // Sending a proxy list is enough to get this member, even if another parameter caused the
        // refusal; the array is then empty.
        if (api == kProxyApi && params->isMember(kProxyListParam)) {
            outcome.envelope = tav_request::WithMemberBesideOk(outcome.envelope, "refused_items",
                                                               RefusedProxyItems(*params));
        }
    }
    if (leftOut) {
        outcome.envelope = tav_request::WithMemberBesideOk(outcome.envelope, "left_out_items",
                                                           LeftOutWhitelistItems(*params));
    }
    return outcome;
}

}  // namespace web
