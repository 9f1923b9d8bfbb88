// Requests that walk the long paths of every row of the method table, on
// the in-memory fakes: each names its handler, the state the fakes start
// from and the parameters sent. The fault-injection tests replay them with
// one outside call or one allocation failing at a time.
#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostapi/api_table.h"
#include "tests/fakes/fake_webapi.h"

namespace robustness {

struct Scenario {
    std::string name;  // usable as a test name: letters, digits and '_'
    APIHandler handler;
    Json::Value params;
    // Fills the fakes after they were cleared: stored settings, lists, and
    // failures the scenario arms.
    std::function<void()> seed;
    // Adjusts the request before the call (e.g. skips the host's validator).
    std::function<void(fakes::FakeRequest&)> prepare;
};

// Test parameters print as their names.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// All twelve rows, each with at least one scenario, and the failure paths.
const std::vector<Scenario>& Scenarios();

// Clears every fake and applies the scenario's seed.
void PrepareHost(const Scenario& scenario);

// Builds the scenario's request.
std::unique_ptr<fakes::FakeRequest> MakeRequest(const Scenario& scenario);

// What the fakes store, to compare before and after a request.
struct HostState {
    std::map<std::string, std::string> settings;
    std::vector<std::string> events;  // "0x11B01010 15 30  " per event
    std::vector<std::string> proxies;
    std::string rule;  // the whitelist rule as compact JSON, "null" when none is stored
    bool operator==(const HostState& other) const {
        return settings == other.settings && events == other.events && proxies == other.proxies &&
               rule == other.rule;
    }
};
HostState CaptureHostState();
std::string Describe(const HostState& state);

}  // namespace robustness
