// The router's trial changes on fakes, with the real set path and trial
// manager in between: set?trial=S and its refused values, GET /trial,
// keep and revert by id (404 for any other), 409 for a set while a trial is
// pending, and the audit's "trial" mark on the change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/web/accounts/audit_trail.h"
#include "server/web/routing/front_following_gateway.h"
#include "server/web/routing/router.h"
#include "tests/server/web/trials/trial_fakes.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/json_helpers.h"

namespace {

using namespace web;
using web_test::CookieValue;
using web_test::PageRequest;

// Sends in-memory requests through the real Router and reads back the responses, the audit records
// and the steps the fakes logged. The fixture ties router, gateway and trial manager together: a
// set travels from the router through the gateway to the fake modules, and one started with
// trial=S stays pending in the manager until a keep or revert names its id. The manual clock moves
// only when a test advances it, so the remaining seconds can be compared exactly. The fixture must
// be logged in before Send is of use, which its constructor sees to.
const char kSet[] = "/api/NIMB.Core.Security.TAV.Proxy/1/set";
const char kLoginBody[] = "{\"username\":\"admin\",\"password\":\"pw\"}";
const char kAwaits[] =
    "{\"ok\":false,\"error\":{\"code\":409,\"detail\":\"a trial change awaits keep or revert\"}}\n";

// GoogleTest builds a new fixture for each test, so no trial, session or logged step passes from
// one test to the next. Members are built in the order they are declared, and each one is declared
// after the objects it is given.
class TrialRoutesTest : public ::testing::Test {
protected:
    // Gateway and router are given the same trial manager, so both act on one pending trial. The
    // login comes last because it needs the password and goes through the finished router.
    TrialRoutesTest() : sessions(clock, events, nullptr), account(passwords), throttle(clock) {
        account.SetPassword("pw");
        gateway.SetTrials(trials);
        router.SetAuditTrail(audit);
        router.SetTrials(trials);
        modules.result.envelope.text = "{\"ok\":true}\n";
        // Here the place is the closing brace, index 10 of the text. An answer to a trial set
        // carries a "trial" member beside "ok".
        modules.result.envelope.besideOk = modules.result.envelope.text.rfind('}');
        cookie = LogIn();
    }

    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns a string.
    std::string LogIn() {
        const WebResponse response = router.Handle(PageRequest("POST", "/login", kLoginBody));
        EXPECT_EQ(response.status, 200) << response.body;
        return "NIMBSESSID=" + CookieValue(response);
    }

    // Sends the cookie held at that moment, so a test that replaces or clears it changes the
    // requests that follow. The body is dropped for methods other than POST, and no CSRF token is
    // set.
    WebResponse Send(const std::string& method, const std::string& target, const std::string& body = "{}") {
        WebRequest request = PageRequest(method, target, method == "POST" ? body : "");
        request.cookie = cookie;
        return router.Handle(std::move(request));
    }

    web_test::ManualClock clock;
    web_test::RecordingEvents events;
    web_test::MemoryPasswordStore passwords;
    web_test::RecordingGateway modules;
    web_test::FixedSettings settings;
    // Shared by the undo, the front, the trial file and the trial events, so an empty log shows
    // that none of them recorded a step.
    web_test::StepLog log;
    web_test::RecordingUndo undo{log};
    web_test::RecordingFront front{log, web::StoresCheck::Outcome::Accepted, 3};
    web_test::MemoryTrialFile file{log};
    web_test::RecordingTrialEvents trialEvents{log};
    // Works on the same undo and front as the gateway below, which keeps an ordinary set and a
    // trial on one set of stores.
    TrialManager trials{undo, front, file, clock, trialEvents};
    FrontFollowingGateway gateway{modules, front, undo};
    SessionService sessions;
    AdminAccount account;
    LoginThrottle throttle;
    AuditTrail audit{clock, events};
    Router router{gateway, sessions, account, throttle, settings};
    std::string cookie;
};

// The refused numbers include 14 and 601, just outside the range, and one too long for a 64-bit
// integer. The parameter name is matched with its case, so "?Trial=30" counts as a foreign query.
TEST_F(TrialRoutesTest, RefusesATrialOfAnyOtherValueOrOnAnyOtherMethodAndCallsNoHandler) {
    const struct {
        const char* target;
        // The message quotes everything after "trial=", so the doubled parameter comes back as
        // "30&trial=30" and not as its first value.
        const char* detail;
    } cases[] = {
        {"?trial=14", "trial=S takes whole seconds from 15 to 600, not \"14\""},
        {"?trial=601", "trial=S takes whole seconds from 15 to 600, not \"601\""},
        {"?trial=0", "trial=S takes whole seconds from 15 to 600, not \"0\""},
        {"?trial=-30", "trial=S takes whole seconds from 15 to 600, not \"-30\""},
        {"?trial=30.5", "trial=S takes whole seconds from 15 to 600, not \"30.5\""},
        {"?trial=", "trial=S takes whole seconds from 15 to 600, not \"\""},
        {"?trial=30&trial=30", "trial=S takes whole seconds from 15 to 600, not \"30&trial=30\""},
        {"?trial=99999999999999999999",
         "trial=S takes whole seconds from 15 to 600, not \"99999999999999999999\""},
        {"?Trial=30", "an API path takes no query but trial=S on a set"},
        {"?timeout=30", "an API path takes no query but trial=S on a set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const WebResponse response = Send("POST", std::string(kSet) + c.target);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(test_support::ParseJsonOrFail(response.body)["error"]["detail"].asString(), c.detail);
    }
    // POST is a permitted method for an API "get" and 30 is in range, so the 400 comes from asking
    // for a trial on something that is not a set.
    const WebResponse onGet = Send("POST", "/api/NIMB.Core.Security.TAV.Proxy/1/get?trial=30");
    EXPECT_EQ(onGet.status, 400);
    // The refusals must come before any work: no module call, no logged step and nothing pending.
    EXPECT_TRUE(modules.calls.empty());
    EXPECT_TRUE(log.Steps().empty());
    EXPECT_FALSE(trials.Pending());
}

TEST_F(TrialRoutesTest, ATrialIsShownAndHoldsOffEverySetUntilItIsKeptOrReverted) {
    // Both endings run in one fixture, so the second round also proves that a kept trial leaves
    // nothing behind to block a new one.
    for (const char* finish : {"keep", "revert"}) {
        SCOPED_TRACE(finish);
        const WebResponse none = Send("GET", "/trial");
        EXPECT_EQ(none.body, "{\"ok\":true,\"data\":null}\n");

        const WebResponse started = Send("POST", std::string(kSet) + "?trial=15", "{\"proxylist\":[]}");
        ASSERT_EQ(started.status, 200) << started.body;
        const Json::Value answer = test_support::ParseJsonOrFail(started.body);
        const std::string id = answer["trial"]["id"].asString();
        EXPECT_EQ(answer["trial"]["revert_in_s"].asInt(), 15);
        EXPECT_EQ(events.Audited().back(),
                  (std::vector<std::string>{"change", "admin", "10.0.0.1", "NIMB.Core.Security.TAV.Proxy 1",
                                            "trial"}));

        // Four of the 15 seconds pass, so 11 must remain. The time is computed when asked for, not
        // copied from the first answer.
        clock.Advance(4);
        const Json::Value shown = test_support::ParseJsonOrFail(Send("GET", "/trial").body)["data"];
        EXPECT_EQ(shown["id"].asString(), id);
        EXPECT_EQ(shown["revert_in_s"].asInt(), 11);
        EXPECT_EQ(shown["api"].asString(), "NIMB.Core.Security.TAV.Proxy");
        EXPECT_EQ(shown["version"].asInt(), 1);
        EXPECT_EQ(shown["started_by"].asString(), "admin");
        EXPECT_EQ(shown["started_from"].asString(), "10.0.0.1");

        // Counted after the trial has started, so the comparison below shows that the two held
        // sets never reached a module.
        const std::size_t calls = modules.calls.size();
        for (const std::string& target : {std::string(kSet), std::string(kSet) + "?trial=60"}) {
            const WebResponse held = Send("POST", target);
            EXPECT_EQ(held.status, 409);
            EXPECT_EQ(held.body, kAwaits);
        }
        EXPECT_EQ(modules.calls.size(), calls);

        // The order matters: the wrong id and the wrong method must leave the trial pending, or
        // the correct request after them could not get its 204. Repeating that request gives 404,
        // because the id is no longer pending.
        EXPECT_EQ(Send("POST", "/trial/" + id + "x/" + finish).status, 404);
        EXPECT_EQ(Send("GET", "/trial/" + id + "/" + finish).status, 405);
        EXPECT_EQ(Send("POST", "/trial/" + id + "/" + finish).status, 204);
        EXPECT_EQ(Send("POST", "/trial/" + id + "/" + finish).status, 404);
        EXPECT_EQ(Send("GET", "/trial").body, "{\"ok\":true,\"data\":null}\n");

        const WebResponse plain = Send("POST", kSet);
        EXPECT_EQ(plain.status, 200);
        // The last field is the trial mark, so it must be empty for an ordinary set.
        EXPECT_EQ(events.Audited().back().back(), "");
    }
    // Of the two rounds only the revert is recorded here. Keeping a trial adds nothing.
    EXPECT_EQ(trialEvents.reverted.size(), 1u);
}

TEST_F(TrialRoutesTest, TheTrialPathsFollowTheSessionTokenOriginAndContentTypeRules) {
    // Switched on after the constructor has logged in. Send carries no token, so from here the
    // test logs in again and builds its POST requests by hand, with cookie and token from the same
    // login.
    settings.settings.requireCsrfToken = true;
    std::string token;
    {
        const WebResponse login = router.Handle(PageRequest("POST", "/login", kLoginBody));
        token = test_support::ParseJsonOrFail(login.body)["data"]["csrf_token"].asString();
        cookie = "NIMBSESSID=" + CookieValue(login);
    }
    WebRequest start = PageRequest("POST", std::string(kSet) + "?trial=15", "{}");
    start.cookie = cookie;
    start.hasCsrfToken = true;
    start.csrfToken = token;
    const WebResponse started = router.Handle(start);
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string keep =
        "/trial/" + test_support::ParseJsonOrFail(started.body)["trial"]["id"].asString() + "/keep";

    // Each refused row breaks one rule and meets the others, so its status can be pinned on that
    // rule. The row that meets them all must stay last, since it ends the trial the others need.
    const struct {
        const char* name;
        bool withCookie, withToken, foreignOrigin, jsonType;
        int status;
    } cases[] = {
        {"no session", false, true, false, true, 401},
        {"no token", true, false, false, true, 403},
        {"another origin", true, true, true, true, 403},
        {"no JSON content type", true, true, false, false, 415},
        {"every rule met", true, true, false, true, 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebRequest request = PageRequest("POST", keep, "{}");
        if (c.withCookie) request.cookie = cookie;
        // The token text is filled in for every row, and the flag alone says whether the request
        // carried one.
        request.hasCsrfToken = c.withToken;
        request.csrfToken = token;
        if (c.foreignOrigin) {
            request.hasOrigin = true;
            request.origin = "https://evil.example";
        }
        if (!c.jsonType) request.contentType = "text/plain";
        EXPECT_EQ(router.Handle(request).status, c.status);
        // A refused request must leave the trial pending, and only the 204 may end it.
        EXPECT_EQ(trials.Pending(), c.status != 204);
    }
    EXPECT_FALSE(trials.Pending());
    cookie.clear();
    EXPECT_EQ(Send("GET", "/trial").status, 401);
    // These requests have no cookie, and Screen must already answer them itself, even for the id
    // "00", which belongs to no pending trial.
    EXPECT_TRUE(router.Screen(PageRequest("GET", "/trial")).has_value());
    EXPECT_TRUE(router.Screen(PageRequest("POST", "/trial/00/revert")).has_value());
}

}  // namespace
