// Exception safety of every handler: each request is run once to learn its
// outside calls, then again once per call with that call throwing. The fault
// must reach the caller unchanged, no answer may be set, nothing the request
// built may stay alive, and the next request on a fresh response must work.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/recorder.h"
#include "tests/robustness/scenarios.h"

namespace robustness {
namespace {

// The stored state a request leaves, without the event log: a request
// rerun after a fault may log less, because part of its change was applied.
struct Stored {
    std::map<std::string, std::string> settings;
    std::vector<std::string> proxies;
    std::string rule;
    bool operator==(const Stored& other) const {
        return settings == other.settings && proxies == other.proxies && rule == other.rule;
    }
};

Stored CaptureStored() {
    HostState state = CaptureHostState();
    return {state.settings, state.proxies, state.rule};
}

// A run of the scenario without faults: what it called and answered.
struct CleanRun {
    std::vector<fakes::Call> calls;
    std::vector<std::string> answers;
    HostState before;
    HostState after;
    size_t outcomes = 0;
    bool success = false;
    int errorCode = 0;
};

CleanRun RunClean(const Scenario& scenario) {
    PrepareHost(scenario);
    CleanRun run;
    run.before = CaptureHostState();
    std::unique_ptr<fakes::FakeRequest> request = MakeRequest(scenario);
    fakes::FakeResponse response;
    scenario.handler(request.get(), &response);
    run.calls = fakes::Host().Calls();
    run.answers = response.AnswerTexts();
    run.after = CaptureHostState();
    run.outcomes = response.Outcomes();
    run.success = response.IsSuccess();
    run.errorCode = response.ErrorCode();
    return run;
}

// The answers the clean run had given before its index-th call (1-based).
std::vector<std::string> AnswersBeforeCall(const CleanRun& run, size_t index) {
    size_t responseCalls = 0;
    for (size_t i = 0; i + 1 < index; ++i) {
        if (run.calls[i].name.rfind("APIResponse::", 0) == 0) ++responseCalls;
    }
    return std::vector<std::string>(run.answers.begin(), run.answers.begin() + responseCalls);
}

std::string Text(const fakes::Call& call) {
    std::string text = call.name + "(";
    for (size_t i = 0; i < call.args.size(); ++i) text += (i ? ", " : "") + call.args[i];
    return text + ")";
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, EveryOutsideCallThatThrowsReachesTheCallerWithNoAnswerSet) {
    const Scenario& scenario = GetParam();
    const CleanRun clean = RunClean(scenario);
    ASSERT_EQ(clean.outcomes, 1u) << "the scenario itself must end with one answer";
    ASSERT_FALSE(clean.calls.empty());
    if (clean.errorCode == 3800) {
        EXPECT_TRUE(clean.after == clean.before) << "a refused request changed the host; before:\n"
                                                 << Describe(clean.before) << "\nafter:\n"
                                                 << Describe(clean.after);
    }

    ::testing::Test::RecordProperty("faults_injected", static_cast<int>(clean.calls.size()));
    for (size_t k = 1; k <= clean.calls.size(); ++k) {
        const fakes::Call& faulty = clean.calls[k - 1];
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(clean.calls.size()) +
                     " throws: " + Text(faulty));
        PrepareHost(scenario);
        std::unique_ptr<fakes::FakeRequest> request = MakeRequest(scenario);
        fakes::FakeResponse response;
        fakes::Host().ThrowAtCall(k);

        bool caught = false;
        try {
            scenario.handler(request.get(), &response);
        } catch (const fakes::InjectedFault& fault) {
            caught = true;
            EXPECT_EQ(std::string(fault.what()), "injected fault in " + faulty.name);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "a different exception reached the caller: " << typeid(other).name() << ": "
                          << other.what();
        } catch (...) {
            ADD_FAILURE() << "an exception of unknown type reached the caller";
        }
        fakes::Host().ThrowAtCall(0);

        if (faulty.name.find("::~") != std::string::npos) {
            // The fakes never raise a fault armed on a destructor.
            EXPECT_FALSE(caught);
            continue;
        }
        EXPECT_TRUE(caught) << "the fault did not reach the caller";
        std::vector<fakes::Call> calls = fakes::Host().Calls();
        ASSERT_GE(calls.size(), k);
        EXPECT_EQ(std::vector<fakes::Call>(calls.begin(), calls.begin() + k),
                  std::vector<fakes::Call>(clean.calls.begin(), clean.calls.begin() + k))
            << "the request made other calls than its clean run before the fault";
        for (size_t i = k; i < calls.size(); ++i) {
            EXPECT_NE(calls[i].name.find("::~"), std::string::npos)
                << "the request went on working after the fault: " << Text(calls[i]);
        }
        EXPECT_EQ(response.Outcomes(), 0u) << "an answer was set although the request threw";
        EXPECT_EQ(response.AnswerTexts(), AnswersBeforeCall(clean, k));
        EXPECT_EQ(fakes::EngineStore::Instance().LiveStates(), 0) << "an engine state outlived the request";
        EXPECT_EQ(fakes::EngineStore::Instance().LiveSettings(), 0)
            << "an engine settings object outlived the request";
        EXPECT_EQ(fakes::CspRuleStore::Instance().Live(), 0) << "a rule store object outlived the request";

        // The next request, on a fresh response and the state the fault left.
        std::unique_ptr<fakes::FakeRequest> again = MakeRequest(scenario);
        fakes::FakeResponse fresh;
        ASSERT_NO_THROW(scenario.handler(again.get(), &fresh));
        EXPECT_EQ(fresh.Outcomes(), 1u);
        EXPECT_EQ(fresh.IsSuccess(), clean.success);
        EXPECT_EQ(fresh.ErrorCode(), clean.errorCode);
        if (clean.success) {
            Stored expected{clean.after.settings, clean.after.proxies, clean.after.rule};
            EXPECT_TRUE(CaptureStored() == expected)
                << "after the rerun:\n"
                << Describe(CaptureHostState()) << "\nexpected, as after a clean run:\n"
                << Describe(clean.after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, FaultInjection, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace robustness
