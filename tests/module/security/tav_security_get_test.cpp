// "get" of the security settings: which members each version answers, the
// defaults when nothing is stored, how stored texts read back, that every
// getter reads the store anew, and that "get" reads only and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/module/security/security_fixture.h"

namespace security_test {
namespace {

// Every member "get" can answer, in the order the versions add them.
const std::vector<std::string> kAllMembers = {
    "timeout",           "skip_ip_checking", "enable_csrf_protection", "restart_clean_session",
    "csp_header_option", "notify_ip_change"};

// The reads "get" makes for each member, in the same order.
const Calls kAllReads = {ReadInt("tavtimeout", 15),
                         ReadFlag("skip_checksrcip", false),
                         ReadFlag("enable_nimb_token", false),
                         ReadFlag("restart_clean_session", true),
                         ReadFlag("csp_header_option", true),
                         ReadFlag("notify_ip_change", false)};

// A version answers a leading part of kAllMembers, so one count is enough to describe both the
// members and the reads. New members have to be added at the end of both lists.
struct VersionCase {
    int version;
    size_t members;  // how many of kAllMembers the version answers
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << "version " << c.version; }

// Both tests below run for each version in the list, one looking at the answer and the other at
// the calls.
class GetByVersion : public SecurityTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(GetByVersion, AnswersExactlyTheMembersOfItsVersion) {
    fakes::FakeResponse response;
    RunGet(GetParam().version, response);

    ASSERT_EQ(response.Outcomes(), 1u);
    ASSERT_TRUE(response.IsSuccess());
    const Json::Value& data = response.Value();
    // getMemberNames needs an object, so any other kind of value has to end the test here.
    ASSERT_TRUE(data.isObject());
    std::vector<std::string> expected(kAllMembers.begin(), kAllMembers.begin() + GetParam().members);
    std::vector<std::string> names = data.getMemberNames();
    // getMemberNames returns the names sorted, while kAllMembers is in version order. For version
    // 1 the sorted list is enable_csrf_protection, skip_ip_checking, timeout.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_P(GetByVersion, ReadsEachAnsweredSettingOnceInOrderAndChangesNothing) {
    fakes::FakeResponse response;
    RunGet(GetParam().version, response);

    // The store object is built once, ahead of the reads.
    Calls expected = {{"NimbConf::NimbConf", {}}};
    expected.insert(expected.end(), kAllReads.begin(), kAllReads.begin() + GetParam().members);
    expected.push_back(Success());
    // The complete call list is compared, so a write, a log call, a parameter read or a repeated
    // read would fail the test.
    EXPECT_EQ(fakes::Host().Calls(), expected);
    EXPECT_EQ(response.RestartCalls(), 0u);
}

// Versions below 1 answer as 1 and versions above 4 answer as 4. In between, each step adds one
// member.
INSTANTIATE_TEST_SUITE_P(Versions, GetByVersion,
                         testing::Values(VersionCase{-1, 3}, VersionCase{0, 3}, VersionCase{1, 3},
                                         VersionCase{2, 4}, VersionCase{3, 5}, VersionCase{4, 6},
                                         VersionCase{5, 6}, VersionCase{100, 6}));

TEST_F(SecurityTest, GetWithNothingStoredAnswersTheDefaults) {
    fakes::FakeResponse response;
    RunGet(4, response);

    const Json::Value& data = response.Value();
    // Both sides pass through the same parser types and compact writer, so line breaks and member
    // order in the literal play no part.
    EXPECT_EQ(CompactJson(data), CompactJson(ParseJsonOrFail(R"({"timeout": 15, "skip_ip_checking": false,
        "enable_csrf_protection": false, "restart_clean_session": true, "csp_header_option": true,
        "notify_ip_change": false})")));
    EXPECT_TRUE(data["timeout"].isInt());
    for (const char* name : {"skip_ip_checking", "enable_csrf_protection", "restart_clean_session",
                             "csp_header_option", "notify_ip_change"}) {
        // The member name is added to the message because the loop would otherwise not tell which
        // of the five failed.
        EXPECT_TRUE(data[name].isBool()) << name;
    }
}

TEST_F(SecurityTest, GetWithoutVersionAnswersAsVersionOne) {
    // The stored restart value is there to catch a wrong default version: from version 2 on it
    // would add a member to the answer.
    Seed({{"tavtimeout", "42"}, {"skip_checksrcip", "yes"}, {"restart_clean_session", "no"}});
    fakes::FakeResponse first;
    RunGet(1, first);
    // Saved before ForgetCalls clears the record.
    Calls firstCalls = fakes::Host().Calls();
    // This drops the recorded calls but keeps the seeded store, so the second "get" sees the same
    // values. ResetHost would empty the store as well.
    ForgetCalls();

    fakes::FakeResponse second;
    {
        fakes::FakeRequest request;
        TAVSecurity security(&request, &second);
        // Called without an argument, so that the default version is what is tested.
        security.Get();
    }
    EXPECT_EQ(CompactJson(second.Value()), CompactJson(first.Value()));
    EXPECT_EQ(fakes::Host().Calls(), firstCalls);
}

struct StoredCase {
    // The store key and the answered member can differ: "skip_checksrcip" is answered as
    // "skip_ip_checking", "tavtimeout" as "timeout".
    const char* key;
    const char* stored;
    const char* member;
    const char* answered;  // the member's value, as JSON
};

// The stored text is put in quotes so that blanks at its ends, as in " 30" or "yes ", can be seen
// in a report.
void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.key << "=\"" << c.stored << "\""; }

class GetOfStoredValue : public SecurityTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(GetOfStoredValue, AnswersWhatTheStoreHolds) {
    Seed({{GetParam().key, GetParam().stored}});
    fakes::FakeResponse response;
    // Version 4 answers all six members, so one request serves every row.
    RunGet(4, response);

    ASSERT_TRUE(response.IsSuccess());
    // Comparing JSON text checks the type along with the value: the string "30" would keep its
    // quotes and not match 30.
    EXPECT_EQ(CompactJson(response.Value()[GetParam().member]), GetParam().answered);
}

// A default applies to a missing key, and for the time-out also to a text that does not parse. For
// booleans a present text other than "yes" is off: "true" under "restart_clean_session" answers
// false although its default is true. For the time-out, 2147483647 is kept, while 2147483648 is
// one past the int range and gives 15.
INSTANTIATE_TEST_SUITE_P(
    StoredTexts, GetOfStoredValue,
    testing::Values(
        // The time-out: a whole decimal number in int range, else 15.
        StoredCase{"tavtimeout", "30", "timeout", "30"},
        StoredCase{"tavtimeout", "65535", "timeout", "65535"},
        StoredCase{"tavtimeout", "-5", "timeout", "-5"}, StoredCase{"tavtimeout", "007", "timeout", "7"},
        StoredCase{"tavtimeout", "2147483647", "timeout", "2147483647"},
        StoredCase{"tavtimeout", "2147483648", "timeout", "15"},
        StoredCase{"tavtimeout", "", "timeout", "15"}, StoredCase{"tavtimeout", "abc", "timeout", "15"},
        StoredCase{"tavtimeout", "30s", "timeout", "15"}, StoredCase{"tavtimeout", "+30", "timeout", "15"},
        StoredCase{"tavtimeout", " 30", "timeout", "15"}, StoredCase{"tavtimeout", "3.5", "timeout", "15"},
        StoredCase{"tavtimeout", "-", "timeout", "15"},
        // A boolean is on exactly when "yes" is stored, whatever its default.
        StoredCase{"skip_checksrcip", "yes", "skip_ip_checking", "true"},
        StoredCase{"skip_checksrcip", "no", "skip_ip_checking", "false"},
        StoredCase{"skip_checksrcip", "YES", "skip_ip_checking", "false"},
        StoredCase{"enable_nimb_token", "yes", "enable_csrf_protection", "true"},
        StoredCase{"enable_nimb_token", "yes ", "enable_csrf_protection", "false"},
        StoredCase{"restart_clean_session", "no", "restart_clean_session", "false"},
        StoredCase{"restart_clean_session", "", "restart_clean_session", "false"},
        StoredCase{"restart_clean_session", "true", "restart_clean_session", "false"},
        StoredCase{"restart_clean_session", "yes", "restart_clean_session", "true"},
        StoredCase{"csp_header_option", "no", "csp_header_option", "false"},
        StoredCase{"csp_header_option", "maybe", "csp_header_option", "false"},
        StoredCase{"notify_ip_change", "yes", "notify_ip_change", "true"},
        StoredCase{"notify_ip_change", "no", "notify_ip_change", "false"}));

// Each getter, the key it reads and a stored text that differs from its default.
struct GetterCase {
    const char* name;
    const char* key;
    const char* changed;
    // Lambdas without captures convert to this pointer. Wrapping the result in Json::Value lets
    // int and bool getters share one table and one comparison.
    Json::Value (*read)(const TAVSecurity&);
};

const GetterCase kGetters[] = {
    {"GetTAVTimeout", "tavtimeout", "99",
     [](const TAVSecurity& s) { return Json::Value(s.GetTAVTimeout()); }},
    {"GetSkipIPChecking", "skip_checksrcip", "yes",
     [](const TAVSecurity& s) { return Json::Value(s.GetSkipIPChecking()); }},
    {"GetEnableCSRFProtection", "enable_nimb_token", "yes",
     [](const TAVSecurity& s) { return Json::Value(s.GetEnableCSRFProtection()); }},
    {"GetRestartCleanSession", "restart_clean_session", "no",
     [](const TAVSecurity& s) { return Json::Value(s.GetRestartCleanSession()); }},
    {"GetCSPOption", "csp_header_option", "no",
     [](const TAVSecurity& s) { return Json::Value(s.GetCSPOption()); }},
};

TEST_F(SecurityTest, EveryGetterReadsTheStoreAnewOnEachCall) {
    for (const GetterCase& getter : kGetters) {
        SCOPED_TRACE(getter.name);
        // Each getter starts from an empty store and call list, otherwise the count of two reads
        // below would include those of the getters before it.
        fakes::ResetHost();
        fakes::FakeRequest request;
        fakes::FakeResponse response;
        // One object serves both reads and is built before the store changes, so a value kept from
        // construction or from the first read would be noticed.
        TAVSecurity security(&request, &response);

        Json::Value before = getter.read(security);
        Seed({{getter.key, getter.changed}});
        Json::Value after = getter.read(security);

        // With nothing stored, before is the default, for example 15, and after is the seeded 99.
        EXPECT_NE(CompactJson(before), CompactJson(after));
        // One store read per getter call, from whichever of the two read functions the getter
        // uses.
        EXPECT_EQ(Only({"NimbConf::InfoInt", "NimbConf::InfoCheckValue"}).size(), 2u);
        EXPECT_TRUE(Changes().empty());
        // The getters leave the response alone; the answer is given by Get.
        EXPECT_EQ(response.Answers().size(), 0u);
    }
}

TEST_F(SecurityTest, GetReadsNoParameterEvenWhenTheRequestCarriesSome) {
    // The time-out of 0 makes "set" fail, and an array as notification makes its conversion throw,
    // so reading them here would risk more than an extra call.
    fakes::FakeRequest request(
        ParseJsonOrFail(R"({"timeout": 0, "skip_ip_checking": "bad", "notify_ip_change": []})"));
    fakes::FakeResponse response;
    {
        TAVSecurity security(&request, &response);
        security.Get(4);
    }
    EXPECT_TRUE(response.IsSuccess());
    // An empty list shows that the values were not looked at, which a successful answer alone
    // would not prove.
    EXPECT_TRUE(ParameterReadsMade().empty());
}

}  // namespace
}  // namespace security_test
