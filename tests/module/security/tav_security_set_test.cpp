// "set" of the security settings when every step succeeds: each setting is
// written only when it differs from the stored value, a reset writes the
// setting's default, the right events are logged in order, and each version
// applies its own settings and no others.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/module/security/security_fixture.h"

namespace security_test {
namespace {

// One request against one starting store. The changes and the final store are listed separately
// because a case must show both what was attempted and what it left behind.
struct ChangeCase {
    const char* name;
    int version;
    const char* params;
    // Keys left out are absent from the store, which is different from holding an empty text: an
    // absent restart setting reads as on, an empty one as off.
    Settings stored;
    Calls changes;   // writes, time-outs and events, in order
    Settings after;  // the whole store afterwards
};

// Gives failure reports the case name instead of the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class SetChanges : public SecurityTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(SetChanges, WritesAndLogsOnlyWhatDiffersFromTheStore) {
    const ChangeCase& change = GetParam();
    // Has to come before the request, since "set" compares each parameter with what is stored at
    // that moment. Seeding does not show up in Changes.
    Seed(change.stored);
    fakes::FakeResponse response;
    RunSet(change.version, change.params, response);

    ASSERT_EQ(response.Outcomes(), 1u);
    EXPECT_TRUE(response.IsSuccess());
    // A successful "set" answers without data.
    EXPECT_TRUE(response.Value().isNull());
    EXPECT_EQ(response.RestartCalls(), 0u);
    // The order counts as well as the content: a time-out or write has to stand before the event
    // that reports it.
    EXPECT_EQ(Changes(), change.changes);
    // The full store is compared, so a key written by mistake for an untouched setting would be
    // found here too.
    EXPECT_EQ(Stored(), change.after);
    // What the log calls asked for is what the event log now holds.
    Calls logged;
    // Each stored event is turned back into the Log call that would have produced it, so the two
    // lists can be compared as a whole.
    for (const fakes::LoggedEvent& event : fakes::Events()) {
        char id[16];
        // The id is printed in the same form as the constants below, with leading zeros and
        // upper-case digits.
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(event.id));
        logged.push_back(Log(id, event.args[0], event.args[1]));
        // An event has four text slots and "set" fills at most the first two, with the old and new
        // time-out. The last two stay blank.
        EXPECT_EQ(event.args[2], "");
        EXPECT_EQ(event.args[3], "");
    }
    // Equal lists mean that each log call left exactly one event, in the same order and with the
    // same texts.
    EXPECT_EQ(logged, Only({"NIMBLogSet1"}));
}

const char kTimeoutEvent[] = "0x11B01010";
// The yes and no ids do not run the same way in both pairs: for the IP check "no" comes first
// (1011, then 1012), for the notification "yes" does (1013, then 1014). Deriving one id from the
// other with a shared offset would mix them up.
const char kSkipNoEvent[] = "0x11B01011";
const char kSkipYesEvent[] = "0x11B01012";
const char kNotifyYesEvent[] = "0x11B01013";
const char kNotifyNoEvent[] = "0x11B01014";

// A setting is compared by the value it reads as, not by its text. With "abc" stored the time-out
// reads as 15, so a request for 15 writes nothing and "abc" stays, while a request for 20 is
// logged as 15 to 20. In the same way "maybe" counts as off, so turning the IP check off leaves it
// in place. A null resets a boolean to its default, which means "no" for the IP check and the
// token but "yes" for the restart and CSP settings.
const ChangeCase kChangeCases[] = {
    // The time-out goes through the time-out service and is logged old, new.
    {"TimeoutOf30WhileNoneIsStoredIsAppliedAndLoggedFrom15",
     1,
     R"({"timeout": 30})",
     {},
     {ApplyTimeout(30), Log(kTimeoutEvent, "15", "30")},
     {{"tavtimeout", "30"}}},
    {"TimeoutEqualToTheDefaultChangesNothing", 1, R"({"timeout": 15})", {}, {}, {}},
    {"TimeoutEqualToTheStoredOneChangesNothing",
     4,
     R"({"timeout": 30})",
     {{"tavtimeout", "30"}},
     {},
     {{"tavtimeout", "30"}}},
    {"TimeoutOfOneIsApplied",
     1,
     R"({"timeout": 1})",
     {{"tavtimeout", "600"}},
     {ApplyTimeout(1), Log(kTimeoutEvent, "600", "1")},
     {{"tavtimeout", "1"}}},
    {"TimeoutOf65535IsApplied",
     2,
     R"({"timeout": 65535})",
     {{"tavtimeout", "60"}},
     {ApplyTimeout(65535), Log(kTimeoutEvent, "60", "65535")},
     {{"tavtimeout", "65535"}}},
    {"TimeoutLogsANegativeStoredValueAsRead",
     1,
     R"({"timeout": 20})",
     {{"tavtimeout", "-7"}},
     {ApplyTimeout(20), Log(kTimeoutEvent, "-7", "20")},
     {{"tavtimeout", "20"}}},
    {"TimeoutLogsTheMostNegativeStoredValueWhole",
     1,
     R"({"timeout": 20})",
     {{"tavtimeout", "-2147483648"}},
     {ApplyTimeout(20), Log(kTimeoutEvent, "-2147483648", "20")},
     {{"tavtimeout", "20"}}},
    {"TimeoutOfAStoredTextThatIsNoNumberReadsAs15",
     1,
     R"({"timeout": 20})",
     {{"tavtimeout", "abc"}},
     {ApplyTimeout(20), Log(kTimeoutEvent, "15", "20")},
     {{"tavtimeout", "20"}}},
    {"Timeout15EqualsAStoredTextThatIsNoNumber",
     1,
     R"({"timeout": 15})",
     {{"tavtimeout", "abc"}},
     {},
     {{"tavtimeout", "abc"}}},

    // Skipping the source IP check logs which way it was written.
    {"SkipTrueWhileNoWritesYesAndLogsIt",
     1,
     R"({"skip_ip_checking": true})",
     {{"skip_checksrcip", "no"}},
     {Write("skip_checksrcip", "yes"), Log(kSkipYesEvent)},
     {{"skip_checksrcip", "yes"}}},
    {"SkipFalseWhileYesWritesNoAndLogsIt",
     1,
     R"({"skip_ip_checking": false})",
     {{"skip_checksrcip", "yes"}},
     {Write("skip_checksrcip", "no"), Log(kSkipNoEvent)},
     {{"skip_checksrcip", "no"}}},
    {"SkipTrueWithNothingStoredWritesYes",
     3,
     R"({"skip_ip_checking": true})",
     {},
     {Write("skip_checksrcip", "yes"), Log(kSkipYesEvent)},
     {{"skip_checksrcip", "yes"}}},
    {"SkipFalseWithNothingStoredChangesNothing", 1, R"({"skip_ip_checking": false})", {}, {}, {}},
    {"SkipTrueWhileYesChangesNothing",
     1,
     R"({"skip_ip_checking": true})",
     {{"skip_checksrcip", "yes"}},
     {},
     {{"skip_checksrcip", "yes"}}},
    {"SkipFalseWhileAnUnknownTextChangesNothing",
     1,
     R"({"skip_ip_checking": false})",
     {{"skip_checksrcip", "maybe"}},
     {},
     {{"skip_checksrcip", "maybe"}}},
    {"SkipResetWhileYesWritesNoAndLogsIt",
     1,
     R"({"skip_ip_checking": null})",
     {{"skip_checksrcip", "yes"}},
     {Write("skip_checksrcip", "no"), Log(kSkipNoEvent)},
     {{"skip_checksrcip", "no"}}},
    {"SkipResetWithNothingStoredChangesNothing", 1, R"({"skip_ip_checking": null})", {}, {}, {}},

    // CSRF protection, stored under another name, is written without an event.
    {"CsrfTrueWhileNoWritesYesUnderTheTokenKey",
     1,
     R"({"enable_csrf_protection": true})",
     {{"enable_nimb_token", "no"}},
     {Write("enable_nimb_token", "yes")},
     {{"enable_nimb_token", "yes"}}},
    {"CsrfTrueWithNothingStoredWritesYes",
     1,
     R"({"enable_csrf_protection": true})",
     {},
     {Write("enable_nimb_token", "yes")},
     {{"enable_nimb_token", "yes"}}},
    {"CsrfFalseWhileYesWritesNo",
     2,
     R"({"enable_csrf_protection": false})",
     {{"enable_nimb_token", "yes"}},
     {Write("enable_nimb_token", "no")},
     {{"enable_nimb_token", "no"}}},
    {"CsrfResetWhileYesWritesNo",
     1,
     R"({"enable_csrf_protection": null})",
     {{"enable_nimb_token", "yes"}},
     {Write("enable_nimb_token", "no")},
     {{"enable_nimb_token", "no"}}},
    {"CsrfResetWithNothingStoredChangesNothing", 1, R"({"enable_csrf_protection": null})", {}, {}, {}},

    // The two settings whose default is on.
    {"RestartResetWhileNoWritesYesWithoutAnEvent",
     2,
     R"({"restart_clean_session": null})",
     {{"restart_clean_session", "no"}},
     {Write("restart_clean_session", "yes")},
     {{"restart_clean_session", "yes"}}},
    {"RestartFalseWithNothingStoredWritesNo",
     2,
     R"({"restart_clean_session": false})",
     {},
     {Write("restart_clean_session", "no")},
     {{"restart_clean_session", "no"}}},
    {"RestartTrueWithNothingStoredChangesNothing", 3, R"({"restart_clean_session": true})", {}, {}, {}},
    {"RestartResetWithNothingStoredChangesNothing", 4, R"({"restart_clean_session": null})", {}, {}, {}},
    {"RestartTrueWhileAnEmptyTextWritesYes",
     2,
     R"({"restart_clean_session": true})",
     {{"restart_clean_session", ""}},
     {Write("restart_clean_session", "yes")},
     {{"restart_clean_session", "yes"}}},
    {"CspResetWhileNoWritesYesWithoutAnEvent",
     3,
     R"({"csp_header_option": null})",
     {{"csp_header_option", "no"}},
     {Write("csp_header_option", "yes")},
     {{"csp_header_option", "yes"}}},
    {"CspFalseWithNothingStoredWritesNo",
     4,
     R"({"csp_header_option": false})",
     {},
     {Write("csp_header_option", "no")},
     {{"csp_header_option", "no"}}},
    {"CspTrueWhileYesChangesNothing",
     3,
     R"({"csp_header_option": true})",
     {{"csp_header_option", "yes"}},
     {},
     {{"csp_header_option", "yes"}}},
    {"CspResetWithNothingStoredChangesNothing", 3, R"({"csp_header_option": null})", {}, {}, {}},

    // The notification setting takes the raw value through asBool.
    {"NotifyTrueWithNothingStoredWritesYesAndLogsIt",
     4,
     R"({"notify_ip_change": true})",
     {},
     {Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)},
     {{"notify_ip_change", "yes"}}},
    {"NotifyFalseWhileYesWritesNoAndLogsIt",
     4,
     R"({"notify_ip_change": false})",
     {{"notify_ip_change", "yes"}},
     {Write("notify_ip_change", "no"), Log(kNotifyNoEvent)},
     {{"notify_ip_change", "no"}}},
    {"NotifyFalseWithNothingStoredChangesNothing", 4, R"({"notify_ip_change": false})", {}, {}, {}},
    {"NotifyTrueWhileYesChangesNothing",
     4,
     R"({"notify_ip_change": true})",
     {{"notify_ip_change", "yes"}},
     {},
     {{"notify_ip_change", "yes"}}},
    {"NotifyNullCountsAsFalse",
     4,
     R"({"notify_ip_change": null})",
     {{"notify_ip_change", "yes"}},
     {Write("notify_ip_change", "no"), Log(kNotifyNoEvent)},
     {{"notify_ip_change", "no"}}},
    {"NotifyOfANonZeroNumberCountsAsTrue",
     4,
     R"({"notify_ip_change": 1})",
     {},
     {Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)},
     {{"notify_ip_change", "yes"}}},
    {"NotifyOfAFractionCountsAsTrue",
     4,
     R"({"notify_ip_change": 0.5})",
     {},
     {Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)},
     {{"notify_ip_change", "yes"}}},
    {"NotifyOfZeroCountsAsFalse",
     5,
     R"({"notify_ip_change": 0})",
     {{"notify_ip_change", "yes"}},
     {Write("notify_ip_change", "no"), Log(kNotifyNoEvent)},
     {{"notify_ip_change", "no"}}},

    // Several changes in one request, in the order of the steps.
    {"EveryChangeAtOnceInTheOrderOfTheSteps",
     4,
     R"({"notify_ip_change": true, "csp_header_option": false, "restart_clean_session": false,
         "enable_csrf_protection": true, "skip_ip_checking": true, "timeout": 30})",
     {},
     {ApplyTimeout(30), Log(kTimeoutEvent, "15", "30"), Write("skip_checksrcip", "yes"), Log(kSkipYesEvent),
      Write("enable_nimb_token", "yes"), Write("restart_clean_session", "no"),
      Write("csp_header_option", "no"), Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)},
     {{"tavtimeout", "30"},
      {"skip_checksrcip", "yes"},
      {"enable_nimb_token", "yes"},
      {"restart_clean_session", "no"},
      {"csp_header_option", "no"},
      {"notify_ip_change", "yes"}}},
    {"ResetsOfEverySettingAtOnce",
     4,
     R"({"skip_ip_checking": null, "enable_csrf_protection": null, "restart_clean_session": null,
         "csp_header_option": null})",
     {{"skip_checksrcip", "yes"},
      {"enable_nimb_token", "yes"},
      {"restart_clean_session", "no"},
      {"csp_header_option", "no"}},
     {Write("skip_checksrcip", "no"), Log(kSkipNoEvent), Write("enable_nimb_token", "no"),
      Write("restart_clean_session", "yes"), Write("csp_header_option", "yes")},
     {{"skip_checksrcip", "no"},
      {"enable_nimb_token", "no"},
      {"restart_clean_session", "yes"},
      {"csp_header_option", "yes"}}},
    {"OnlyTheSettingsThatDifferAreWritten",
     4,
     R"({"timeout": 30, "skip_ip_checking": false, "enable_csrf_protection": true,
         "restart_clean_session": true, "csp_header_option": false, "notify_ip_change": false})",
     {{"tavtimeout", "30"}, {"enable_nimb_token", "no"}, {"csp_header_option", "yes"}},
     {Write("enable_nimb_token", "yes"), Write("csp_header_option", "no")},
     {{"tavtimeout", "30"}, {"enable_nimb_token", "yes"}, {"csp_header_option", "no"}}},
};

// The generator puts the case name into the test name, so a new row needs a unique name of letters
// and digits; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, SetChanges, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A request that changes every setting from what an empty store reads.
const char kChangeEverything[] =
    R"({"timeout": 30, "skip_ip_checking": true, "enable_csrf_protection": true,
        "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})";

// Changes alone would hide a read made at the wrong time, so this test compares the complete list
// of calls, reads included.
TEST_F(SecurityTest, SetMakesEveryReadAndWriteInTheOrderOfItsSteps) {
    fakes::FakeResponse response;
    RunSet(4, kChangeEverything, response);

    Calls expected = {{"NimbConf::NimbConf", {}}};
    // The checked parameters are all fetched before the first look at the store. A refused
    // parameter can therefore end the request while nothing has been changed yet.
    Calls reads = ParameterReads();
    expected.insert(expected.end(), reads.begin(), reads.end());
    // A setting goes through read, compare, write and, where it has one, event before the next
    // setting is touched. The notification differs: its parameter is fetched here, in the last
    // step, and not with the others above. A value that cannot be converted is thus found after
    // the other five settings are in force.
    Calls steps = {ReadInt("tavtimeout", 15),
                   ApplyTimeout(30),
                   Log(kTimeoutEvent, "15", "30"),
                   ReadFlag("skip_checksrcip", false),
                   Write("skip_checksrcip", "yes"),
                   Log(kSkipYesEvent),
                   ReadFlag("enable_nimb_token", false),
                   Write("enable_nimb_token", "yes"),
                   ReadFlag("restart_clean_session", true),
                   Write("restart_clean_session", "no"),
                   ReadFlag("csp_header_option", true),
                   Write("csp_header_option", "no"),
                   HasParamCall("notify_ip_change"),
                   GetParamCall("notify_ip_change"),
                   ReadFlag("notify_ip_change", false),
                   Write("notify_ip_change", "yes"),
                   Log(kNotifyYesEvent),
                   Success()};
    expected.insert(expected.end(), steps.begin(), steps.end());
    // The constructor, the parameter reads and the steps together form one list, so an extra or
    // missing call anywhere shifts it and fails.
    EXPECT_EQ(fakes::Host().Calls(), expected);
}

// The expected changes for one request, sent at different versions. The anonymous namespace keeps
// this type apart from one of the same name in another test source.
struct VersionCase {
    int version;
    // Writes, time-outs and events in order, starting from an empty store.
    Calls changes;
};

// The version number alone identifies a case in a report.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << "version " << c.version; }

class SetByVersion : public SecurityTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(SetByVersion, AppliesOnlyTheSettingsOfItsVersionButReadsEveryParameter) {
    fakes::FakeResponse response;
    // The same full request goes to each version, so a missing change comes from the version and
    // not from a missing parameter.
    RunSet(GetParam().version, kChangeEverything, response);

    EXPECT_TRUE(response.IsSuccess());
    EXPECT_EQ(Changes(), GetParam().changes);
    // Both names go into one filter, so the int and bool reads stay in their original order
    // relative to each other.
    Calls reads = Only({"APIRequest::GetAndCheckInt", "APIRequest::GetAndCheckBool"});
    // Even at version 1 the restart and CSP parameters are fetched; the version decides later
    // whether they are applied. The notification is not among these reads, because it is fetched
    // by other calls and from version 4 on.
    EXPECT_EQ(reads, ParameterReads());
}

// The three settings common to all versions. The token write has no event behind it, so there are
// five entries for three settings.
const Calls kVersionOneChanges = {ApplyTimeout(30), Log(kTimeoutEvent, "15", "30"),
                                  Write("skip_checksrcip", "yes"), Log(kSkipYesEvent),
                                  Write("enable_nimb_token", "yes")};

// The first list is taken by value and extended as a copy, so kVersionOneChanges stays as it is
// for the next case.
Calls Plus(Calls calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// Version 2 adds the restart write, 3 the CSP write, and 4 the notification write with its event.
// Version 0 acts as 1 and version 7 as 4, so both ends of the range are covered. The lists build
// on each other because a later version keeps the steps of the earlier ones.
INSTANTIATE_TEST_SUITE_P(
    Versions, SetByVersion,
    testing::Values(
        VersionCase{0, kVersionOneChanges}, VersionCase{1, kVersionOneChanges},
        VersionCase{2, Plus(kVersionOneChanges, {Write("restart_clean_session", "no")})},
        VersionCase{3, Plus(kVersionOneChanges,
                            {Write("restart_clean_session", "no"), Write("csp_header_option", "no")})},
        VersionCase{4, Plus(kVersionOneChanges,
                            {Write("restart_clean_session", "no"), Write("csp_header_option", "no"),
                             Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)})},
        VersionCase{7, Plus(kVersionOneChanges,
                            {Write("restart_clean_session", "no"), Write("csp_header_option", "no"),
                             Write("notify_ip_change", "yes"), Log(kNotifyYesEvent)})}));

TEST_F(SecurityTest, SetWithoutParametersAnswersSuccessAndChangesNothingAtEveryVersion) {
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Clears the calls of the previous version, which would otherwise be counted in this
        // round.
        fakes::ResetHost();
        fakes::FakeResponse response;
        RunSet(version, "{}", response);

        // The success and value checks below refer to this one answer.
        ASSERT_EQ(response.Answers().size(), 1u);
        EXPECT_TRUE(response.IsSuccess());
        EXPECT_TRUE(response.Value().isNull());
        // Not even a stored value is read when no parameter asks for a change.
        Calls expected;
        // The notification is looked up with HasParam from version 4 on. As the answer is no,
        // GetParam does not follow, and neither does a read of the stored value.
        if (version == 4) expected.push_back(HasParamCall("notify_ip_change"));
        expected.push_back(Success());
        // A missing parameter is not the same as null: a null would read the store and could write
        // a default, while a missing one leaves the setting alone.
        EXPECT_EQ(StepsAfterParsing(), expected);
        EXPECT_TRUE(Stored().empty());
        EXPECT_TRUE(fakes::Events().empty());
    }
}

// The values include a string, an array and an object, which make the conversion throw at version
// 4. Success here shows that the conversion is not reached at lower versions.
TEST_F(SecurityTest, SetBeforeVersionFourIgnoresTheNotificationWhateverItHolds) {
    for (int version = 1; version <= 3; ++version) {
        for (const char* value : {"true", "false", "null", "\"yes\"", "[]", "{}", "7"}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", notify_ip_change " + value);
            // Without a reset the calls of the earlier rounds would still be in the record.
            fakes::ResetHost();
            fakes::FakeResponse response;
            // The value is pasted in as raw JSON, so "[]" gives {"notify_ip_change": []} and the
            // text with quotes gives a string.
            RunSet(version, std::string(R"({"notify_ip_change": )") + value + "}", response);

            EXPECT_TRUE(response.IsSuccess());
            // Not even the presence of the parameter is asked for, so the version test has to come
            // before the lookup.
            EXPECT_TRUE(Only({"APIRequest::HasParam", "APIRequest::GetParam"}).empty());
            EXPECT_TRUE(Changes().empty());
        }
    }
}

TEST_F(SecurityTest, SetWithoutVersionDoesWhatVersionOneDoes) {
    fakes::FakeResponse first;
    RunSet(1, kChangeEverything, first);
    // Calls and store are copied before ResetHost wipes both.
    Calls firstCalls = fakes::Host().Calls();
    Settings firstStore = Stored();
    // The second request needs the empty store too. On the store left by the first it would find
    // nothing to change, and its calls would be fewer.
    fakes::ResetHost();

    fakes::FakeResponse second;
    {
        fakes::FakeRequest request(ParseJsonOrFail(kChangeEverything));
        TAVSecurity security(&request, &second);
        // No argument is passed, so this depends on the default version. Version 2 or higher would
        // add the restart write and make both comparisons fail, as the request asks for that
        // change too.
        security.Set();
    }
    EXPECT_TRUE(second.IsSuccess());
    EXPECT_EQ(fakes::Host().Calls(), firstCalls);
    // Equal stores also rule out a key that was written by just one of the two requests.
    EXPECT_EQ(Stored(), firstStore);
}

TEST_F(SecurityTest, ASecondIdenticalSetChangesNothing) {
    fakes::FakeResponse first;
    RunSet(4, kChangeEverything, first);
    // Kept for the last check, where an unchanged store is expected.
    Settings afterFirst = Stored();
    // The store has to stay filled here, so just the record of calls is cleared. After a ResetHost
    // the second request would make the same changes again.
    ForgetCalls();

    fakes::FakeResponse second;
    RunSet(4, kChangeEverything, second);
    EXPECT_TRUE(second.IsSuccess());
    // Each value now reads back as the one requested, so no write, time-out call or event follows,
    // and repeating a request does not fill the event log.
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(Stored(), afterFirst);
}

}  // namespace
}  // namespace security_test
