// The router's answers to what reaches it: every refusal of the always-on
// rules (path, method, origin, content type, cookie) with its status and no
// handler called; logins (401 alike, 429 with Retry-After, a new id each
// time), /session, /logout, and the API's statuses, on in-memory fakes.
#include "server/web/routing/router.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/web/http/http_fields.h"
#include "server/web/sessions/random_token.h"
#include "support/text/utf8.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/json_helpers.h"

namespace {

using namespace web;
using web_test::CookieValue;
using web_test::Header;
using web_test::PageRequest;

const char kGet[] = "/api/NIMB.Core.Security.TAV/4/get";
const char kSet[] = "/api/NIMB.Core.Security.TAV/4/set";
// Must stay the same as the password inside kLoginBody: the fixture stores this one and LogIn
// sends the other, so changing one alone makes the logins fail.
const char kPassword[] = "pw";
const char kLoginBody[] = "{\"username\":\"admin\",\"password\":\"pw\"}";

// Fixture that puts a real Router, SessionService, AdminAccount and LoginThrottle on top of fakes.
// Sessions and throttle read the same ManualClock, so one Advance moves idle time-outs, session
// lifetime and the login window together. GoogleTest builds a new fixture for each test, so
// failures counted or sessions opened in one test do not reach the next.
class RouterTest : public ::testing::Test {
protected:
    // Sessions, account and throttle are built from the fakes, which works because the fakes are
    // declared above them: C++ initialises members in declaration order, whatever order this list
    // has.
    RouterTest() : sessions(clock, events, nullptr), account(passwords), throttle(clock) {
        account.SetPassword(kPassword);
    }

    // Logs in and gives the cookie header value that carries the session.
    std::string LogIn(std::string* csrfToken = nullptr) {
        // The login goes through the router rather than straight to SessionService, so a test
        // starts from the cookie and token a client would really get.
        WebResponse response = router.Handle(PageRequest("POST", "/login", kLoginBody));
        EXPECT_EQ(response.status, 200) << response.body;
        // The token comes from the login's JSON body, the session id from its Set-Cookie header; a
        // caller that needs only the cookie leaves the pointer null.
        if (csrfToken)
            *csrfToken = test_support::ParseJsonOrNull(response.body)["data"]["csrf_token"].asString();
        return "NIMBSESSID=" + CookieValue(response);
    }

    // Takes the request by value, so the const entries of the case tables can be sent without
    // being changed. Any cookie already set on the request is overwritten, also by an empty
    // string.
    WebResponse WithCookie(WebRequest request, const std::string& cookie) {
        request.cookie = cookie;
        return router.Handle(std::move(request));
    }

    // The order of these members matters: the fakes come first and the router last, so that
    // whatever the router is built on exists before it and is destroyed after it. Tests change
    // settings.settings and gateway.result after construction, and the router's later answers
    // follow those changes.
    web_test::ManualClock clock;
    web_test::RecordingEvents events;
    web_test::MemoryPasswordStore passwords;
    web_test::RecordingGateway gateway;
    web_test::FixedSettings settings;
    SessionService sessions;
    AdminAccount account;
    LoginThrottle throttle;
    Router router{gateway, sessions, account, throttle, settings};
};

// The requests below carry a live session, so a 401 cannot hide the rule under test, and each
// status comes from the one thing wrong with the request.
TEST_F(RouterTest, RefusesEachMalformedRequestWithItsStatusAndCallsNoHandler) {
    const std::string cookie = LogIn();
    // Apart from its Origin this is a well-formed set with a JSON body, so the 403 can only come
    // from the origin rule.
    WebRequest crossOrigin = PageRequest("POST", kSet, "{}");
    crossOrigin.hasOrigin = true;
    crossOrigin.origin = "http://evil.example";
    // Browsers send the literal text "null" for an opaque origin. It counts as a foreign origin,
    // not as an absent one, and a GET is held to the rule as well.
    WebRequest nullOrigin = PageRequest("GET", kGet);
    nullOrigin.hasOrigin = true;
    nullOrigin.origin = "null";
    WebRequest noType = PageRequest("POST", kSet, "{}");
    // Absence is a flag of its own, separate from the contentType text, just as hasOrigin is
    // separate from origin.
    noType.hasContentType = false;
    WebRequest formType = PageRequest("POST", kSet, "timeout=30");
    formType.contentType = "application/x-www-form-urlencoded";
    WebRequest textType = PageRequest("POST", kSet, "{}");
    textType.contentType = "text/plain";
    const struct {
        const char* name;
        WebRequest request;
        int status;
    } cases[] = {
        {"unknown path", PageRequest("GET", "/admin"), 404},
        {"API path without a method", PageRequest("POST", "/api/NIMB.Core.Security.TAV/4", "{}"), 400},
        {"API path with a query", PageRequest("GET", "/api/NIMB.Core.Security.TAV/4/get?timeout=1"), 400},
        {"version not a number", PageRequest("POST", "/api/NIMB.Core.Security.TAV/four/get", "{}"), 400},
        {"set through GET", PageRequest("GET", kSet), 405},
        {"PUT", PageRequest("PUT", kSet, "{}"), 405},
        {"another origin", crossOrigin, 403},
        {"opaque origin", nullOrigin, 403},
        {"POST without content type", noType, 415},
        {"form post", formType, 415},
        {"text post", textType, 415},
    };
    for (const auto& c : cases) {
        const WebResponse response = WithCookie(c.request, cookie);
        EXPECT_EQ(response.status, c.status) << c.name;
        // A refusal carries its HTTP status a second time, as error.code in the JSON body, so both
        // are held to the same number.
        EXPECT_EQ(test_support::ParseJsonOrNull(response.body)["error"]["code"].asInt(), c.status)
            << c.name << ": " << response.body;
    }
    EXPECT_EQ(gateway.CallCount(), 0u);
    // A 405 has to tell the client which method would work: a set path names POST in Allow.
    const WebResponse refusedGet = WithCookie(PageRequest("GET", kSet), cookie);
    EXPECT_EQ(Header(refusedGet, "Allow"), "POST");
}

TEST_F(RouterTest, AnswersUnauthorizedForEveryMissingForgedOrEndedCookieAndCallsNoHandler) {
    const std::string cookie = LogIn();
    // NewToken gives an id of the right form that no session was opened for, so it is refused
    // because it is unknown, not because of its shape.
    const std::string forged = "NIMBSESSID=" + NewToken();
    const struct {
        const char* name;
        std::string cookie;
        bool clearsCookie;
    } cases[] = {
        {"no cookie", "", false},          {"another cookie only", "lang=en", false},
        {"forged id", forged, true},       {"id of another form", "NIMBSESSID=../../etc/passwd", true},
        {"empty id", "NIMBSESSID=", true}, {"two session cookies", cookie + "; " + forged, true},
    };
    // clearsCookie follows one rule: if the client sent a NIMBSESSID that does not hold, even an
    // empty one, the 401 also clears it; if it sent none, there is nothing to clear. Two session
    // cookies are refused although the first is live, since the router does not choose between
    // them.
    for (const auto& c : cases) {
        for (const char* path : {kGet, "/session"}) {
            const WebResponse response = WithCookie(PageRequest("GET", path), c.cookie);
            EXPECT_EQ(response.status, 401) << c.name << " " << path;
            // Both sides are negated: Set-Cookie must be empty exactly when the case does not
            // expect the cookie to be cleared.
            EXPECT_EQ(Header(response, "Set-Cookie").empty(), !c.clearsCookie) << c.name;
        }
    }
    EXPECT_EQ(gateway.CallCount(), 0u);
    // The two-cookie case contained the live id. Refusing that request must not end the session
    // itself.
    EXPECT_EQ(WithCookie(PageRequest("GET", kGet), cookie).status, 200) << "the real session still works";
}

TEST_F(RouterTest, SessionLiveAnswers204ForALiveSessionAnd401WithItsBodyInAHeaderOtherwise) {
    const std::string cookie = LogIn();
    const std::string forged = "NIMBSESSID=" + NewToken();
    WebRequest crossOrigin = PageRequest("GET", "/session/live");
    crossOrigin.hasOrigin = true;
    crossOrigin.origin = "http://evil.example";
    const struct {
        const char* name;
        WebRequest request;
        std::string cookie;
        int status;
        bool clearsCookie;
    } cases[] = {
        {"live", PageRequest("GET", "/session/live"), cookie, 204, false},
        // nginx asks before it reads anything else: Origin is judged later.
        {"live, from another origin", crossOrigin, cookie, 204, false},
        {"no cookie", PageRequest("GET", "/session/live"), "", 401, false},
        {"no cookie, from another origin", crossOrigin, "", 401, false},
        {"forged id", PageRequest("GET", "/session/live"), forged, 401, true},
        {"two session cookies", PageRequest("GET", "/session/live"), cookie + "; " + forged, 401, true},
    };
    // The clock stands still through this loop, so the idle check after it still counts from the
    // login.
    for (const auto& c : cases) {
        const WebResponse response = WithCookie(c.request, c.cookie);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(Header(response, "Cache-Control"), "no-store") << c.name;
        EXPECT_EQ(!Header(response, "Set-Cookie").empty(), c.clearsCookie) << c.name;
        if (c.status == 401) {
            // The header holds the whole JSON refusal without its final newline, because a header
            // value cannot contain one; adding the newline back must give exactly the body.
            EXPECT_EQ(Header(response, "X-Session-Refusal") + "\n", response.body) << c.name;
            EXPECT_EQ(test_support::ParseJsonOrNull(response.body)["error"]["code"].asInt(), 401) << c.name;
        }
    }
    EXPECT_EQ(gateway.CallCount(), 0u);
    // The question is no use of the session: asked every 10 minutes, the
    // session still ends 15 minutes after its last use.
    clock.Advance(600);
    // At 600 seconds the session is within its 900. The next question comes 1200 seconds after the
    // login and gets 401; had this one renewed the session, only 600 seconds would have counted
    // and the answer would be 204 again.
    EXPECT_EQ(WithCookie(PageRequest("GET", "/session/live"), cookie).status, 204);
    clock.Advance(600);
    EXPECT_EQ(WithCookie(PageRequest("GET", "/session/live"), cookie).status, 401);
}

TEST_F(RouterTest, ALoginSetsAFreshStrictCookieAndAnswersTheTokenAndTimeOut) {
    // Set before the login so that its answer has to reflect it: 30 minutes come back as
    // idle_timeout_s 1800, not as the default 900.
    settings.settings.idleTimeoutMinutes = 30;
    const WebResponse first = router.Handle(PageRequest("POST", "/login", kLoginBody));
    ASSERT_EQ(first.status, 200);
    const Json::Value data = test_support::ParseJsonOrNull(first.body)["data"];
    EXPECT_TRUE(IsTokenText(data["csrf_token"].asString())) << first.body;
    EXPECT_EQ(data["idle_timeout_s"].asInt(), 1800);
    const std::string id = CookieValue(first);
    EXPECT_TRUE(IsTokenText(id));
    // Compares the complete header, attributes included, with what SessionCookie builds; false
    // stands for a request that did not come over a secure connection.
    EXPECT_EQ(Header(first, "Set-Cookie"), SessionCookie(id, false));

    WebRequest again = PageRequest("POST", "/login", kLoginBody);
    // The second login presents the first session's cookie. It must get a new id and not keep the
    // one sent, so an id known before a login is worth nothing after it.
    again.cookie = "NIMBSESSID=" + id;
    const WebResponse second = router.Handle(again);
    ASSERT_EQ(second.status, 200);
    EXPECT_NE(CookieValue(second), id);
    EXPECT_EQ(WithCookie(PageRequest("GET", "/session"), "NIMBSESSID=" + id).status, 401)
        << "the session the client held before ends at its new login";

    WebRequest secure = PageRequest("POST", "/login", kLoginBody);
    secure.secure = true;
    // The Secure attribute follows the request's own secure flag, so the same router answers with
    // or without it.
    EXPECT_EQ(Header(router.Handle(secure), "Set-Cookie").find("; Secure") != std::string::npos, true);
}

// Status, body and the full header list are compared, because a difference in any of them would
// tell a caller which user names exist.
TEST_F(RouterTest, AWrongUserAndAWrongPasswordGetTheSameAnswer) {
    const WebResponse wrongUser =
        router.Handle(PageRequest("POST", "/login", "{\"username\":\"root\",\"password\":\"pw\"}"));
    const WebResponse wrongPassword =
        router.Handle(PageRequest("POST", "/login", "{\"username\":\"admin\",\"password\":\"px\"}"));
    EXPECT_EQ(wrongUser.status, 401);
    EXPECT_EQ(wrongUser.status, wrongPassword.status);
    EXPECT_EQ(wrongUser.body, wrongPassword.body);
    EXPECT_EQ(wrongUser.headers, wrongPassword.headers);
}

TEST_F(RouterTest, RefusesMalformedLoginBodiesWithoutCountingThemAsFailures) {
    // Seven bodies, more than the five failures that lock an address out. If they were counted as
    // failures, the right login at the end would get 429 instead of 200. An unknown member or text
    // after the object is as malformed as a missing password.
    for (const std::string& body : {std::string(), std::string("[]"), std::string("{\"username\":\"admin\"}"),
                                    std::string("{\"username\":\"admin\",\"password\":1}"),
                                    std::string("{\"username\":\"admin\",\"password\":\"pw\",\"x\":1}"),
                                    std::string("{\"username\":\"admin\",\"password\":\"pw\"} trailing"),
                                    std::string("{'username':'admin','password':'pw'}")}) {
        EXPECT_EQ(router.Handle(PageRequest("POST", "/login", body)).status, 400) << body;
    }
    EXPECT_EQ(router.Handle(PageRequest("POST", "/login", kLoginBody)).status, 200);
}

// Login bodies that jsoncpp's strict mode alone reads (a wrong password
// then, counted as a failure) but RFC 8259 does not allow: refused as
// malformed, and not counted, so the right login after them still passes.
TEST_F(RouterTest, RefusesLoginBodiesOutsideRfc8259AsMalformed) {
    // In order: a raw tab, a raw control byte, an escaped lone low surrogate, a byte order mark,
    // and two bodies with a NUL and an x after the object. Those two need the explicit length: the
    // object is 36 bytes, NUL and x make 38, and without the count the string would end at the NUL
    // and be an ordinary login.
    for (const std::string& body : {std::string("{\"username\":\"admin\",\"password\":\"p\tw\"}"),
                                    std::string("{\"username\":\"admin\",\"password\":\"p\x01w\"}"),
                                    std::string("{\"username\":\"admin\",\"password\":\"\\udc00\"}"),
                                    std::string("\xEF\xBB\xBF{\"username\":\"admin\",\"password\":\"pw\"}"),
                                    std::string("{\"username\":\"admin\",\"password\":\"pw\"}\0x", 38),
                                    std::string("{\"username\":\"admin\",\"password\":\"px\"}\0x", 38)}) {
        EXPECT_EQ(router.Handle(PageRequest("POST", "/login", body)).status, 400) << body;
    }
    EXPECT_EQ(router.Handle(PageRequest("POST", "/login", kLoginBody)).status, 200);
}

TEST_F(RouterTest, SendsTooManyRequestsAfterFiveFailuresFromOneAddressUntilTheWindowPasses) {
    const std::string wrong = "{\"username\":\"admin\",\"password\":\"no\"}";
    // The failures fall at seconds 0, 1, 2, 3 and 4, and the clock stands at 5 when the loop ends.
    // Each of the five still gets 401; the refusal starts with the attempt after them.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(router.Handle(PageRequest("POST", "/login", wrong)).status, 401) << i;
        clock.Advance(1);
    }
    const WebResponse refused = router.Handle(PageRequest("POST", "/login", kLoginBody));
    EXPECT_EQ(refused.status, 429) << "even the right password waits";
    // The wait is counted from the first failure: it came at second 0, the window is 300 seconds,
    // and 5 have passed, so 295 remain.
    EXPECT_EQ(Header(refused, "Retry-After"), "295");
    WebRequest elsewhere = PageRequest("POST", "/login", kLoginBody);
    // Failures are counted per client address, so another address can log in while the first one
    // is locked out.
    elsewhere.clientAddress = "10.0.0.9";
    EXPECT_EQ(router.Handle(elsewhere).status, 200);
    // Moves the clock to second 300, exactly the end of the announced wait, at which the login
    // must already work.
    clock.Advance(295);
    EXPECT_EQ(router.Handle(PageRequest("POST", "/login", kLoginBody)).status, 200);
}

TEST_F(RouterTest, SessionAnswersItsStateAndLogoutEndsIt) {
    std::string token;
    // Keeps the login's token to compare with /session, which must hand out the same one, so a
    // reloaded page can go on using its session.
    const std::string cookie = LogIn(&token);
    WebRequest session = PageRequest("GET", "/session");
    session.clientAddress = "10.0.0.1";
    const WebResponse answer = WithCookie(session, cookie);
    ASSERT_EQ(answer.status, 200);
    const Json::Value data = test_support::ParseJsonOrNull(answer.body)["data"];
    EXPECT_EQ(data["username"].asString(), "admin");
    EXPECT_EQ(data["csrf_token"].asString(), token);
    // 900 seconds is the default of 15 minutes, as this test leaves the settings alone.
    EXPECT_EQ(data["idle_timeout_s"].asInt(), 900);
    EXPECT_EQ(data["address"].asString(), "10.0.0.1");

    const WebResponse logout = WithCookie(PageRequest("POST", "/logout"), cookie);
    EXPECT_EQ(logout.status, 204);
    EXPECT_TRUE(logout.body.empty());
    EXPECT_EQ(Header(logout, "Set-Cookie"), ClearedSessionCookie(false));
    // Sends the old cookie again although the client was told to drop it: the session must be gone
    // on the server too. A second logout is then 401, because logging out itself needs a live
    // session.
    EXPECT_EQ(WithCookie(PageRequest("GET", "/session"), cookie).status, 401);
    EXPECT_EQ(WithCookie(PageRequest("POST", "/logout"), cookie).status, 401);
}

TEST_F(RouterTest, PassesTheBodyToTheHandlerAndAnswersItsEnvelopeWithTheMatchingStatus) {
    const std::string cookie = LogIn();
    using Kind = tav_request::CallStatus;
    // Shows how a call's outcome becomes an HTTP status: error 3800 is the caller's mistake and
    // gives 400, another error such as 117 gives 500, and a handler fault gives 500 by its kind
    // alone, its errorCode here being 0.
    const struct {
        Kind kind;
        int code;
        std::string envelope;
        int status;
    } cases[] = {
        {Kind::SuccessAnswer, 0, "{\"ok\":true}\n", 200},
        {Kind::ErrorAnswer, 3800, "{\"ok\":false,\"error\":{\"code\":3800}}\n", 400},
        {Kind::ErrorAnswer, 117, "{\"ok\":false,\"error\":{\"code\":117}}\n", 500},
        {Kind::HandlerFault, 0, "{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n",
         500},
    };
    for (const auto& c : cases) {
        gateway.result.status = c.kind;
        gateway.result.errorCode = c.code;
        gateway.result.envelope.text = c.envelope;
        const WebResponse response = WithCookie(PageRequest("POST", kSet, "{\"timeout\": 30}"), cookie);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.envelope);
        EXPECT_EQ(Header(response, "Content-Type"), "application/json");
    }
    // An ASSERT, since the lines below index into calls and must not run on an empty list.
    ASSERT_EQ(gateway.calls.size(), 4u);
    EXPECT_EQ(gateway.calls[0].api, "NIMB.Core.Security.TAV");
    EXPECT_EQ(gateway.calls[0].version, 4);
    EXPECT_EQ(gateway.calls[0].method, "set");
    // The space after the colon survives: the body is handed on as text, not parsed and written
    // again.
    EXPECT_EQ(gateway.calls[0].params, "{\"timeout\": 30}");

    // gateway.result still holds the envelope of the last case. The answer must ignore it for this
    // status and build its error from reason.
    gateway.result.status = Kind::ParamsRefused;
    gateway.result.reason = "PARAMS must be a JSON object";
    const WebResponse bad = WithCookie(PageRequest("POST", kSet, "[1]"), cookie);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(test_support::ParseJsonOrNull(bad.body)["error"]["detail"].asString(),
              "PARAMS must be a JSON object");
    gateway.result.status = Kind::NoRow;
    EXPECT_EQ(WithCookie(PageRequest("POST", "/api/NoSuch/1/get", "{}"), cookie).status, 404);

    gateway.result.status = Kind::SuccessAnswer;
    WithCookie(PageRequest("GET", kGet), cookie);
    EXPECT_EQ(gateway.calls.back().params, "{}") << "an empty body is {}";
}

// What a set stores comes back in later answers, so PARAMS that are not
// UTF-8 never reach a handler; well-formed characters of every length do.
TEST_F(RouterTest, RefusesParamsThatAreNotUtf8AndCallsNoHandler) {
    const std::string cookie = LogIn();
    // Each detail names the offset of the byte that begins the bad sequence: in the first body the
    // opening up to the letter b fills offsets 0 to 15, so \xFF is at 16. The others are an
    // overlong form, a surrogate, a cut-off sequence and a value above U+10FFFF. The first literal
    // is split because the c after \xFF would otherwise be read as another hex digit.
    const struct {
        std::string body;
        std::string detail;  // empty: passed on
    } cases[] = {
        {"{\"whitelist\":[\"b\xFF"
         "c\"]}",
         "PARAMS must be UTF-8: the byte at offset 16 (\\xFF) starts no UTF-8 character"},
        {"{\"a\":\"\xC0\xAF\"}",
         "PARAMS must be UTF-8: the byte at offset 6 (\\xC0) starts no UTF-8 character"},
        {"{\"a\":\"\xED\xA0\x80\"}",
         "PARAMS must be UTF-8: the byte at offset 6 (\\xED) starts no UTF-8 character"},
        {"{\"a\":\"\xE2\x82\"}",
         "PARAMS must be UTF-8: the byte at offset 6 (\\xE2) starts no UTF-8 character"},
        {"{\"a\":\"\xF4\x90\x80\x80\"}",
         "PARAMS must be UTF-8: the byte at offset 6 (\\xF4) starts no UTF-8 character"},
        {"{\"a\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E\"}", ""},
    };
    gateway.result.status = tav_request::CallStatus::SuccessAnswer;
    gateway.result.envelope.text = "{\"ok\":true}\n";
    for (const auto& c : cases) {
        // Taken anew for each case, so that a call made by an earlier case is not mistaken for one
        // made by this one.
        const std::size_t callsBefore = gateway.calls.size();
        const WebResponse response = WithCookie(PageRequest("POST", kSet, c.body), cookie);
        if (c.detail.empty()) {
            EXPECT_EQ(response.status, 200) << response.body;
            ASSERT_EQ(gateway.calls.size(), callsBefore + 1);
            EXPECT_EQ(gateway.calls.back().params, c.body);
            continue;
        }
        EXPECT_EQ(response.status, 400) << c.detail;
        EXPECT_EQ(test_support::ParseJsonOrNull(response.body)["error"]["detail"].asString(), c.detail);
        // The refusal spells the offending byte out in ASCII, so quoting it does not make the
        // answer itself invalid.
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(response.body));
        EXPECT_EQ(gateway.calls.size(), callsBefore) << "no handler is called for " << c.detail;
    }
}

// Every JSON answer is UTF-8, whatever bytes the target held: the bytes the
// answer quotes are named as \xHH, well-formed characters kept.
TEST_F(RouterTest, AnswersToTargetsWithAnyBytesAreUtf8JsonThatNamesTheBytes) {
    const std::string cookie = LogIn();
    struct Case {
        const char* name;
        std::string version;
        const char* shown;
    };
    // Each version goes into the target as raw bytes, and shown is what the detail must say after
    // JSON decoding. A typed backslash becomes \x5C, so the four typed characters \xFF come back
    // as \x5CxFF and cannot be confused with the single byte 0xFF, which comes back as \xFF.
    const Case cases[] = {
        {"a byte never in UTF-8", "\xFF", "\\xFF"},
        {"Latin-1", "4\xE9", "4\\xE9"},
        {"control bytes", "\x01\x1F", "\\x01\\x1F"},
        {"DEL", "4\x7F", "4\\x7F"},
        {"an overlong digit", "\xC0\xB4", "\\xC0\\xB4"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a sequence cut off", "4\xE2\x82", "4\\xE2\\x82"},
        {"a backslash escape typed out", "\\xFF", "\\x5CxFF"},
        {"well-formed UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebResponse response =
            WithCookie(PageRequest("GET", "/api/NIMB.Core.Security.TAV/" + c.version + "/get"), cookie);
        EXPECT_EQ(response.status, 400);
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(response.body)) << response.body;
        EXPECT_EQ(test_support::ParseJsonOrNull(response.body)["error"]["detail"].asString(),
                  std::string("VERSION must be a decimal integer, not \"") + c.shown + "\"");
    }
    // Checked here because the request further down does reach the gateway: its version is a valid
    // number, and its odd bytes are in the API name.
    EXPECT_EQ(gateway.CallCount(), 0u);

    // A refusal that quotes request bytes raw is still sent as UTF-8.
    gateway.result = tav_request::CallOutcome();
    gateway.result.status = tav_request::CallStatus::NoRow;
    gateway.result.reason = "no module serves \xFF\xFE 4 get";
    const WebResponse noRow = WithCookie(PageRequest("GET", "/api/\xFF\xFE/4/get"), cookie);
    EXPECT_EQ(noRow.status, 404);
    EXPECT_TRUE(tav_support::IsWellFormedUtf8(noRow.body)) << noRow.body;
    EXPECT_EQ(test_support::ParseJsonOrNull(noRow.body)["error"]["detail"].asString(),
              "no module serves \\xFF\\xFE 4 get");
}

TEST_F(RouterTest, AcceptsTheInterfacesOwnOriginAndARequestWithoutOrigin) {
    const std::string cookie = LogIn();
    WebRequest own = PageRequest("GET", kGet);
    own.hasOrigin = true;
    // Scheme, host and port together make the origin; this is the address the test requests are
    // made to, so it counts as the interface's own.
    own.origin = "http://127.0.0.1:8443";
    EXPECT_EQ(WithCookie(own, cookie).status, 200);
    EXPECT_EQ(WithCookie(PageRequest("GET", kGet), cookie).status, 200);
}

TEST_F(RouterTest, TheScreenRefusesFromTheHeadAloneWhatNeedsASessionAndNamesNoLiveOne) {
    const std::string cookie = LogIn();
    const std::string forged = "NIMBSESSID=" + NewToken();
    // The screen decides from path and cookie. A protected path also covers what follows it after
    // a slash or a question mark, as in /events/1 and /sessions?all=1, but not a longer name such
    // as /trials. Not being refused here is no permission: Handle still applies its own rules.
    const struct {
        const char* name;
        std::string target;
        std::string cookie;
        bool refused;
    } cases[] = {
        {"an API call without a cookie", kSet, "", true},
        {"an API call of a forged id", kSet, forged, true},
        {"two session cookies", kSet, cookie + "; " + forged, true},
        {"an API call of the live session", kSet, cookie, false},
        {"the account", "/account/password", "", true},
        {"the sessions", "/sessions", "", true},
        {"the sessions with a query", "/sessions?all=1", "", true},
        {"below the events", "/events/1", "", true},
        {"the trial", "/trial", "", true},
        {"a path that only starts alike", "/trials", "", false},
        {"the login", "/login", "", false},
        {"the session's state", "/session", "", false},
    };
    for (const auto& c : cases) {
        WebRequest request = PageRequest("POST", c.target);
        request.cookie = c.cookie;
        request.hasOrigin = true;
        request.origin = "http://evil.example";  // the Origin rule comes after the screen
        const std::optional<WebResponse> screened = router.Screen(request);
        // An empty optional means the screen has no objection and the request may go on to Handle;
        // a value is the finished refusal to send.
        ASSERT_EQ(screened.has_value(), c.refused) << c.name;
        if (screened) {
            EXPECT_EQ(screened->status, 401) << c.name;
            EXPECT_EQ(Header(*screened, "Cache-Control"), "no-store") << c.name;
        }
    }
    EXPECT_EQ(gateway.CallCount(), 0u);
}

TEST_F(RouterTest, NeitherTheScreenNorTheLivenessQuestionRenewsEndsOrMovesASession) {
    // Both address settings are on, so if the screen or the liveness question treated the other
    // address below as a use of the session, it would show as a refusal or as a recorded event.
    settings.settings.bindToAddress = true;
    settings.settings.notifyAddressChange = true;
    const std::string cookie = LogIn();
    const int idle = settings.settings.IdleTimeoutSeconds();
    // One second before the idle limit. With the 2 seconds added later the session has been idle
    // for idle + 1 seconds; if either question had renewed it, only 2 would have counted and it
    // would still be live.
    clock.Advance(idle - 1);
    WebRequest elsewhere = PageRequest("GET", "/session/live");
    elsewhere.cookie = cookie;
    elsewhere.clientAddress = "10.9.9.9";
    EXPECT_EQ(router.Handle(elsewhere).status, 204);
    WebRequest api = PageRequest("POST", kSet);
    api.cookie = cookie;
    api.clientAddress = "10.9.9.9";
    EXPECT_FALSE(router.Screen(api).has_value());
    EXPECT_TRUE(events.events.empty()) << "a move was recorded";
    // Not renewed: the idle time-out ends the session as if neither had come.
    clock.Advance(2);
    const WebResponse ended = router.Handle(elsewhere);
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(Header(ended, "Cache-Control"), "no-store");
    EXPECT_EQ(test_support::ParseJsonOrNull(ended.body)["error"]["detail"].asString(),
              "session idle time-out");
    // nginx answers with the refusal it read from this header.
    EXPECT_EQ(Header(ended, "X-Session-Refusal") + "\n", ended.body);
    // Max-Age=0 makes the browser delete the cookie, so it stops sending an id that has ended.
    EXPECT_NE(Header(ended, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(WithCookie(PageRequest("GET", "/session/live"), "").status, 401);
    // The screen reads no settings, so the idle time-out is the full rules' to apply.
    EXPECT_FALSE(router.Screen(api).has_value());
    EXPECT_EQ(router.Handle(api).status, 401);
    EXPECT_EQ(gateway.CallCount(), 0u);
}

TEST_F(RouterTest, TheScreenRefusesASessionPastItsLifetimeWhateverTheSettings) {
    // 65535 minutes are 3932100 seconds of allowed idleness, set to show that a generous idle
    // setting does not extend the fixed lifetime.
    settings.settings.idleTimeoutMinutes = 65535;
    const std::string cookie = LogIn();
    WebRequest api = PageRequest("POST", kSet, "{}");
    api.cookie = cookie;
    // Tests both sides of the limit: one second before kSessionLifetimeSeconds the session passes,
    // and at exactly that age it is refused. Being screened in between does not restart the count.
    clock.Advance(kSessionLifetimeSeconds - 1);
    EXPECT_FALSE(router.Screen(api).has_value());
    clock.Advance(1);
    const std::optional<WebResponse> screened = router.Screen(api);
    ASSERT_TRUE(screened.has_value());
    EXPECT_EQ(screened->status, 401);
    EXPECT_NE(Header(*screened, "Set-Cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(RouterTest, AHostTheCheckRefusesGets421BeforeAnyOtherRule) {
    // Logs in before the host check is installed, so the cookie is a live one and a 421 below
    // cannot be put down to a missing session.
    const std::string cookie = LogIn();
    std::vector<std::string> asked;
    // The lambda records each host it is asked about and accepts a single one, port included. It
    // holds a reference to the local vector, so requests must be sent while this test body is
    // running.
    router.SetHostCheck([&asked](std::string_view host) {
        asked.emplace_back(host);
        return host == "127.0.0.1:8443";
    });
    // The targets would otherwise end differently: /nothing in a 404, /login in a check of its
    // body, /session in its own rules. Getting 421 for each, from the screen and from Handle
    // alike, shows that the host is judged first.
    for (const char* target : {kSet, "/login", "/session", "/session/live", "/nothing"}) {
        WebRequest request = PageRequest("POST", target, "{}");
        request.host = "evil.example";
        const std::optional<WebResponse> screened = router.Screen(request);
        ASSERT_TRUE(screened.has_value()) << target;
        EXPECT_EQ(screened->status, 421) << target;
        EXPECT_EQ(Header(*screened, "Cache-Control"), "no-store");
        EXPECT_EQ(test_support::ParseJsonOrNull(screened->body)["ok"], false);
        EXPECT_EQ(WithCookie(request, cookie).status, 421) << target;
    }
    // The check receives the host as the request gave it.
    EXPECT_EQ(asked.front(), "evil.example");
    EXPECT_EQ(gateway.CallCount(), 0u);
    // With the accepted host, which PageRequest sets by default, the screen lets the login through
    // and the session opened earlier still works.
    EXPECT_FALSE(router.Screen(PageRequest("POST", "/login", "{}")).has_value());
    EXPECT_EQ(WithCookie(PageRequest("GET", kGet), cookie).status, 200);
}

}  // namespace
