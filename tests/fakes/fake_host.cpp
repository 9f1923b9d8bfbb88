/*
 * Empties the recorder and then each store in turn, so that no call, armed failure or stored value
 * reaches the next test.
 */
#include "tests/fakes/fake_host.h"

#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/recorder.h"

namespace fakes {

void ResetHost() {
    Host().Reset();
    SettingsStore::Instance().Clear();
    ClearEvents();
    CspRuleStore::Instance().Clear();
    EngineStore::Instance().Clear();
}

}  // namespace fakes
