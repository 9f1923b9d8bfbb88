// The session rules as the settings make them act, one table row per rule:
// idle expiry, the 8-hour lifetime, the binding to the login address on and
// off, the IP-change event on and off (at most one a minute for a session),
// the CSRF token on and off. Each row logs in and sends requests at set times
// from set addresses through the router, with the settings file and the
// event log on a temporary root (the real host libraries) and a clock moved
// by hand.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/web/host_stores.h"
#include "server/web/routing/router.h"
#include "server/web/sessions/random_token.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;
using web_test::PageRequest;

const char kHome[] = "10.0.0.1";  // the address of the login
const char kAway[] = "10.0.0.2";
const char kThird[] = "10.0.0.3";

// ApiSet sends no token at all, while ApiSetWrongToken sends one that is not the session's.
// Session stands for the page's status polling, which must not count as activity.
enum class Sent { ApiGet, ApiSet, ApiSetWithToken, ApiSetWrongToken, Session };

// Times count from the login and not from the previous probe, so they must rise within a row.
struct Probe {
    std::int64_t at;  // seconds after the login
    const char* from;
    Sent sent;
    // The HTTP status expected: 401 when the session has ended or is refused, 403 when the session
    // is good but its token is missing or wrong.
    int status;
    // Stored just before this request (key -> value).
    std::map<std::string, std::string> change = {};
};

// stored is the settings file at login. An empty map means that no key is set, so the defaults
// act.
struct RuleCase {
    const char* rule;
    std::map<std::string, std::string> stored;
    std::vector<Probe> probes;
    // The args of every 0x11B01020 event, in order.
    std::vector<std::vector<std::string>> events;
};

const std::int64_t kEightHours = 8 * 60 * 60;

// Limits are probed at their edges. Idle time may equal the time-out: with 1 minute, a use at 60
// is answered and one at 121, 61 s later, is not. The lifetime may not be reached: 28799 is live,
// 28800 is over. Where the default of 15 minutes acts, 900 passes and 1801, 901 s after it, fails.
// The changed time-out leaves 661 s idle against a new limit of 600.
std::vector<RuleCase> Cases() {
    // An event names the user, the address last reported and the new one. In the row "at most one
    // event a minute", the event at 10 blocks others until 70. The moves at 20, 30 and 69 are
    // folded, so the event at 70 goes from kAway straight to kHome and kThird is not named. At 80
    // the minute that began at 70 is still running. A move that ends the session is exempt from
    // the wait.
    return {
        {"a session unused for more than the time-out ends",
         {{"tavtimeout", "1"}},
         {{60, kHome, Sent::ApiGet, 200}, {121, kHome, Sent::ApiGet, 401}, {122, kHome, Sent::ApiGet, 401}},
         {}},
        {"each use renews the idle time",
         {{"tavtimeout", "1"}},
         {{50, kHome, Sent::ApiGet, 200}, {100, kHome, Sent::ApiSet, 200}, {160, kHome, Sent::ApiGet, 200}},
         {}},
        {"the page's status polling does not renew the idle time",
         {{"tavtimeout", "1"}},
         {{50, kHome, Sent::Session, 200}, {61, kHome, Sent::Session, 401}},
         {}},
        {"with no time-out stored, 15 minutes",
         {},
         {{900, kHome, Sent::ApiGet, 200}, {1801, kHome, Sent::ApiGet, 401}},
         {}},
        {"a stored time-out outside 1 to 65535 counts as 15 minutes",
         {{"tavtimeout", "0"}},
         {{900, kHome, Sent::ApiGet, 200}, {1801, kHome, Sent::ApiGet, 401}},
         {}},
        {"a changed time-out acts from the next request",
         {{"tavtimeout", "60"}},
         {{600, kHome, Sent::ApiGet, 200}, {1261, kHome, Sent::ApiGet, 401, {{"tavtimeout", "10"}}}},
         {}},
        {"a session ends 8 hours after its login however busy",
         {{"tavtimeout", "65535"}},
         {{kEightHours - 1, kHome, Sent::ApiGet, 200}, {kEightHours, kHome, Sent::ApiGet, 401}},
         {}},
        {"bound by default: a request from another address is refused and ends the session",
         {},
         {{10, kAway, Sent::ApiGet, 401}, {20, kHome, Sent::ApiGet, 401}},
         {}},
        {"bound when skip_checksrcip is anything but yes",
         {{"skip_checksrcip", "no"}},
         {{10, kAway, Sent::Session, 401}},
         {}},
        {"not bound when skip_checksrcip is yes",
         {{"skip_checksrcip", "yes"}},
         {{10, kAway, Sent::ApiGet, 200}, {20, kHome, Sent::ApiSet, 200}},
         {}},
        {"binding switched on later binds to the login address",
         {{"skip_checksrcip", "yes"}},
         {{10, kAway, Sent::ApiGet, 200},
          {20, kHome, Sent::ApiGet, 200, {{"skip_checksrcip", "no"}}},
          {30, kAway, Sent::ApiGet, 401}},
         {}},
        {"notification on, not bound: one event per change of address a minute apart",
         {{"skip_checksrcip", "yes"}, {"notify_ip_change", "yes"}},
         {{10, kAway, Sent::ApiGet, 200}, {20, kAway, Sent::ApiGet, 200}, {70, kHome, Sent::Session, 200}},
         {{"admin", kHome, kAway, ""}, {"admin", kAway, kHome, ""}}},
        {"at most one event a minute: moves within it fold into the first request after it",
         {{"skip_checksrcip", "yes"}, {"notify_ip_change", "yes"}},
         {{10, kAway, Sent::ApiGet, 200},
          {20, kHome, Sent::ApiGet, 200},
          {30, kThird, Sent::ApiGet, 200},
          {69, kHome, Sent::ApiGet, 200},
          {70, kHome, Sent::ApiGet, 200},
          {80, kAway, Sent::ApiGet, 200}},
         {{"admin", kHome, kAway, ""}, {"admin", kAway, kHome, ""}}},
        {"a move and back within the minute leaves the trail as it was",
         {{"skip_checksrcip", "yes"}, {"notify_ip_change", "yes"}},
         {{10, kAway, Sent::ApiGet, 200},
          {20, kHome, Sent::ApiGet, 200},
          {30, kAway, Sent::ApiGet, 200},
          {90, kAway, Sent::ApiGet, 200}},
         {{"admin", kHome, kAway, ""}}},
        {"the move that ends a bound session is recorded within the minute",
         {{"skip_checksrcip", "yes"}, {"notify_ip_change", "yes"}},
         {{10, kAway, Sent::ApiGet, 200},
          {20, kHome, Sent::ApiGet, 200},
          {30, kThird, Sent::ApiGet, 401, {{"skip_checksrcip", "no"}}}},
         {{"admin", kHome, kAway, ""}, {"admin", kAway, kThird, ""}}},
        {"notification on, bound: the event and the refusal",
         {{"notify_ip_change", "yes"}},
         {{10, kAway, Sent::ApiGet, 401}},
         {{"admin", kHome, kAway, ""}}},
        {"notification off: no event",
         {{"skip_checksrcip", "yes"}, {"notify_ip_change", "no"}},
         {{10, kAway, Sent::ApiGet, 200}, {20, kHome, Sent::ApiGet, 200}},
         {}},
        {"no event while the address stays",
         {{"notify_ip_change", "yes"}},
         {{10, kHome, Sent::ApiGet, 200}, {20, kHome, Sent::ApiSet, 200}},
         {}},
        {"token on: a POST needs the session's token, a GET does not",
         {{"enable_nimb_token", "yes"}},
         {{10, kHome, Sent::ApiSet, 403},
          {11, kHome, Sent::ApiSetWrongToken, 403},
          {12, kHome, Sent::ApiSetWithToken, 200},
          {13, kHome, Sent::ApiGet, 200}},
         {}},
        {"token on: a refused POST does not renew the idle time",
         {{"enable_nimb_token", "yes"}, {"tavtimeout", "1"}},
         {{50, kHome, Sent::ApiSet, 403}, {61, kHome, Sent::ApiSetWithToken, 401}},
         {}},
        {"token off: a POST needs none",
         {{"enable_nimb_token", "no"}},
         {{10, kHome, Sent::ApiSet, 200}, {11, kHome, Sent::ApiSetWrongToken, 200}},
         {}},
        {"token switched on while logged in acts from the next request",
         {},
         {{10, kHome, Sent::ApiSet, 200}, {20, kHome, Sent::ApiSet, 403, {{"enable_nimb_token", "yes"}}}},
         {}},
    };
}

// Gives the whole file, one key="value" line for each entry. Values are not escaped, so a row must
// not use quotes or line breaks in them.
std::string SettingsText(const std::map<std::string, std::string>& stored) {
    std::string text;
    for (const auto& entry : stored) text += entry.first + "=\"" + entry.second + "\"\n";
    return text;
}

// Reads the log as one JSON document a line and keeps the order of writing, which the rows rely on
// when they expect two events.
std::vector<std::vector<std::string>> AddressEvents(const test_support::TempRoot& root) {
    std::vector<std::vector<std::string>> events;
    std::istringstream lines(root.Read("var/log/events.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(lines, line)) {
        Json::Value event;
        std::string error;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &event, &error)) << line;
        // The log is shared with other kinds of event, which the rows say nothing about.
        if (event["id"].asString() != "0x11B01020") continue;
        std::vector<std::string> args;
        for (const Json::Value& arg : event["args"]) args.push_back(arg.asString());
        events.push_back(args);
    }
    return events;
}

// Maps the kind of a probe to method and path. The cookie goes along even after the session has
// ended, as a browser would send it, so that a later probe shows that the session stays ended.
WebRequest RequestFor(const Probe& probe, const std::string& cookie, const std::string& token) {
    const bool isSet = probe.sent == Sent::ApiSet || probe.sent == Sent::ApiSetWithToken ||
                       probe.sent == Sent::ApiSetWrongToken;
    WebRequest request = isSet ? PageRequest("POST", "/api/NIMB.Core.Security.TAV/4/set", "{}")
                         : probe.sent == Sent::Session
                             ? PageRequest("GET", "/session")
                             : PageRequest("GET", "/api/NIMB.Core.Security.TAV/4/get");
    request.cookie = cookie;
    request.clientAddress = probe.from;
    if (probe.sent == Sent::ApiSetWithToken || probe.sent == Sent::ApiSetWrongToken) {
        request.hasCsrfToken = true;
        // The wrong token is a freshly made one: it has the form of a real token, so it can be
        // refused for its value alone.
        request.csrfToken = probe.sent == Sent::ApiSetWithToken ? token : NewToken();
    }
    return request;
}

// Each row gets its own root, clock, log and session table, so no session, event or lockout
// carries over to the next. Everything runs through Router::Handle, which makes the test cover how
// the rules act together, not just each by itself.
TEST(SessionRules, EachSettingActsAsItsRowSays) {
    for (const RuleCase& rule : Cases()) {
        SCOPED_TRACE(rule.rule);
        test_support::TempRoot root;
        // StoreSettings and EventLog are made below without a path and find the temporary root
        // through the environment, so this must come before them and outlive them.
        test_support::ScopedRootEnv rootEnv(root.Path());
        std::map<std::string, std::string> stored = rule.stored;
        root.Write("etc/system.conf", SettingsText(stored));

        web_test::ManualClock clock;
        web_test::RecordingGateway gateway;
        web_test::MemoryPasswordStore passwords;
        StoreSettings settings;
        EventLog events;
        // No sessions file is given: these rules concern a running server, and a restart is tested
        // elsewhere.
        SessionService sessions(clock, events, nullptr);
        AdminAccount account(passwords);
        // Must precede the login below, which uses this password.
        ASSERT_TRUE(account.SetPassword("pw"));
        LoginThrottle throttle(clock);
        Router router(gateway, sessions, account, throttle, settings);

        const std::int64_t login = clock.Now();
        WebRequest loginRequest =
            PageRequest("POST", "/login", "{\"username\":\"admin\",\"password\":\"pw\"}");
        // This address becomes the one the session is bound to, and the first "old" address in the
        // events.
        loginRequest.clientAddress = kHome;
        const WebResponse loggedIn = router.Handle(loginRequest);
        ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
        const std::string cookie = "NIMBSESSID=" + web_test::CookieValue(loggedIn);
        Json::Value answer;
        std::istringstream(loggedIn.body) >> answer;
        // The token reaches the page in the body of the login answer and not in the cookie, so a
        // probe can send the one without the other.
        const std::string token = answer["data"]["csrf_token"].asString();

        // Counts the calls that should reach the gateway. The login is not among them, nor is
        // /session, which is answered without the gateway.
        std::size_t expectedCalls = 0;
        for (const Probe& probe : rule.probes) {
            if (!probe.change.empty()) {
                // Changes are merged into the row's settings and stay for its later probes. The
                // file is rewritten whole and the router is not told, so the new value acts only
                // if the settings are read again for the request.
                for (const auto& entry : probe.change) stored[entry.first] = entry.second;
                root.Write("etc/system.conf", SettingsText(stored));
            }
            // Set from the login time and not advanced, so the time of a probe does not depend on
            // those before it.
            clock.Set(login + probe.at);
            const WebResponse response = router.Handle(RequestFor(probe, cookie, token));
            // EXPECT and not ASSERT, so the later probes still run and show whether a wrong answer
            // also changed the session.
            EXPECT_EQ(response.status, probe.status)
                << "at " << probe.at << " from " << probe.from << ": " << response.body;
            if (response.status == 200 && probe.sent != Sent::Session) ++expectedCalls;
        }
        // The status alone would not show a handler that ran before the refusal; the number of
        // calls does.
        EXPECT_EQ(gateway.CallCount(), expectedCalls) << "a refused request reached the handler";
        // Compared for rows that expect no event too, so an extra event fails the row as a missing
        // one does.
        EXPECT_EQ(AddressEvents(root), rule.events);
    }
}

}  // namespace
