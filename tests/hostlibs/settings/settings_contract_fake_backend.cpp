// The contract backend on the in-memory fakes: a cleared store for each test,
// failures armed through the recorder.
#include <memory>

#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/recorder.h"
#include "tests/hostlibs/settings/settings_contract_backend.h"

namespace settings_contract {
namespace {

class FakeBackend : public Backend {
public:
    FakeBackend() { fakes::ResetHost(); }
    ~FakeBackend() override { fakes::ResetHost(); }

    std::vector<Event> Events() const override {
        std::vector<Event> events;
        for (const fakes::LoggedEvent& logged : fakes::Events()) {
            events.push_back({logged.type, logged.level, logged.id, logged.args});
        }
        return events;
    }

    void MakeWritesFail() override {
        fakes::Host().FailOn("PLIXINFOSetKeyValue");
        fakes::Host().FailOn("PLIXConfSetTAVTimeout");
    }

    void MakeEventLogFail() override { fakes::Host().FailOn("NIMBLogSet1"); }
};

}  // namespace

std::unique_ptr<Backend> Backend::Make() { return std::make_unique<FakeBackend>(); }

}  // namespace settings_contract
