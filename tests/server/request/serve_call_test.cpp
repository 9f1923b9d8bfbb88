// The request path that every host serves through, against the probe module
// loaded by the host's loader: each outcome's status, envelope, error code,
// restart flag and reason, and an envelope with one more member beside "ok"
// that keeps every other byte.
#include "server/request/serve_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "server/loader/module_set.h"
#include "support/status.h"

namespace {

using tav_request::CallOutcome;
using tav_request::CallStatus;
using tav_request::ServeCall;
using tav_request::WithMemberBesideOk;

// Puts requests through the same entry point a host uses and lets the tests compare the whole
// outcome. A fresh module set is opened before each test from the probe module, and Call hands its
// table to ServeCall together with the request's names and its PARAMS text. The tests walk tables
// of requests: one checks the fields of the outcome, the other feeds the outcome's envelope on to
// WithMemberBesideOk and compares the resulting text.
class ServeCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        tav_support::StatusOr<std::unique_ptr<tav_loader::ModuleSet>> opened =
            tav_loader::ModuleSet::Open({PROBE_MODULE});
        // A fatal failure here leaves SetUp and makes googletest skip the test body, so Call never
        // dereferences an empty modules_.
        ASSERT_TRUE(opened.ok()) << opened.status().message();
        modules_ = std::move(opened).value();
    }

    // The version is fixed at 1, which is why the expected reasons read "Probe.Echo 1 put".
    CallOutcome Call(const std::string& api, const std::string& method, const std::string& params) const {
        return ServeCall(modules_->Table(), api, 1, method, params);
    }

    // Owns the module set whose table every Call uses, so it has to stay alive for the whole test
    // body.
    std::unique_ptr<tav_loader::ModuleSet> modules_;
};

TEST_F(ServeCallTest, EachOutcomeCarriesItsStatusEnvelopeCodeRestartAndReason) {
    struct OutcomeCase {
        const char* api;
        const char* method;
        const char* params;
        CallStatus status;
        const char* envelope;
        // The code of an ErrorAnswer, such as 3800. It stays 0 for a HandlerFault although that
        // envelope carries 500, so a caller tells the two apart by the status.
        int errorCode;
        // Whether the handler set the restart flag at all, kept apart from its value. With
        // {"restart": false} this is true while restart is false, and the envelope shows
        // "restart_httpd":false; without a restart parameter the member is absent.
        bool restartCalled;
        bool restart;
        const char* reason;  // a part of it; "" for an answer
    };
    const OutcomeCase cases[] = {
        {"Probe.Echo", "get", R"({"data": [1]})", CallStatus::SuccessAnswer, "{\"ok\":true,\"data\":[1]}\n",
         0, false, false, ""},
        {"Probe.Echo", "get", R"({"restart": false})", CallStatus::SuccessAnswer,
         "{\"ok\":true,\"restart_httpd\":false}\n", 0, true, false, ""},
        {"Probe.Echo", "fail", R"({"code": 3800, "restart": true})", CallStatus::ErrorAnswer,
         "{\"ok\":false,\"restart_httpd\":true,\"error\":{\"code\":3800}}\n", 3800, true, true, ""},
        {"Probe.Echo", "fail", R"({"code": 117, "detail": "x"})", CallStatus::ErrorAnswer,
         "{\"ok\":false,\"error\":{\"code\":117,\"detail\":\"x\"}}\n", 117, false, false, ""},
        {"Probe.Echo", "get", "[]", CallStatus::ParamsRefused, "", 0, false, false,
         "PARAMS must be a JSON object"},
        {"Probe.Echo", "get", "{", CallStatus::ParamsRefused, "", 0, false, false,
         "PARAMS is not valid JSON"},
        {"Probe.Echo", "put", "{}", CallStatus::NoRow, "", 0, false, false,
         "no module serves Probe.Echo 1 put"},
        // Names from the request are named by their bytes, so the refusal is
        // UTF-8 whatever the request held.
        {"Probe.\xFF", "g\x01t", "{}", CallStatus::NoRow, "", 0, false, false,
         "no module serves Probe.\\xFF 1 g\\x01t"},
        {"Probe.Throw", "std", "{}", CallStatus::HandlerFault,
         "{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n", 0, false, false,
         "the handler of Probe.Throw 1 std let an exception escape: std::runtime_error: probe failure"},
        {"Probe.Twice", "get", "{}", CallStatus::HandlerFault,
         "{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n", 0, false, false,
         "set 2 answers instead of exactly one"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.method + " " + c.params);
        const CallOutcome outcome = Call(c.api, c.method, c.params);
        EXPECT_EQ(c.status, outcome.status);
        EXPECT_EQ(c.envelope, outcome.envelope.text);
        EXPECT_EQ(c.errorCode, outcome.errorCode);
        EXPECT_EQ(c.restartCalled, outcome.httpdRestartCalled);
        EXPECT_EQ(c.restart, outcome.httpdRestart);
        // An answer needs its own exact check: find("") succeeds at position 0 in any text, so the
        // substring test below would accept an unwanted reason.
        if (*c.reason == '\0') {
            EXPECT_EQ("", outcome.reason);
        } else {
            EXPECT_NE(std::string::npos, outcome.reason.find(c.reason)) << outcome.reason;
        }
    }
}

// The added member lands after "ok" and, when present, "restart_httpd", but before "data" or
// "error". The second row covers a nested body whose keys come out sorted and whose é is written
// as the UTF-8 bytes C3 A9; the last row shows that the envelope made for an escaped exception
// takes the member too.
TEST_F(ServeCallTest, AMemberBesideOkGoesAfterOkAndRestartAndChangesNothingElse) {
    struct MemberCase {
        const char* api;
        const char* method;
        const char* params;
        const char* envelope;  // with "httpd_reloaded": false
    };
    const MemberCase cases[] = {
        {"Probe.Echo", "get", "{}", "{\"ok\":true,\"httpd_reloaded\":false}\n"},
        {"Probe.Echo", "get", R"({"restart": true, "data": {"b": 1, "a": "\u00e9"}})",
         "{\"ok\":true,\"restart_httpd\":true,\"httpd_reloaded\":false,\"data\":{\"a\":\"\xc3\xa9\",\"b\":1}}"
         "\n"},
        {"Probe.Echo", "fail", R"({"code": 117, "detail": {"has_csp_fail": true}})",
         "{\"ok\":false,\"httpd_reloaded\":false,\"error\":{\"code\":117,\"detail\":{\"has_csp_fail\":true}}}"
         "\n"},
        {"Probe.Throw", "int", "{}",
         "{\"ok\":false,\"httpd_reloaded\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n"},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.method + " " + c.params);
        const CallOutcome outcome = Call(c.api, c.method, c.params);
        EXPECT_EQ(c.envelope,
                  WithMemberBesideOk(outcome.envelope, "httpd_reloaded", Json::Value(false)).text);
    }
}

}  // namespace
