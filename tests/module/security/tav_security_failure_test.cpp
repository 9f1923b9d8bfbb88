// Where "set" stops: a failing write, time-out or event log ends the request
// with 117 and leaves what earlier steps applied; and an exception from any
// host call, or from converting the notification value, reaches the caller
// unchanged with no answer set and the earlier settings still applied.
#include <gtest/gtest.h>
#include <json/value.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/module/security/security_fixture.h"

namespace security_test {
namespace {

// The ids are kept as text in the "0x%08X" form the test prints them in, so the eight digits and
// the upper case matter: "0x11b01010" would compare unequal.
const char kTimeoutEvent[] = "0x11B01010";
const char kSkipYesEvent[] = "0x11B01012";
const char kNotifyYesEvent[] = "0x11B01013";

// Changes every setting from what an empty store reads.
const char kChangeEverything[] =
    R"({"timeout": 30, "skip_ip_checking": true, "enable_csrf_protection": true,
        "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})";

// The parameters have to be shaped so that the first call of the failing name is the one under
// test. In the token case "skip_ip_checking" is false, which is what the empty store reads, so no
// skip write happens and the first PLIXINFOSetKeyValue is the token's.
struct StopCase {
    const char* name;
    int version;
    const char* params;
    const char* failing;  // the outside call whose first call reports failure
    Calls steps;          // everything after the parameters, up to the answer
    // The whole store after the stop. It starts empty, so a key missing here was not applied.
    Settings after;
    // Events that reached the event log. A log call that reports failure still stands in steps but
    // adds nothing here.
    std::vector<std::string> events;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure report shows the
// case's name instead of the bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class SetStops : public SecurityTest, public testing::WithParamInterface<StopCase> {};

TEST_P(SetStops, AtTheFailingStepWithStoreFailedKeepingEarlierChanges) {
    const StopCase& c = GetParam();
    fakes::Host().FailOn(c.failing, 1);
    fakes::FakeResponse response;
    RunSet(c.version, c.params, response);

    // The checks below describe a single answer, so a missing or second one ends the test here.
    ASSERT_EQ(response.Answers().size(), 1u);
    EXPECT_EQ(response.ErrorCode(), 117);
    EXPECT_TRUE(response.Value().isNull());
    // The failing call is itself in the list with Error(117) right behind it. That shows the stop:
    // with the time-out service failing, the parameters ask for five more changes and none of them
    // is even read from the store.
    EXPECT_EQ(StepsAfterParsing(), c.steps);
    EXPECT_EQ(Stored(), c.after);
    std::vector<std::string> events;
    for (const fakes::LoggedEvent& event : fakes::Events()) {
        // "0x", eight digits and the closing null take 11 of the 16 bytes.
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(event.id));
        events.push_back(id);
    }
    // For the token failure after a changed time-out this is just the time-out event, so an event
    // logged by a completed step is not taken back.
    EXPECT_EQ(events, c.events);
}

// A failing write and a failing event leave different stores. When the skip write fails, the store
// stays empty; when the event after it fails, "yes" is already stored and stays. To reach a later
// step, a case leaves out the earlier settings or gives them the value already in force, such as a
// time-out of 15 on an empty store.
const StopCase kStopCases[] = {
    {"TheTimeoutServiceFailing",
     4,
     kChangeEverything,
     "PLIXConfSetTAVTimeout",
     {ReadInt("tavtimeout", 15), ApplyTimeout(30), Error(117)},
     {},
     {}},
    {"TheTimeoutEventFailing",
     4,
     kChangeEverything,
     "NIMBLogSet1",
     {ReadInt("tavtimeout", 15), ApplyTimeout(30), Log(kTimeoutEvent, "15", "30"), Error(117)},
     {{"tavtimeout", "30"}},
     {}},
    {"TheSkipWriteFailing",
     4,
     R"({"timeout": 15, "skip_ip_checking": true, "enable_csrf_protection": true,
         "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadInt("tavtimeout", 15), ReadFlag("skip_checksrcip", false), Write("skip_checksrcip", "yes"),
      Error(117)},
     {},
     {}},
    {"TheSkipEventFailing",
     4,
     R"({"skip_ip_checking": true, "enable_csrf_protection": true, "restart_clean_session": false,
         "csp_header_option": false, "notify_ip_change": true})",
     "NIMBLogSet1",
     {ReadFlag("skip_checksrcip", false), Write("skip_checksrcip", "yes"), Log(kSkipYesEvent), Error(117)},
     {{"skip_checksrcip", "yes"}},
     {}},
    {"TheTokenWriteFailingAfterAChangedTimeout",
     4,
     R"({"timeout": 30, "skip_ip_checking": false, "enable_csrf_protection": true,
         "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadInt("tavtimeout", 15), ApplyTimeout(30), Log(kTimeoutEvent, "15", "30"),
      ReadFlag("skip_checksrcip", false), ReadFlag("enable_nimb_token", false),
      Write("enable_nimb_token", "yes"), Error(117)},
     {{"tavtimeout", "30"}},
     {kTimeoutEvent}},
    {"TheTokenWriteFailingAtVersionOne",
     1,
     R"({"enable_csrf_protection": true})",
     "PLIXINFOSetKeyValue",
     {ReadFlag("enable_nimb_token", false), Write("enable_nimb_token", "yes"), Error(117)},
     {},
     {}},
    {"TheRestartWriteFailing",
     2,
     R"({"restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadFlag("restart_clean_session", true), Write("restart_clean_session", "no"), Error(117)},
     {},
     {}},
    {"TheRestartWriteFailingAtVersionFour",
     4,
     R"({"restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadFlag("restart_clean_session", true), Write("restart_clean_session", "no"), Error(117)},
     {},
     {}},
    {"TheCspWriteFailing",
     3,
     R"({"csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadFlag("csp_header_option", true), Write("csp_header_option", "no"), Error(117)},
     {},
     {}},
    {"TheCspWriteFailingAtVersionFour",
     4,
     R"({"csp_header_option": false, "notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {ReadFlag("csp_header_option", true), Write("csp_header_option", "no"), Error(117)},
     {},
     {}},
    {"TheNotifyWriteFailing",
     4,
     R"({"notify_ip_change": true})",
     "PLIXINFOSetKeyValue",
     {HasParamCall("notify_ip_change"), GetParamCall("notify_ip_change"), ReadFlag("notify_ip_change", false),
      Write("notify_ip_change", "yes"), Error(117)},
     {},
     {}},
    {"TheNotifyEventFailing",
     4,
     R"({"enable_csrf_protection": true, "notify_ip_change": true})",
     "NIMBLogSet1",
     {ReadFlag("enable_nimb_token", false), Write("enable_nimb_token", "yes"),
      HasParamCall("notify_ip_change"), GetParamCall("notify_ip_change"), ReadFlag("notify_ip_change", false),
      Write("notify_ip_change", "yes"), Log(kNotifyYesEvent), Error(117)},
     {{"enable_nimb_token", "yes"}, {"notify_ip_change", "yes"}},
     {}},
};

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Steps, SetStops, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(SecurityTest, AFailingGetterReadGivesItsDefaultAndNoError) {
    // The store's own failure mode: a read that cannot see the file reads as
    // nothing stored, so "get" answers the defaults rather than failing.
    Seed({{"tavtimeout", "99"}, {"restart_clean_session", "no"}});
    // The failure has to last beyond one call. At version 2 the restart setting is the third
    // InfoCheckValue read, after the IP check and the token, and it must fail too for the default
    // to come back.
    fakes::Host().FailOn("NimbConf::InfoInt");
    fakes::Host().FailOn("NimbConf::InfoCheckValue");
    fakes::FakeResponse response;
    RunGet(2, response);

    EXPECT_TRUE(response.IsSuccess());
    // The seeded 99 and "no" both differ from the defaults 15 and true, so a read that did get
    // through would show.
    EXPECT_EQ(response.Value()["timeout"].asInt(), 15);
    EXPECT_TRUE(response.Value()["restart_clean_session"].asBool());
}

// Which call throws, and what the request applied before it did.
struct ThrowCase {
    // Names the call to break and is also the tail of the exception text checked below.
    const char* call;
    bool get;  // "get" at version 4 instead of a "set" that changes everything
    // Used by the "set" cases; the "get" branch passes no parameters on.
    const char* params;
    Settings after;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.call << (c.get ? " in get" : " in set"); }

const Settings kAllApplied = {{"tavtimeout", "30"},         {"skip_checksrcip", "yes"},
                              {"enable_nimb_token", "yes"}, {"restart_clean_session", "no"},
                              {"csp_header_option", "no"},  {"notify_ip_change", "yes"}};
// The notification is the last setting "set" handles, so a throw while its parameter is fetched
// leaves the other five applied.
const Settings kAllButNotify = {{"tavtimeout", "30"},
                                {"skip_checksrcip", "yes"},
                                {"enable_nimb_token", "yes"},
                                {"restart_clean_session", "no"},
                                {"csp_header_option", "no"}};

// The first call of the given name throws, and that decides the expected store. The first
// NIMBLogSet1 follows the applied time-out, so 30 is stored. The first PLIXINFOSetKeyValue is the
// skip write, so again just the time-out is there. A time-out of 0 is refused before any setting
// is applied, which is how the last case reaches SetError with an empty store.
const ThrowCase kThrowCases[] = {
    {"NimbConf::NimbConf", false, kChangeEverything, {}},
    {"NimbConf::NimbConf", true, "{}", {}},
    {"APIRequest::GetAndCheckInt", false, kChangeEverything, {}},
    {"APIRequest::GetAndCheckBool", false, kChangeEverything, {}},
    {"NimbConf::InfoInt", false, kChangeEverything, {}},
    {"NimbConf::InfoInt", true, "{}", {}},
    {"PLIXConfSetTAVTimeout", false, kChangeEverything, {}},
    {"NIMBLogSet1", false, kChangeEverything, {{"tavtimeout", "30"}}},
    {"NimbConf::InfoCheckValue", false, kChangeEverything, {{"tavtimeout", "30"}}},
    {"NimbConf::InfoCheckValue", true, "{}", {}},
    {"PLIXINFOSetKeyValue", false, kChangeEverything, {{"tavtimeout", "30"}}},
    {"APIRequest::HasParam", false, kChangeEverything, kAllButNotify},
    {"APIRequest::GetParam", false, kChangeEverything, kAllButNotify},
    {"APIResponse::SetSuccess", false, kChangeEverything, kAllApplied},
    {"APIResponse::SetSuccess", true, "{}", {}},
    {"APIResponse::SetError", false, R"({"timeout": 0})", {}},
};

class HostCallThrows : public SecurityTest, public testing::WithParamInterface<ThrowCase> {};

TEST_P(HostCallThrows, TheExceptionReachesTheCallerUnchangedWithNoAnswerSet) {
    const ThrowCase& c = GetParam();
    fakes::Host().ThrowOn(c.call);
    fakes::FakeResponse response;
    // A plain try block is used because the text of the exception is compared too, which
    // EXPECT_THROW alone does not do.
    try {
        if (c.get) {
            RunGet(4, response);
        } else {
            RunSet(4, c.params, response);
        }
        ADD_FAILURE() << "nothing was thrown";
    } catch (const fakes::InjectedFault& fault) {
        EXPECT_EQ(std::string(fault.what()), std::string("injected fault in ") + c.call);
    }
    // This holds even when SetSuccess or SetError is the call that throws: the fake records no
    // answer in that case.
    EXPECT_TRUE(response.Answers().empty());
    EXPECT_EQ(Stored(), c.after);
}

// No name generator is given, since call names hold "::", which a test name may not contain. The
// cases are numbered, and PrintTo tells them apart.
INSTANTIATE_TEST_SUITE_P(EveryKindOfCall, HostCallThrows, testing::ValuesIn(kThrowCases));

TEST_F(SecurityTest, AThrowAtAnyCallOfAFullSetReachesTheCallerWithNoAnswerSet) {
    fakes::FakeResponse clean;
    RunSet(4, kChangeEverything, clean);
    ASSERT_TRUE(clean.IsSuccess());
    // A copy is needed, because the ResetHost in the loop discards the recorded calls.
    const Calls calls = fakes::Host().Calls();

    // Calls are counted from 1, as ThrowAtCall expects, hence the index - 1 when looking up the
    // name.
    for (size_t index = 1; index <= calls.size(); ++index) {
        SCOPED_TRACE("call " + std::to_string(index) + ": " + calls[index - 1].name);
        // The store must be empty again on each round. With settings left from the round before,
        // "set" would find some values equal, skip their writes, and the call numbers would no
        // longer match the clean run.
        fakes::ResetHost();
        fakes::Host().ThrowAtCall(index);
        fakes::FakeResponse response;
        EXPECT_THROW(RunSet(4, kChangeEverything, response), fakes::InjectedFault);
        EXPECT_TRUE(response.Answers().empty());
        // The calls up to the one that threw, and no more, were made.
        Calls made = fakes::Host().Calls();
        // The throwing call counts as made, so the prefix has index entries: for index 1 it is the
        // NimbConf constructor alone.
        EXPECT_EQ(made, Calls(calls.begin(), calls.begin() + index));
    }
}

class UnconvertibleNotification : public SecurityTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnconvertibleNotification, ThrowsAfterTheEarlierSettingsWereApplied) {
    // Starting from a request that changes everything makes the five earlier settings visible in
    // the store when the conversion fails.
    Json::Value params = ParseJsonOrFail(kChangeEverything);
    params["notify_ip_change"] = ParseJsonOrFail(GetParam());
    fakes::FakeRequest request(params);
    fakes::FakeResponse response;

    // Json::Value::asBool raises this error for strings, arrays and objects; it comes from the
    // JSON library and not from a fake.
    EXPECT_THROW(RunSet(4, request, response), Json::LogicError);
    EXPECT_TRUE(response.Answers().empty());
    EXPECT_EQ(Stored(), kAllButNotify);
    Calls steps = StepsAfterParsing();
    // Calling back() on an empty list is undefined, so the test has to end here if there were no
    // steps.
    ASSERT_FALSE(steps.empty());
    // The fetch is the last step, so the conversion fails before the stored notification value is
    // read.
    EXPECT_EQ(steps.back(), GetParamCall("notify_ip_change"));
    EXPECT_EQ(fakes::Events().size(), 2u);  // the time-out's and the IP check's
}

INSTANTIATE_TEST_SUITE_P(Values, UnconvertibleNotification,
                         testing::Values("\"true\"", "\"\"", "\"yes\"", "[]", "[true]", "{}", R"({"a": 1})"));

}  // namespace
}  // namespace security_test
