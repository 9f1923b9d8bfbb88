/*
 * Builds a fixed table of requests, each with the handler to call, its parameters, and a function
 * that fills the in-memory fakes. The fakes are process-wide, so the steps go in order:
 * PrepareHost clears and seeds them, MakeRequest builds the request, the caller runs the handler,
 * and CaptureHostState copies out what the fakes hold. Two captures can be compared with ==, and
 * Describe turns one into text for a failure message.
 */
#include "tests/robustness/scenarios.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "module/table/handlers.h"
#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace robustness {
using test_support::CompactJson;
using test_support::ParseJsonOrThrow;

namespace {

namespace tav = NIMB::Core::Security::TAV;

void Put(const std::map<std::string, std::string>& values) {
    for (const auto& entry : values) fakes::SettingsStore::Instance().Put(entry.first, entry.second);
}

// Every security setting stored, each the opposite of what the "set"
// scenarios ask for, so that every step of "set" has a change to apply.
void SeedSecurity() {
    // The request below asks for a time-out of 30 against the 15 stored here, and for true where
    // "no" is stored. If a value here came to match the request, that step would have nothing to
    // change.
    Put({{"tavtimeout", "15"},
         {"skip_checksrcip", "no"},
         {"enable_nimb_token", "no"},
         {"restart_clean_session", "yes"},
         {"csp_header_option", "yes"},
         {"notify_ip_change", "no"}});
}

// Stored values that every reset of the "reset" scenario changes.
void SeedSecurityForResets() {
    // The reset scenario sends a time-out of 65535 and false for notify_ip_change, against 30 and
    // "yes" here, and null for the other four.
    Put({{"tavtimeout", "30"},
         {"skip_checksrcip", "yes"},
         {"enable_nimb_token", "yes"},
         {"restart_clean_session", "no"},
         {"csp_header_option", "no"},
         {"notify_ip_change", "yes"}});
}

// The request uses other names than the store for some settings: timeout goes with tavtimeout, and
// skip_ip_checking with skip_checksrcip.
const char* const kChangeEverySecuritySetting =
    R"({"timeout": 30, "skip_ip_checking": true, "enable_csrf_protection": true,
        "restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})";

// Blocking off with a stored, non-canonical whitelist that the switch-on
// step splits and validates entry by entry.
// The rule store refuses one entry of the new whitelist, so "set" reports
// "has_csp_fail".
void RefuseOneSource() { fakes::CspRuleStore::Instance().Refuse("HTTPS://A.EXAMPLE.COM"); }

void SeedEmbedOff() {
    RefuseOneSource();
    Put({{"check_frame_options", "no"},
         {"frame_options_built_in_allow_url",
          "https://old.example.com,,https://b.example.com,https://old.example.com"}});
}

// The setting and the rule hold the same two sources, so the scenarios start from a state in which
// both agree and blocking is on.
void SeedEmbedOn() {
    RefuseOneSource();
    Put({{"check_frame_options", "yes"},
         {"frame_options_built_in_allow_url", "https://b.example.com,https://old.example.com"}});
    fakes::CspRuleStore::Instance().Put(
        "IframeWhitelist",
        ParseJsonOrThrow(
            R"({"rule": {"frame-ancestors": ["https://b.example.com", "https://old.example.com"]}})"));
}

// Out of order on purpose, with a wildcard, one exact repeat, and an upper-case spelling of the
// same address. That last entry must stay letter for letter what RefuseOneSource names, or the
// refusal no longer hits this list.
const char* const kNewWhitelist =
    R"(["https://z.example.com", "https://a.example.com", "*.example.org",
        "https://a.example.com", "HTTPS://A.EXAMPLE.COM"])";

// The seeded order is not sorted, so a change of order shows in the captured proxies.
void SeedProxies() { fakes::EngineStore::Instance().Seed({"192.168.1.0/24", "10.0.0.0/8", "fd00::/8"}); }

// The fields of each entry follow the order in Scenario: name, handler, params, seed, prepare. A
// nullptr at the end leaves prepare empty, and MakeRequest then skips it.
std::vector<Scenario> BuildScenarios() {
    // Parameters are parsed while the table is built, so a malformed text throws on the first call
    // of Scenarios() and not in the scenario that uses it.
    auto params = [](const std::string& text) { return ParseJsonOrThrow(text); };
    auto none = [] {};
    const std::string changeAll = kChangeEverySecuritySetting;
    const std::string newWhitelist = kNewWhitelist;
    return {
        {"SecurityGetV1", &tav::Get, params("{}"), SeedSecurity, nullptr},
        {"SecurityGetV2", &tav::Get_v2, params("{}"), SeedSecurity, nullptr},
        {"SecurityGetV3", &tav::Get_v3, params("{}"), SeedSecurity, nullptr},
        {"SecurityGetV4", &tav::Get_v4, params("{}"), SeedSecurity, nullptr},
        {"SecurityGetV4NothingStored", &tav::Get_v4, params("{}"), none, nullptr},
        {"SecuritySetV1ChangesEverySetting", &tav::Set, params(changeAll), SeedSecurity, nullptr},
        {"SecuritySetV2ChangesEverySetting", &tav::Set_v2, params(changeAll), SeedSecurity, nullptr},
        {"SecuritySetV3ChangesEverySetting", &tav::Set_v3, params(changeAll), SeedSecurity, nullptr},
        {"SecuritySetV4ChangesEverySetting", &tav::Set_v4, params(changeAll), SeedSecurity, nullptr},
        {"SecuritySetV4ResetsEveryBoolean", &tav::Set_v4,
         params(R"({"timeout": 65535, "skip_ip_checking": null, "enable_csrf_protection": null,
                    "restart_clean_session": null, "csp_header_option": null,
                    "notify_ip_change": false})"),
         SeedSecurityForResets, nullptr},
        {"SecuritySetV4RefusesAnInvalidBoolean", &tav::Set_v4,
         params(R"({"timeout": 30, "skip_ip_checking": true, "restart_clean_session": "yes"})"), SeedSecurity,
         nullptr},
        {"SecuritySetV4WithAFailingEventLog", &tav::Set_v4, params(changeAll),
         [] {
             // The stores are filled first and the failure armed last, so it is meant for the
             // request and not for the seeding.
             SeedSecurity();
             fakes::Host().FailOn("NIMBLogSet1");
         },
         nullptr},
        {"SecuritySetV4WithAFailingWrite", &tav::Set_v4, params(changeAll),
         [] {
             SeedSecurity();
             fakes::Host().FailOn("PLIXINFOSetKeyValue");
         },
         nullptr},
        {"EmbedGet", &tav::GetEmbed, params("{}"), SeedEmbedOn, nullptr},
        {"EmbedSetSwitchesOnWithStoredAndChangedWhitelist", &tav::SetEmbed,
         params(R"({"enable_block": true, "whitelist": )" + newWhitelist + "}"), SeedEmbedOff, nullptr},
        {"EmbedSetSwitchesOffWithChangedWhitelist", &tav::SetEmbed,
         params(R"({"enable_block": false, "whitelist": )" + newWhitelist + "}"), SeedEmbedOn, nullptr},
        {"EmbedSetResetsBoth", &tav::SetEmbed, params(R"({"enable_block": null, "whitelist": null})"),
         SeedEmbedOn, nullptr},
        {"EmbedSetWithAFailingRuleSave", &tav::SetEmbed,
         params(R"({"enable_block": true, "whitelist": )" + newWhitelist + "}"),
         [] {
             SeedEmbedOff();
             fakes::Host().FailOn("CspRule::Save");
         },
         nullptr},
        {"EmbedSetWithAFailingWhitelistWrite", &tav::SetEmbed,
         params(R"({"whitelist": )" + newWhitelist + "}"),
         [] {
             // This request carries no enable_block, so blocking stays as seeded and the whitelist
             // is the only setting it asks to change.
             SeedEmbedOn();
             fakes::Host().FailOn("PLIXINFOSetKeyValue");
         },
         nullptr},
        {"ProxyGet", &tav::GetProxy, params("{}"), SeedProxies, nullptr},
        {"ProxySetChangedList", &tav::SetProxy,
         params(R"({"proxylist": ["192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24",
                                  "fd00::/8", "172.16.0.0/12"]})"),
         SeedProxies, nullptr},
        {"ProxySetReset", &tav::SetProxy, params(R"({"proxylist": null})"), SeedProxies, nullptr},
        {"ProxySetRefusedItems", &tav::SetProxy,
         params(R"({"proxylist": ["10.0.0.0/8", "not an address", "192.168.1.0/24", "x y"]})"), SeedProxies,
         [](fakes::FakeRequest& request) { request.SkipValidation("proxylist"); }},
        {"ProxySetWithAFailingSave", &tav::SetProxy,
         params(R"({"proxylist": ["172.16.0.0/12", "10.0.0.0/8"]})"),
         [] {
             SeedProxies();
             fakes::Host().FailOn("TAV::Save");
         },
         nullptr},
    };
}

}  // namespace

// The table is built once, on first use, and lives until the program ends, so references to its
// scenarios stay valid. Building it on demand also avoids depending on the order in which static
// objects of different sources are set up.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = BuildScenarios();
    return scenarios;
}

void PrepareHost(const Scenario& scenario) {
    // Clearing has to come before seeding: the other way round it would wipe the seed, and without
    // it the state of the previous scenario would leak into this one.
    fakes::ResetHost();
    if (scenario.seed) scenario.seed();
}

std::unique_ptr<fakes::FakeRequest> MakeRequest(const Scenario& scenario) {
    auto request = std::make_unique<fakes::FakeRequest>(scenario.params);
    if (scenario.prepare) scenario.prepare(*request);
    return request;
}

HostState CaptureHostState() {
    HostState state;
    state.settings = fakes::SettingsStore::Instance().All();
    for (const fakes::LoggedEvent& event : fakes::Events()) {
        char id[16];
        // Ten characters and the terminator fit in the 16 bytes. The cast gives %X the unsigned
        // argument it requires.
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(event.id));
        std::string line = id;
        // Each argument adds a space even when it is empty, so the arguments 15, 30 and two empty
        // ones end the line with two spaces, and their number stays visible in a comparison.
        for (const std::string& arg : event.args) line += " " + arg;
        state.events.push_back(line);
    }
    state.proxies = fakes::EngineStore::Instance().Stored();
    state.rule = CompactJson(fakes::CspRuleStore::Instance().Content("IframeWhitelist"));
    return state;
}

std::string Describe(const HostState& state) {
    std::ostringstream out;
    out << "settings:";
    for (const auto& entry : state.settings) out << " " << entry.first << "=" << entry.second;
    out << "\nevents:";
    // The brackets make the trailing spaces of empty arguments visible.
    for (const std::string& event : state.events) out << " [" << event << "]";
    out << "\nproxies:";
    for (const std::string& proxy : state.proxies) out << " " << proxy;
    out << "\nrule: " << state.rule;
    return out.str();
}

}  // namespace robustness
