// Exception safety when memory runs out: each request is run with its k-th
// allocation (the module's, jsoncpp's and the fakes') throwing std::bad_alloc,
// for k = 1, 2, ... until the request allocates less than k times. The
// bad_alloc must reach the caller with no answer set, nothing the request
// built may stay alive (the sanitizer build also checks for leaks), and the
// next request on a fresh response must work. An iostream swallows a failed
// allocation and only marks itself bad; where that happens outside the
// module (jsoncpp's writer inside a fake) the request must answer and store
// exactly what it does without the failure, or the swallowed failure has
// turned into a wrong result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/recorder.h"
#include "tests/robustness/failing_allocator.h"
#include "tests/robustness/scenarios.h"

namespace robustness {
namespace {

class AllocationFailure : public ::testing::TestWithParam<Scenario> {};

TEST_P(AllocationFailure, EveryAllocationThatFailsReachesTheCallerWithNoAnswerSet) {
    const Scenario& scenario = GetParam();
    PrepareHost(scenario);
    std::unique_ptr<fakes::FakeRequest> cleanRequest = MakeRequest(scenario);
    fakes::FakeResponse cleanResponse;
    scenario.handler(cleanRequest.get(), &cleanResponse);
    ASSERT_EQ(cleanResponse.Outcomes(), 1u);
    const std::vector<std::string> cleanAnswers = cleanResponse.AnswerTexts();
    const HostState cleanState = CaptureHostState();

    size_t faults = 0;
    size_t absorbed = 0;
    for (size_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " throws");
        PrepareHost(scenario);
        std::unique_ptr<fakes::FakeRequest> request = MakeRequest(scenario);
        fakes::FakeResponse response;
        bool caught = false;
        bool hit = false;
        {
            FailingAllocations failing(k);
            try {
                scenario.handler(request.get(), &response);
            } catch (const std::bad_alloc&) {
                caught = true;
            } catch (const std::exception& other) {
                failing.Disarm();
                ADD_FAILURE() << "a different exception reached the caller: " << typeid(other).name() << ": "
                              << other.what();
            } catch (...) {
                failing.Disarm();
                ADD_FAILURE() << "an exception of unknown type reached the caller";
            }
            hit = failing.Hit();
        }
        if (!hit) {
            // The request made fewer than k allocations: it ran as the clean run did.
            EXPECT_FALSE(caught);
            EXPECT_EQ(response.AnswerTexts(), cleanAnswers);
            break;
        }
        ++faults;
        if (!caught) {
            ++absorbed;
            EXPECT_EQ(response.AnswerTexts(), cleanAnswers)
                << "a failed allocation was swallowed and changed the answer";
            EXPECT_TRUE(CaptureHostState() == cleanState)
                << "a failed allocation was swallowed and changed what is stored:\n"
                << Describe(CaptureHostState()) << "\nexpected:\n"
                << Describe(cleanState);
        } else {
            EXPECT_EQ(response.Outcomes(), 0u) << "an answer was set although the request threw";
        }
        EXPECT_EQ(fakes::EngineStore::Instance().LiveStates(), 0);
        EXPECT_EQ(fakes::EngineStore::Instance().LiveSettings(), 0);
        EXPECT_EQ(fakes::CspRuleStore::Instance().Live(), 0);

        std::unique_ptr<fakes::FakeRequest> again = MakeRequest(scenario);
        fakes::FakeResponse fresh;
        ASSERT_NO_THROW(scenario.handler(again.get(), &fresh));
        EXPECT_EQ(fresh.Outcomes(), 1u);
        EXPECT_EQ(fresh.IsSuccess(), cleanResponse.IsSuccess());
        EXPECT_EQ(fresh.ErrorCode(), cleanResponse.ErrorCode());
    }
    EXPECT_GT(faults, 0u) << "the request allocated nothing, so nothing was tested";
    ::testing::Test::RecordProperty("allocation_faults", static_cast<int>(faults));
    ::testing::Test::RecordProperty("absorbed_outside_the_module", static_cast<int>(absorbed));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, AllocationFailure, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace robustness
