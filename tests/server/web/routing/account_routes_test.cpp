// The account's own paths through the router on in-memory fakes: the list
// of sessions (order, handles, the current one), ending one by its handle,
// the password change (others end, a wrong current password counts as a
// failed login, the password rule), and the audit events the router and the
// sessions record.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/web/accounts/audit_trail.h"
#include "server/web/routing/router.h"
#include "server/web/sessions/digest.h"
#include "support/json/json_text.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/json_helpers.h"

namespace {

using namespace web;
using web_test::CookieValue;
using web_test::Header;
using web_test::PageRequest;

// Sends requests straight into Router::Handle, with no socket or thread, and checks the answers
// and what the event recorder collected. The fixture gives sessions, throttle and audit trail one
// manual clock, so time moves only when a test moves it and timestamps and timeouts can be checked
// to the second. LogIn returns a session id, which later requests carry as their cookie, along
// with the address they seem to come from. Each test gets a new fixture, so sessions, failures and
// events do not carry over.
const char kPassword[] = "old password";
const char kSet[] = "/api/NIMB.Core.Security.TAV/4/set";
using Events = std::vector<std::vector<std::string>>;

// Built with the JSON writer so that a name such as "ad\nmin" arrives escaped in a valid body and
// reaches the login code as a real line break.
std::string LoginBody(const std::string& password, const std::string& username = "admin") {
    Json::Value body(Json::objectValue);
    body["username"] = username;
    body["password"] = password;
    return tav_support::JsonText(body, "");
}

std::string ChangeBody(const std::string& current, const std::string& next) {
    Json::Value body(Json::objectValue);
    body["current_password"] = current;
    body["new_password"] = next;
    return tav_support::JsonText(body, "");
}

// Members are built in the order they are declared, so the router comes after everything it is
// given, and the audit trail set in the constructor outlives it.
class AccountRoutesTest : public ::testing::Test {
protected:
    AccountRoutesTest() : sessions(clock, events, nullptr), account(passwords), throttle(clock) {
        account.SetPassword(kPassword);
        router.SetAuditTrail(audit);
    }

    // An empty id sends no cookie at all. The default address is the same as LogIn's, so a session
    // tied to its address keeps working when a test names none.
    WebResponse Send(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& id, const std::string& address = "10.0.0.1") {
        WebRequest request = PageRequest(method, target, body);
        request.clientAddress = address;
        if (!id.empty()) request.cookie = "NIMBSESSID=" + id;
        return router.Handle(std::move(request));
    }

    // A new session's id, logged in from address.
    std::string LogIn(const std::string& address = "10.0.0.1", const std::string& password = kPassword) {
        // Sent without a cookie, so each call opens a session of its own, even from an address
        // that already has one.
        const WebResponse response = Send("POST", "/login", LoginBody(password), "", address);
        EXPECT_EQ(response.status, 200) << response.body;
        return CookieValue(response);
    }

    // Gives 200 for a live session and 401 for one that has ended. Asking does not count as use,
    // so a test can look at a session without putting off its idle timeout.
    int StatusOfSession(const std::string& id, const std::string& address = "10.0.0.1") {
        return Send("GET", "/session", "", id, address).status;
    }

    web_test::ManualClock clock{1798225200};  // 2026-12-25T19:00:00Z
    web_test::RecordingEvents events;
    web_test::MemoryPasswordStore passwords;
    web_test::RecordingGateway gateway;
    web_test::FixedSettings settings;
    SessionService sessions;
    AdminAccount account;
    LoginThrottle throttle;
    AuditTrail audit{clock, events};
    Router router{gateway, sessions, account, throttle, settings};
};

TEST_F(AccountRoutesTest, ListsTheLiveSessionsNewestLoginFirstByHandleWithTheCurrentOneMarked) {
    settings.settings.bindToAddress = false;
    const std::string first = LogIn("10.0.0.1");
    clock.Advance(60);
    const std::string second = LogIn("10.0.0.2");
    clock.Advance(60);
    const std::string third = LogIn("10.0.0.3");
    clock.Advance(5);
    // Sent at 19:02:05. The expected row for this session shows the new address but still 19:00:00
    // as its last use, because GET /session updates one and not the other.
    ASSERT_EQ(Send("GET", "/session", "", first, "10.0.0.9").status, 200);  // a later address
    clock.Advance(5);

    // 60 + 60 + 5 + 5 seconds have passed, so it is 19:02:10. Listing counts as a use of the
    // session that asks, hence that time in the second row.
    const WebResponse listed = Send("GET", "/sessions", "", second, "10.0.0.2");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(Header(listed, "Cache-Control"), "no-store");
    const Json::Value data = test_support::ParseJsonOrNull(listed.body)["data"];
    const struct {
        const std::string& id;
        const char* address;
        const char* loggedInAt;
        const char* lastUsedAt;
        bool current;
    } expected[] = {
        {third, "10.0.0.3", "2026-12-25T19:02:00Z", "2026-12-25T19:02:00Z", false},
        {second, "10.0.0.2", "2026-12-25T19:01:00Z", "2026-12-25T19:02:10Z", true},
        {first, "10.0.0.9", "2026-12-25T19:00:00Z", "2026-12-25T19:00:00Z", false},
    };
    // Must hold before the loop, which uses the answer's size to index expected.
    ASSERT_EQ(data.size(), 3u) << listed.body;
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        const Json::Value& entry = data[i];
        // The exact count makes the test fail if a further field, such as an id, is ever added to
        // an entry.
        EXPECT_EQ(entry.size(), 5u) << i;
        // The handle is the first 12 hex digits of the SHA-256 of the session id, so it can be
        // shown and sent back without giving the id away.
        EXPECT_EQ(entry["handle"].asString(), Sha256Hex(expected[i].id).substr(0, 12)) << i;
        EXPECT_EQ(entry["address"].asString(), expected[i].address) << i;
        EXPECT_EQ(entry["logged_in_at"].asString(), expected[i].loggedInAt) << i;
        EXPECT_EQ(entry["last_used_at"].asString(), expected[i].lastUsedAt) << i;
        EXPECT_EQ(entry["current"].asBool(), expected[i].current) << i;
    }
    // Neither an id nor a whole digest is in the answer.
    for (const std::string& id : {first, second, third}) {
        EXPECT_EQ(listed.body.find(id), std::string::npos);
        EXPECT_EQ(listed.body.find(Sha256Hex(id)), std::string::npos);
    }
}

TEST_F(AccountRoutesTest, ANewerLoginStaysFirstWhenTheWallClockStepsBack) {
    const std::string before = LogIn();
    clock.Advance(1);
    // The second login happens one second later but reads 18:00:01 on the wall clock, an hour
    // behind the first. Sorting by the time shown would put it last; the test expects it first, so
    // the order must not come from the wall clock.
    clock.StepWall(-3600);
    const std::string after = LogIn();
    const Json::Value data = test_support::ParseJsonOrNull(Send("GET", "/sessions", "", after).body)["data"];
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]["handle"].asString(), Sha256Hex(after).substr(0, 12));
    EXPECT_EQ(data[0]["logged_in_at"].asString(), "2026-12-25T18:00:01Z");
    EXPECT_EQ(data[1]["handle"].asString(), Sha256Hex(before).substr(0, 12));
    EXPECT_EQ(data[1]["logged_in_at"].asString(), "2026-12-25T19:00:00Z");
}

TEST_F(AccountRoutesTest, EndsASessionByItsHandleAndOnesOwnAsALogout) {
    const std::string mine = LogIn();
    const std::string other = LogIn();
    const std::string otherHandle = Sha256Hex(other).substr(0, 12);

    // A handle must match whole and exactly. The digest and the id both belong to a live session
    // and are still refused, and the 11-digit row rules out matching by prefix.
    const struct {
        const char* what;
        std::string handle;
    } unknown[] = {
        {"a handle no session has", "000000000000"},
        {"a whole digest", Sha256Hex(other)},
        {"the session id itself", other},
        {"a handle cut short", otherHandle.substr(0, 11)},
        {"a handle in capitals", "ABCDEF012345"},
    };
    for (const auto& row : unknown) {
        EXPECT_EQ(Send("POST", "/sessions/" + row.handle + "/end", "", mine).status, 404) << row.what;
    }
    // The handle is right and only the method is wrong; the next check shows that the session
    // survived.
    EXPECT_EQ(Send("GET", "/sessions/" + otherHandle + "/end", "", mine).status, 405);
    EXPECT_EQ(StatusOfSession(other), 200);

    const WebResponse ended = Send("POST", "/sessions/" + otherHandle + "/end", "", mine);
    EXPECT_EQ(ended.status, 204) << ended.body;
    // Ending another session must leave the caller's own cookie alone. Only ending one's own,
    // below, answers with a cookie of Max-Age=0.
    EXPECT_EQ(Header(ended, "Set-Cookie"), "");
    EXPECT_EQ(StatusOfSession(other), 401);
    // The handle no longer names a live session, so ending it twice gives 404 and adds no second
    // event.
    EXPECT_EQ(Send("POST", "/sessions/" + otherHandle + "/end", "", mine).status, 404);
    EXPECT_EQ(StatusOfSession(mine), 200);

    const WebResponse own = Send("POST", "/sessions/" + Sha256Hex(mine).substr(0, 12) + "/end", "", mine);
    EXPECT_EQ(own.status, 204) << own.body;
    EXPECT_NE(Header(own, "Set-Cookie").find("Max-Age=0"), std::string::npos) << Header(own, "Set-Cookie");
    EXPECT_EQ(StatusOfSession(mine), 401);
    // The reason tells the two apart: ending one's own session by handle is recorded as a logout.
    // The refused attempts above left no entry.
    EXPECT_EQ(events.ended,
              (Events{{"admin", "10.0.0.1", "ended by the admin", ""}, {"admin", "10.0.0.1", "logout", ""}}));
}

TEST_F(AccountRoutesTest, APasswordChangeEndsEveryOtherSessionAndTheNewPasswordActsFromTheNextLogin) {
    const std::string mine = LogIn("10.0.0.1");
    const std::string other = LogIn("10.0.0.2");
    const WebResponse changed =
        Send("POST", "/account/password", ChangeBody(kPassword, "a new password"), mine, "10.0.0.1");
    EXPECT_EQ(changed.status, 204) << changed.body;
    // The session that made the change is the one that stays.
    EXPECT_EQ(StatusOfSession(mine, "10.0.0.1"), 200);
    EXPECT_EQ(StatusOfSession(other, "10.0.0.2"), 401);
    // The refused login uses the old password and shows up in the audit list below with a count of
    // 1. LogIn then checks by itself that the new password gives 200.
    EXPECT_EQ(Send("POST", "/login", LoginBody(kPassword), "", "10.0.0.3").status, 401);
    LogIn("10.0.0.3", "a new password");
    EXPECT_EQ(events.ended, (Events{{"admin", "10.0.0.2", "password change", ""}}));
    EXPECT_EQ(events.Audited(), (Events{{"login", "admin", "10.0.0.1", "", ""},
                                        {"login", "admin", "10.0.0.2", "", ""},
                                        {"password", "admin", "10.0.0.1", "", ""},
                                        {"refused", "admin", "10.0.0.3", "1", ""},
                                        {"login", "admin", "10.0.0.3", "", ""}}));
}

TEST_F(AccountRoutesTest, RefusesAPasswordChangeWithABadBodyOrNewPasswordAndChangesNothing) {
    const std::string mine = LogIn();
    const std::string other = LogIn();
    // The first rows are raw JSON because ChangeBody cannot build a wrong shape. The values are
    // picked so that one rule fails at a time: 257 characters is one over the limit of 256, and
    // "new\npassword" has an acceptable length. The row with a field too many also has a wrong
    // current password, yet expects 400 and not 403, so the body is judged before the password.
    const struct {
        const char* what;
        std::string body;
        std::string reason;  // a part of the answer's detail
    } refused[] = {
        {"no body", "", "a password change is"},
        {"a missing field", "{\"current_password\":\"old password\"}", "a password change is"},
        {"a field too many", "{\"current_password\":\"x\",\"new_password\":\"yyyyyyyy\",\"z\":1}",
         "a password change is"},
        {"a number", "{\"current_password\":\"old password\",\"new_password\":12345678}",
         "a password change is"},
        {"too short", ChangeBody(kPassword, "short"), "it needs at least 8"},
        {"too long", ChangeBody(kPassword, std::string(257, 'x')), "256"},
        {"a control character", ChangeBody(kPassword, "new\npassword"), "control character"},
    };
    for (const auto& row : refused) {
        const WebResponse answer = Send("POST", "/account/password", row.body, mine);
        EXPECT_EQ(answer.status, 400) << row.what;
        EXPECT_NE(answer.body.find(row.reason), std::string::npos) << row.what << ": " << answer.body;
    }
    EXPECT_EQ(StatusOfSession(other), 200);
    // LogIn expects 200, which proves that the old password still stands.
    LogIn("10.0.0.1", kPassword);
    EXPECT_TRUE(events.ended.empty());
}

TEST_F(AccountRoutesTest, AWrongCurrentPasswordIs403AndCountsAsAFailedLoginForTheLockout) {
    const std::string mine = LogIn();
    const std::string other = LogIn();
    // Each wrong guess gets 403 and not 401: the session stays good while the failures add up.
    for (std::size_t i = 0; i < LoginThrottle::kMaxFailures; ++i) {
        EXPECT_EQ(Send("POST", "/account/password", ChangeBody("wrong guess", "a new password"), mine).status,
                  403)
            << i;
    }
    // The current password is right this time and is still refused, so the lockout is checked
    // ahead of the password.
    const WebResponse locked =
        Send("POST", "/account/password", ChangeBody(kPassword, "a new password"), mine);
    EXPECT_EQ(locked.status, 429) << locked.body;
    EXPECT_NE(Header(locked, "Retry-After"), "");
    // Password changes and logins from one address share one count, so guesses made on one path
    // lock the other as well.
    EXPECT_EQ(Send("POST", "/login", LoginBody(kPassword), "").status, 429);
    EXPECT_EQ(StatusOfSession(other), 200);
    // After a full window the failures no longer count. The session has to outlive this wait too,
    // or the answer would be 401.
    clock.Advance(LoginThrottle::kWindowSeconds);
    EXPECT_EQ(Send("POST", "/account/password", ChangeBody(kPassword, "a new password"), mine).status, 204);
}

TEST_F(AccountRoutesTest, TheAccountPathsFollowEveryRuleOfTheApiAndChangeNothingWhenRefused) {
    // Set before the login whose answer supplies the token used below.
    settings.settings.requireCsrfToken = true;
    const WebResponse login = Send("POST", "/login", LoginBody(kPassword), "");
    const std::string mine = CookieValue(login);
    const std::string token = test_support::ParseJsonOrNull(login.body)["data"]["csrf_token"].asString();
    const std::string other = LogIn();
    const std::string otherEnd = "/sessions/" + Sha256Hex(other).substr(0, 12) + "/end";
    const std::string changeBody = ChangeBody(kPassword, "a new password");

    // Each fault spoils one thing in a request that is otherwise in order, so the status shows
    // which rule refused it.
    enum class Fault { NoToken, WrongToken, OtherOrigin, NoJsonType, Get, NoSession };
    const struct {
        const char* what;
        Fault fault;
        int status;
    } faults[] = {
        {"no X-NIMB-Token", Fault::NoToken, 403},    {"a wrong X-NIMB-Token", Fault::WrongToken, 403},
        {"another Origin", Fault::OtherOrigin, 403}, {"no JSON content type", Fault::NoJsonType, 415},
        {"GET for a change", Fault::Get, 405},       {"no session", Fault::NoSession, 401},
    };
    for (const std::string& target : {std::string("/account/password"), otherEnd}) {
        for (const auto& row : faults) {
            WebRequest request = PageRequest(row.fault == Fault::Get ? "GET" : "POST", target, changeBody);
            if (row.fault != Fault::NoSession) request.cookie = "NIMBSESSID=" + mine;
            // The flag is separate from the text: the row without a token still fills csrfToken
            // with the right value, so the router has to go by the flag.
            request.hasCsrfToken = row.fault != Fault::NoToken;
            // A leading "x" makes a token that contains the right one but does not equal it.
            request.csrfToken = row.fault == Fault::WrongToken ? "x" + token : token;
            if (row.fault == Fault::OtherOrigin) {
                request.hasOrigin = true;
                request.origin = "http://evil.example";
            }
            if (row.fault == Fault::NoJsonType) request.contentType = "text/plain";
            EXPECT_EQ(router.Handle(std::move(request)).status, row.status) << target << ": " << row.what;
        }
    }
    EXPECT_EQ(Send("POST", "/sessions", "", mine).status, 405);
    // Nothing changed: the other session lives and the old password stands.
    EXPECT_EQ(StatusOfSession(other), 200);
    EXPECT_EQ(Send("POST", "/login", LoginBody(kPassword), "").status, 200);
    EXPECT_TRUE(events.ended.empty());

    // The same body and session pass once nothing is spoiled, so the refusals above came from the
    // faults and not from the request itself.
    WebRequest good = PageRequest("POST", "/account/password", changeBody);
    good.cookie = "NIMBSESSID=" + mine;
    good.hasCsrfToken = true;
    good.csrfToken = token;
    EXPECT_EQ(router.Handle(std::move(good)).status, 204);
}

TEST_F(AccountRoutesTest, ASessionEndedByTimeIsRecordedOnceWhicheverPathComesUponIt) {
    const std::string swept = LogIn("10.0.0.1");
    const std::string listed = LogIn("10.0.0.2");
    // One second past the limit: as the second half of the test shows, a session idle for exactly
    // the timeout is still good.
    clock.Advance(settings.settings.IdleTimeoutSeconds() + 1);
    LogIn("10.0.0.3");  // a login sweeps the sessions that ended, in no set order
    // Sorted as a copy because the sweep has no set order; events.ended itself stays as recorded
    // for the counts below.
    Events sweptEvents = events.ended;
    std::sort(sweptEvents.begin(), sweptEvents.end());
    EXPECT_EQ(sweptEvents, (Events{{"admin", "10.0.0.1", "idle", ""}, {"admin", "10.0.0.2", "idle", ""}}));
    EXPECT_EQ(StatusOfSession(swept, "10.0.0.1"), 401);
    EXPECT_EQ(StatusOfSession(listed, "10.0.0.2"), 401);
    // Asking for the two ended sessions gave 401 but added no events, so the count is still 2.
    EXPECT_EQ(events.ended.size(), 2u);

    const std::string mine = LogIn("10.0.0.4");
    LogIn("10.0.0.5");
    // Exactly the timeout, so the request below still finds its session alive and renews it.
    clock.Advance(settings.settings.IdleTimeoutSeconds());
    // An API request counts as use; the other session sits idle.
    ASSERT_EQ(Send("GET", "/api/NIMB.Core.Security.TAV/4/get", "", mine, "10.0.0.4").status, 200);
    clock.Advance(1);
    const Json::Value data =
        test_support::ParseJsonOrNull(Send("GET", "/sessions", "", mine, "10.0.0.4").body)["data"];
    EXPECT_EQ(data.size(), 1u);
    // The list swept the two left idle since: the login's own and the other.
    ASSERT_EQ(events.ended.size(), 4u);
    // Skips the two events of the first sweep.
    Events listedEvents(events.ended.begin() + 2, events.ended.end());
    std::sort(listedEvents.begin(), listedEvents.end());
    EXPECT_EQ(listedEvents, (Events{{"admin", "10.0.0.3", "idle", ""}, {"admin", "10.0.0.5", "idle", ""}}));
}

TEST_F(AccountRoutesTest, ThePasswordChangeRunsInThePoolOfPasswordChecks) {
    // IsLogin goes by the path and is true for both paths that check a password, not just for
    // /login.
    EXPECT_TRUE(Router::IsLogin("/account/password"));
    EXPECT_TRUE(Router::IsLogin("/login"));
    EXPECT_FALSE(Router::IsLogin("/sessions"));
}

TEST_F(AccountRoutesTest, RecordsLoginsRefusalsChangesAndEndsInTheOrderTheyHappen) {
    settings.settings.bindToAddress = true;
    const std::string cookie = LogIn("10.0.0.1");
    // The first refusal is recorded at once with a count of 1; the next two, at the same clock
    // time, are held back. The line break in the name must be recorded as the text \x0A, so that
    // it cannot break an entry in two.
    for (int i = 0; i < 3; ++i) Send("POST", "/login", LoginBody("wrong", "ad\nmin"), "", "10.0.0.5");
    clock.Advance(60);
    // A minute later the refusal is recorded with a count of 3: the two held back and this one. It
    // carries the name from this last attempt.
    Send("POST", "/login", LoginBody("wrong"), "", "10.0.0.5");
    // A successful set is a change; a get, a refused set and a failed one are not.
    ASSERT_EQ(Send("POST", kSet, "{\"timeout\":30}", cookie).status, 200);
    ASSERT_EQ(Send("GET", "/api/NIMB.Core.Security.TAV/4/get", "", cookie).status, 200);
    // The gateway keeps failing from here to the end of the test. The later get calls still count
    // as use of their session, whatever the module answers.
    gateway.result.status = tav_request::CallStatus::ErrorAnswer;
    gateway.result.errorCode = 3800;
    gateway.result.envelope.text = "{\"ok\":false,\"error\":{\"code\":3800}}\n";
    // The gateway's error answer becomes a 400, and the audit list below has no second change
    // entry for it.
    ASSERT_EQ(Send("POST", kSet, "{\"timeout\":1}", cookie).status, 400);
    ASSERT_EQ(Send("POST", "/logout", "", cookie).status, 204);

    // Sessions the rules end: idle, past their lifetime, moved off their address.
    const std::string idle = LogIn("10.0.0.2");
    clock.Advance(settings.settings.IdleTimeoutSeconds() + 1);
    EXPECT_EQ(StatusOfSession(idle, "10.0.0.2"), 401);
    const std::string old = LogIn("10.0.0.3");
    // A request every 600 seconds keeps the session from going idle, so only its lifetime can end
    // it. The loop stops once at least the full lifetime has passed.
    for (std::int64_t passed = 0; passed < kSessionLifetimeSeconds; passed += 600) {
        clock.Advance(600);
        Send("POST", "/api/NIMB.Core.Security.TAV/4/get", "", old, "10.0.0.3");
    }
    EXPECT_EQ(StatusOfSession(old, "10.0.0.3"), 401);
    const std::string moved = LogIn("10.0.0.4");
    EXPECT_EQ(StatusOfSession(moved, "10.0.0.44"), 401);

    // The get and the failed set are missing here, and so are the endings, which the recorder
    // keeps apart in events.ended.
    EXPECT_EQ(events.Audited(), (Events{{"login", "admin", "10.0.0.1", "", ""},
                                        {"refused", "ad\\x0Amin", "10.0.0.5", "1", ""},
                                        {"refused", "admin", "10.0.0.5", "3", ""},
                                        {"change", "admin", "10.0.0.1", "NIMB.Core.Security.TAV 4", ""},
                                        {"login", "admin", "10.0.0.2", "", ""},
                                        {"login", "admin", "10.0.0.3", "", ""},
                                        {"login", "admin", "10.0.0.4", "", ""}}));
    EXPECT_EQ(events.ended, (Events{{"admin", "10.0.0.1", "logout", ""},
                                    {"admin", "10.0.0.2", "idle", ""},
                                    {"admin", "10.0.0.3", "lifetime", ""},
                                    {"admin", "10.0.0.4", "address change", ""}}));
}

}  // namespace
