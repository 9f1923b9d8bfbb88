// What the host adds beside "ok" to a "set" answer, against a fake inner
// gateway: the refused parameters of a 3800, the refused items of a proxy
// list, the whitelist entries the rule left out, escaped where they are not
// UTF-8, and every other answer passed on byte for byte.
#include "server/web/routing/answer_details_gateway.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/server/web/web_fakes.h"

namespace {

using tav_request::CallOutcome;
using tav_request::CallStatus;

const char kSecurity[] = "NIMB.Core.Security.TAV";
const char kEmbed[] = "NIMB.Core.Security.TAV.Embed";
const char kProxy[] = "NIMB.Core.Security.TAV.Proxy";

// An answer as the request path makes it: head is the envelope up to where a
// member beside "ok" goes.
CallOutcome Answer(CallStatus status, int errorCode, const std::string& head, const std::string& tail) {
    CallOutcome outcome;
    outcome.status = status;
    outcome.errorCode = errorCode;
    outcome.envelope.text = head + tail;
    outcome.envelope.besideOk = head.size();
    return outcome;
}

// A set the web server's check refused, as the set path answers it (422).
CallOutcome RefusedByWebServer() {
    CallOutcome outcome = Answer(CallStatus::ErrorAnswer, 3800, "{\"ok\":false",
                                 R"(,"error":{"code":3800,"detail":{"httpd":"nginx refused the config"}}})"
                                 "\n");
    outcome.webServerRefused = true;
    return outcome;
}

const std::string kOk = "{\"ok\":true";
const std::string kFailed = "{\"ok\":false";
const std::string k3800 = ",\"error\":{\"code\":3800}}\n";

TEST(AnswerDetailsGateway, AddsWhatTheHostKnowsBesideOkAndPassesEverythingElseOn) {
    const struct {
        const char* name;
        const char* api;
        const char* method;
        std::string params;
        CallOutcome inner;
        std::string expected;  // the envelope text answered
    } cases[] = {
        {"a refused time-out", kSecurity, "set", R"({"timeout":0,"csp_header_option":true})",
         Answer(CallStatus::ErrorAnswer, 3800, kFailed, k3800),
         kFailed + R"(,"refused_params":["timeout"])" + k3800},
        {"every refused parameter, not only the first", kSecurity, "set",
         R"({"timeout":"30","skip_ip_checking":null,"enable_csrf_protection":"no","unknown":1})",
         Answer(CallStatus::ErrorAnswer, 3800, kFailed, k3800),
         kFailed + R"(,"refused_params":["enable_csrf_protection","timeout"])" + k3800},
        {"a refused proxy list and its items, escaped", kProxy, "set",
         "{\"proxylist\":[\"10.0.0.1\",\"10.0.0.0/33\",[1],\"10.\xff.0.1\"]}",
         Answer(CallStatus::ErrorAnswer, 3800, kFailed, k3800),
         kFailed + R"(,"refused_params":["proxylist"],"refused_items":[{"index":1,"item":"10.0.0.0/33"},)" +
             R"({"index":2,"item":"[1]"},{"index":3,"item":"10.\\xFF.0.1"}])" + k3800},
        {"a refused flag beside a good proxy list", kProxy, "set", R"({"proxylist":["10.0.0.1"],"x":1})",
         Answer(CallStatus::ErrorAnswer, 3800, kFailed, k3800),
         kFailed + R"(,"refused_params":[],"refused_items":[])" + k3800},
        {"the entries the rule left out, in stored order, escaped", kEmbed, "set",
         "{\"whitelist\":[\"https://z.example/p\",\"https://ok.example\",\"https://b\xff.example\"]}",
         Answer(CallStatus::SuccessAnswer, 0, kOk + ",\"restart_httpd\":true",
                ",\"data\":{\"has_csp_fail\":true}}\n"),
         kOk + ",\"restart_httpd\":true" +
             R"(,"left_out_items":["https://b\\xFF.example","https://z.example/p"])" +
             ",\"data\":{\"has_csp_fail\":true}}\n"},
        {"a whitelist set without has_csp_fail", kEmbed, "set", R"({"whitelist":["https://ok.example"]})",
         Answer(CallStatus::SuccessAnswer, 0, kOk + ",\"restart_httpd\":true", "}\n"),
         kOk + ",\"restart_httpd\":true}\n"},
        {"a set that failed to store", kSecurity, "set", R"({"timeout":0})",
         Answer(CallStatus::ErrorAnswer, 117, kFailed, ",\"error\":{\"code\":117}}\n"),
         kFailed + ",\"error\":{\"code\":117}}\n"},
        {"a config the web server refused: its reason is the detail", kProxy, "set",
         R"({"proxylist":["10.0.0.1"]})", RefusedByWebServer(),
         kFailed + R"(,"error":{"code":3800,"detail":{"httpd":"nginx refused the config"}}})"
                   "\n"},
        {"a get", kSecurity, "get", "", Answer(CallStatus::ErrorAnswer, 3800, kFailed, k3800),
         kFailed + k3800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web_test::RecordingGateway inner;
        inner.result = c.inner;
        web::AnswerDetailsGateway gateway(inner);
        const CallOutcome outcome = gateway.Call(c.api, 1, c.method, c.params);
        EXPECT_EQ(outcome.envelope.text, c.expected);
        ASSERT_EQ(inner.calls.size(), 1u);
        EXPECT_EQ(inner.calls[0].params, c.params);  // passed on as it came
        EXPECT_EQ(outcome.status, c.inner.status);
    }
}

TEST(AnswerDetailsGateway, NamesAtMostTheFirst1000RefusedItems) {
    Json::Value params(Json::objectValue);
    params["proxylist"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 1500; ++i) params["proxylist"].append("10.0.0." + std::to_string(i));
    const Json::Value refused = web::RefusedProxyItems(params);
    ASSERT_EQ(refused.size(), web::kRefusedItemsLimit);
    // 10.0.0.0 to 10.0.0.255 are addresses; the first refused one is 10.0.0.256.
    EXPECT_EQ(refused[0]["index"].asUInt(), 256u);
    EXPECT_EQ(refused[0]["item"].asString(), "10.0.0.256");
    EXPECT_EQ(refused[999]["index"].asUInt(), 1255u);
}

}  // namespace
