// The parameters of "set": the time-out validator's range, which values the
// request refuses with 3800 at every version, that reading stops at the first
// refused parameter, and that a refused request reads and writes no setting.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/module/security/security_fixture.h"

namespace security_test {
namespace {

struct TimeoutCase {
    int value;
    bool valid;
};

TEST(TimeoutValidator, AcceptsExactlyOneTo65535) {
    const TimeoutCase cases[] = {{INT_MIN, false}, {-65535, false}, {-1, false},     {0, false},
                                 {1, true},        {2, true},       {15, true},      {65534, true},
                                 {65535, true},    {65536, false},  {100000, false}, {INT_MAX, false}};
    for (const TimeoutCase& c : cases) {
        EXPECT_EQ(TAVSecurity::IsValidTimeout(c.value), c.valid) << c.value;
    }
}

// Every boolean asks for a change, so a request that got past the parameters
// would write something.
std::string RequestWithTimeout(const std::string& timeout) {
    return R"({"skip_ip_checking": true, "enable_csrf_protection": true, "restart_clean_session": false,
               "csp_header_option": false, "notify_ip_change": true, "timeout": )" +
           timeout + "}";
}

class RefusedTimeout : public SecurityTest,
                       public testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(RefusedTimeout, AnswersInvalidParametersAndReadsNothingElse) {
    int version = std::get<0>(GetParam());
    fakes::FakeResponse response;
    RunSet(version, RequestWithTimeout(std::get<1>(GetParam())), response);

    ASSERT_EQ(response.Answers().size(), 1u);
    EXPECT_EQ(response.ErrorCode(), 3800);
    EXPECT_TRUE(response.Value().isNull());
    EXPECT_EQ(ParameterReadsMade(), Calls{ReadIntParam("timeout")});
    EXPECT_EQ(StepsAfterParsing(), Calls{Error(3800)});
    EXPECT_TRUE(Stored().empty());
    EXPECT_TRUE(fakes::Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedTimeout,
                         testing::Combine(testing::Values(1, 2, 3, 4),
                                          // Out of range, the reset state, and values of the wrong type.
                                          testing::Values("0", "-1", "65536", "-2147483648", "2147483647",
                                                          "null", "2147483648", "\"30\"", "true", "30.5",
                                                          "[30]", "{}")));

TEST_F(SecurityTest, TheEdgesOfTheTimeoutRangeAreAccepted) {
    for (int timeout : {1, 65535}) {
        SCOPED_TRACE(timeout);
        fakes::ResetHost();
        fakes::FakeResponse response;
        RunSet(1, R"({"timeout": )" + std::to_string(timeout) + "}", response);

        EXPECT_TRUE(response.IsSuccess());
        EXPECT_EQ(Changes(),
                  (Calls{ApplyTimeout(timeout), Log("0x11B01010", "15", std::to_string(timeout))}));
    }
}

// The boolean parameters in the order they are read.
const char* const kBooleans[] = {"skip_ip_checking", "enable_csrf_protection", "csp_header_option",
                                 "restart_clean_session"};

// A request that would change every setting; `refused` is then given `value`.
Json::Value RequestRefusing(const std::string& refused, const Json::Value& value) {
    Json::Value params = ParseJsonOrFail(RequestWithTimeout("30"));
    params[refused] = value;
    return params;
}

struct RefusedBoolean {
    int version;
    size_t position;    // in kBooleans
    const char* value;  // as JSON; "" for a valid value that the host reports invalid
};

void PrintTo(const RefusedBoolean& c, std::ostream* out) {
    *out << "version " << c.version << ", " << kBooleans[c.position] << " "
         << (*c.value != '\0' ? c.value : "reported invalid");
}

class RefusedBooleanTest : public SecurityTest, public testing::WithParamInterface<RefusedBoolean> {};

TEST_P(RefusedBooleanTest, StopsReadingThereAndAnswersInvalidParameters) {
    const RefusedBoolean& c = GetParam();
    const std::string name = kBooleans[c.position];
    std::string value = c.value;
    fakes::FakeRequest request(
        RequestRefusing(name, value.empty() ? Json::Value(true) : ParseJsonOrFail(value)));
    if (value.empty()) request.MarkInvalid(name);
    fakes::FakeResponse response;
    RunSet(c.version, request, response);

    ASSERT_EQ(response.Answers().size(), 1u);
    EXPECT_EQ(response.ErrorCode(), 3800);
    EXPECT_TRUE(response.Value().isNull());
    Calls reads = ParameterReads();
    reads.resize(c.position + 2);  // the time-out, the booleans before it and itself
    EXPECT_EQ(ParameterReadsMade(), reads);
    EXPECT_EQ(StepsAfterParsing(), Calls{Error(3800)});
    EXPECT_TRUE(Stored().empty());
}

std::vector<RefusedBoolean> AllRefusedBooleans() {
    std::vector<RefusedBoolean> cases;
    for (int version = 1; version <= 4; ++version) {
        for (size_t position = 0; position < 4; ++position) {
            for (const char* value : {"\"yes\"", "1", "0", "[]", "{}", "\"\"", ""}) {
                cases.push_back({version, position, value});
            }
        }
    }
    return cases;
}

// Version 1 does not apply "restart_clean_session" or "csp_header_option",
// yet refuses an invalid value of either, as every version does.
INSTANTIATE_TEST_SUITE_P(EveryPositionAndVersion, RefusedBooleanTest,
                         testing::ValuesIn(AllRefusedBooleans()));

TEST_F(SecurityTest, ARefusedTimeoutStopsBeforeTheBooleansAreRead) {
    fakes::FakeResponse response;
    RunSet(4, R"({"timeout": 0, "skip_ip_checking": "bad", "restart_clean_session": []})", response);

    EXPECT_EQ(response.ErrorCode(), 3800);
    EXPECT_EQ(ParameterReadsMade(), Calls{ReadIntParam("timeout")});
}

TEST_F(SecurityTest, ARefusedBooleanIsRefusedWithoutATimeout) {
    for (const char* name : kBooleans) {
        SCOPED_TRACE(name);
        fakes::ResetHost();
        fakes::FakeResponse response;
        RunSet(4, std::string(R"({")") + name + R"(": "on"})", response);

        EXPECT_EQ(response.ErrorCode(), 3800);
        EXPECT_EQ(Only({"APIResponse::SetError", "APIResponse::SetSuccess"}), Calls{Error(3800)});
    }
}

TEST_F(SecurityTest, BooleansInTheirResetStatePassTheParameters) {
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        fakes::ResetHost();
        fakes::FakeResponse response;
        RunSet(version,
               R"({"skip_ip_checking": null, "enable_csrf_protection": null, "csp_header_option": null,
                   "restart_clean_session": null})",
               response);

        EXPECT_TRUE(response.IsSuccess());
        EXPECT_EQ(ParameterReadsMade().size(), version == 4 ? 6u : 5u);
    }
}

TEST_F(SecurityTest, TheNotificationIsNotTestedAmongTheParameters) {
    fakes::FakeResponse response;
    RunSet(3, R"({"timeout": 30, "notify_ip_change": "not a boolean"})", response);

    EXPECT_TRUE(response.IsSuccess());
    EXPECT_EQ(Stored(), (Settings{{"tavtimeout", "30"}}));
}

}  // namespace
}  // namespace security_test
