// The twelve handlers against the recording fakes: each row's handler serves
// exactly what a direct call of its class's operation serves (row 1 is
// Get(1), row 5 is Set(1)), and an exception from any outside call passes
// through the handler unchanged, with no answer set and nothing left alive.
#include "module/table/handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "module/embed/embed_frame.h"
#include "module/proxy/proxy.h"
#include "module/security/tav_security.h"
#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_host_fixture.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_webapi.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace fakes {
// Sits in the namespace of Call so that GoogleTest finds it by argument-dependent lookup; a failed
// comparison of call lists then prints entries such as Name("a", "b") instead of raw bytes.
inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.name << "(";
    for (size_t i = 0; i < call.args.size(); ++i) *out << (i == 0 ? "" : ", ") << '"' << call.args[i] << '"';
    *out << ")";
}
}  // namespace fakes

namespace {

namespace tav = NIMB::Core::Security::TAV;
using Operation = std::function<void(NIMB::APIRequest*, NIMB::APIResponse*)>;
using test_support::CompactJson;
using test_support::ParseJsonOrFail;

// Everything a request can leave behind in the fakes.
struct Outcome {
    // Names and arguments in call order, so a comparison also catches two calls that changed
    // places.
    std::vector<fakes::Call> calls;
    std::vector<std::string> answers;
    std::map<std::string, std::string> settings;
    size_t events;
    // The rule's content as compact JSON text, so it compares as a plain string.
    std::string rule;
    std::vector<std::string> proxies;
};

struct RowCase {
    const char* api;
    int version;
    const char* method;
    // JSON text, parsed anew for each run, so no run sees a request object that another one has
    // used.
    const char* params;
    Operation direct;  // the class's operation that the row serves
};

void PrintTo(const RowCase& row, std::ostream* out) {
    *out << row.api << " " << row.version << " " << row.method;
}

const char kSecurityApi[] = "NIMB.Core.Security.TAV";
const char kEmbedApi[] = "NIMB.Core.Security.TAV.Embed";
const char kProxyApi[] = "NIMB.Core.Security.TAV.Proxy";

const char kChangeSecurity[] =
    R"({"timeout": 30, "skip_ip_checking": true, "enable_csrf_protection": true,
        "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})";
const char kChangeEmbed[] =
    R"({"enable_block": true, "whitelist": ["https://b.example", "https://a.example"]})";
const char kChangeProxy[] = R"({"proxylist": ["192.168.0.0/16", "10.0.0.1"]})";

// The version is captured by value, because the lambda outlives this call inside kRows. The object
// is local to the lambda, so it is destroyed before Run reads the fakes, and whatever its
// destructor does counts in the comparison.
Operation SecurityGet(int version) {
    return [version](NIMB::APIRequest* request, NIMB::APIResponse* response) {
        tav::TAVSecurity object(request, response);
        object.Get(version);
    };
}
Operation SecuritySet(int version) {
    return [version](NIMB::APIRequest* request, NIMB::APIResponse* response) {
        tav::TAVSecurity object(request, response);
        object.Set(version);
    };
}
// Serves the classes whose operations take no version. The plain if compiles both branches for
// every instantiation, so Class needs both Get() and Set() even when only one is run.
template <typename Class, bool isSet>
void Direct(NIMB::APIRequest* request, NIMB::APIResponse* response) {
    Class object(request, response);
    if (isSet) {
        object.Set();
    } else {
        object.Get();
    }
}

const RowCase kRows[] = {
    {kSecurityApi, 1, "get", "{}", SecurityGet(1)},
    {kSecurityApi, 2, "get", "{}", SecurityGet(2)},
    {kSecurityApi, 3, "get", "{}", SecurityGet(3)},
    {kSecurityApi, 4, "get", "{}", SecurityGet(4)},
    {kSecurityApi, 1, "set", kChangeSecurity, SecuritySet(1)},
    {kSecurityApi, 2, "set", kChangeSecurity, SecuritySet(2)},
    {kSecurityApi, 3, "set", kChangeSecurity, SecuritySet(3)},
    {kSecurityApi, 4, "set", kChangeSecurity, SecuritySet(4)},
    {kEmbedApi, 1, "get", "{}", &Direct<tav::EmbedFrame, false>},
    {kEmbedApi, 1, "set", kChangeEmbed, &Direct<tav::EmbedFrame, true>},
    {kProxyApi, 1, "get", "{}", &Direct<tav::Proxy, false>},
    {kProxyApi, 1, "set", kChangeProxy, &Direct<tav::Proxy, true>},
};

class HandlerTest : public fakes::FakeHostTest, public testing::WithParamInterface<RowCase> {
protected:
    void SetUp() override { ResetAll(); }

    // Empty fakes, then stored values that differ from every default, so
    // "get" has something to tell apart and "set" something to change.
    static void ResetAll() {
        // The reset has to come before the Put calls and Seed, or it would wipe the values they
        // store.
        fakes::ResetHost();
        fakes::SettingsStore& settings = fakes::SettingsStore::Instance();
        settings.Put("tavtimeout", "42");
        settings.Put("skip_checksrcip", "yes");
        settings.Put("restart_clean_session", "no");
        settings.Put("notify_ip_change", "yes");
        settings.Put("check_frame_options", "no");
        settings.Put("frame_options_built_in_allow_url", "https://c.example,");
        fakes::EngineStore::Instance().Seed({"10.1.2.3"});
    }

    // The handler of the row in the module's table.
    static APIHandler Handler(const RowCase& row) {
        // The table ends at the entry whose apiName is null, so the loop needs no length. Names
        // are compared as std::string, by content, since the pointers here and in the table may
        // differ.
        for (const APITableEntry* entry = GetAPITable(); entry->apiName != nullptr; ++entry) {
            if (std::string(entry->apiName) == row.api && entry->version == row.version &&
                std::string(entry->method) == row.method) {
                return entry->handler;
            }
        }
        // ASSERT and FAIL cannot be used in a function that returns a value, so this records the
        // failure and returns null; the caller's ASSERT_NE then ends the test before the pointer
        // is called.
        ADD_FAILURE() << "no row for " << row.api << " " << row.version << " " << row.method;
        return nullptr;
    }

    // Does not reset the fakes: the caller does that beforehand, or the outcome includes what an
    // earlier run left.
    static Outcome Run(const Operation& operation, const char* params) {
        fakes::FakeRequest request(ParseJsonOrFail(params));
        fakes::FakeResponse response;
        operation(&request, &response);
        // A braced list is evaluated left to right, so the calls are copied before the other fakes
        // are read for the snapshot.
        return {fakes::Host().Calls(),
                response.AnswerTexts(),
                fakes::SettingsStore::Instance().All(),
                fakes::Events().size(),
                CompactJson(fakes::CspRuleStore::Instance().Content(tav::IFRAME_WHITELIST)),
                fakes::EngineStore::Instance().Stored()};
    }

    static void ExpectNothingAlive() {
        EXPECT_EQ(fakes::CspRuleStore::Instance().Live(), 0);
        EXPECT_EQ(fakes::EngineStore::Instance().LiveStates(), 0);
        EXPECT_EQ(fakes::EngineStore::Instance().LiveSettings(), 0);
    }
};

TEST_P(HandlerTest, ServesExactlyWhatTheDirectCallOfItsOperationServes) {
    const RowCase& row = GetParam();
    APIHandler handler = Handler(row);
    ASSERT_NE(handler, nullptr);

    Outcome direct = Run(row.direct, row.params);
    // Without this the second run would start from what the first one wrote: after a "set" row the
    // time-out would already be 30 instead of 42.
    ResetAll();
    Outcome served = Run(handler, row.params);

    // Two runs that both answered nothing would compare equal, so the direct run must have
    // answered.
    ASSERT_FALSE(direct.answers.empty());
    EXPECT_EQ(served.calls, direct.calls);
    EXPECT_EQ(served.answers, direct.answers);
    EXPECT_EQ(served.settings, direct.settings);
    EXPECT_EQ(served.events, direct.events);
    EXPECT_EQ(served.rule, direct.rule);
    EXPECT_EQ(served.proxies, direct.proxies);
    ExpectNothingAlive();
}

TEST_P(HandlerTest, LetsAnExceptionFromAnyOutsideCallPassUnchangedWithNoAnswer) {
    const RowCase& row = GetParam();
    APIHandler handler = Handler(row);
    ASSERT_NE(handler, nullptr);
    // A run without faults lists the calls to break. The loop then repeats the handler once per
    // call, relying on the same state and request giving the same calls in the same order.
    const std::vector<fakes::Call> calls = Run(handler, row.params).calls;

    // ThrowAtCall counts from 1, hence index - 1 in the vector: index 1 breaks calls[0].
    for (size_t index = 1; index <= calls.size(); ++index) {
        const std::string& name = calls[index - 1].name;
        // The fakes never raise a fault from a destructor.
        if (name.find('~') != std::string::npos) continue;
        SCOPED_TRACE("call " + std::to_string(index) + ": " + name);
        ResetAll();
        fakes::Host().ThrowAtCall(index);
        fakes::FakeRequest request(ParseJsonOrFail(row.params));
        fakes::FakeResponse response;
        try {
            handler(&request, &response);
            // Reached only when the handler returns normally, for instance because it swallowed
            // the fault.
            ADD_FAILURE() << "nothing was thrown";
        } catch (const fakes::InjectedFault& fault) {
            // The text names the call that was broken, so a fault from a different call fails
            // here. An exception of another type is not caught and fails the test through
            // GoogleTest.
            EXPECT_EQ(std::string(fault.what()), "injected fault in " + name);
        }
        // A restart asked for before the throw is no answer: neither
        // success nor error was set.
        EXPECT_EQ(response.Outcomes(), 0u);
        // Checked after the stack has unwound, so an object released only on the normal path would
        // still be counted.
        ExpectNothingAlive();
    }
}

// GoogleTest wants unique names of letters, digits and underscores, which the dotted API names are
// not. The ninth row becomes EmbedV1_get.
std::string RowName(const testing::TestParamInfo<RowCase>& info) {
    std::string api = info.param.api;
    std::string suffix = api == kEmbedApi ? "Embed" : api == kProxyApi ? "Proxy" : "Security";
    return suffix + "V" + std::to_string(info.param.version) + "_" + info.param.method;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, HandlerTest, testing::ValuesIn(kRows), RowName);

using SecurityHandler = fakes::FakeHostTest;

TEST_F(SecurityHandler, LetsTheJsonLibrarysExceptionPassUnchangedWithTheEarlierSettingsApplied) {
    Json::Value params = ParseJsonOrFail(kChangeSecurity);
    // jsoncpp converts null, numbers and booleans to bool, but throws Json::LogicError for a
    // string.
    params["notify_ip_change"] = "yes";
    fakes::FakeRequest request(params);
    fakes::FakeResponse response;

    EXPECT_THROW(tav::Set_v4(&request, &response), Json::LogicError);
    EXPECT_TRUE(response.Answers().empty());
    // Nothing is rolled back: the time-out from kChangeSecurity was stored before the throw and
    // stays.
    EXPECT_EQ(fakes::SettingsStore::Instance().Value("tavtimeout"), "30");
    // Holds because this suite does not call HandlerTest's ResetAll, which would store a value
    // under this key.
    EXPECT_FALSE(fakes::SettingsStore::Instance().Has("notify_ip_change"));
}

}  // namespace
