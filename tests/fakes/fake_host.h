// The in-memory host as a whole: one reset for every fake at once, so that
// every test starts from, and leaves behind, the same empty host.
#pragma once

namespace fakes {

// Forgets every recorded call and everything armed, and empties every store:
// the settings, the event log, the CSP rules and the engine's list and
// validator texts.
void ResetHost();

}  // namespace fakes
