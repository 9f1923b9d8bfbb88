// libFuzzer target: arbitrary bytes as the parameter object of any row's
// request, served by the module's handlers against the in-memory host.
//
// Input: byte 0 picks the row (modulo 12), byte 1 picks the stored state and
// the host services that fail (bits below), the rest is parsed as the JSON
// parameter object; inputs that are not a JSON object are skipped.
//
// Every request must end with exactly one answer, or with an exception the
// host catches of an allowed kind: only Json::LogicError from "set" of
// version 4 with a "notify_ip_change" that is not convertible to a boolean.
// Error 117 only when a service was made to fail; a refused request (3800)
// must have changed nothing; the restart is asked for only by the two APIs
// that can need it, on success; nothing the request built stays alive.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/table/handlers.h"
#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_webapi.h"
#include "tests/fakes/recorder.h"

namespace {

namespace tav = NIMB::Core::Security::TAV;

struct Row {
    const char* name;
    APIHandler handler;
    bool isSet;
    bool mayRestart;
};

const Row kRows[] = {
    {"Get", &tav::Get, false, false},
    {"Get_v2", &tav::Get_v2, false, false},
    {"Get_v3", &tav::Get_v3, false, false},
    {"Get_v4", &tav::Get_v4, false, false},
    {"Set", &tav::Set, true, false},
    {"Set_v2", &tav::Set_v2, true, false},
    {"Set_v3", &tav::Set_v3, true, false},
    {"Set_v4", &tav::Set_v4, true, false},
    {"GetEmbed", &tav::GetEmbed, false, false},
    {"SetEmbed", &tav::SetEmbed, true, true},
    {"GetProxy", &tav::GetProxy, false, false},
    {"SetProxy", &tav::SetProxy, true, true},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
constexpr size_t kSetV4 = 7;

// Byte 1: the stored state and the failing services.
enum StateBits : uint8_t {
    kBlockingOn = 1 << 0,
    kStoredWhitelist = 1 << 1,
    kStoredProxies = 1 << 2,
    kSecurityChanged = 1 << 3,
    kWriteFails = 1 << 4,
    kRuleSaveFails = 1 << 5,
    kEngineSaveFails = 1 << 6,
    kEventLogFails = 1 << 7,
};
constexpr uint8_t kFailureBits = kWriteFails | kRuleSaveFails | kEngineSaveFails | kEventLogFails;

[[noreturn]] void Fail(const Row& row, const std::string& why) {
    std::fprintf(stderr, "fuzz check failed for %s: %s\n", row.name, why.c_str());
    std::abort();
}

void Seed(uint8_t state) {
    fakes::ResetHost();
    fakes::CspRuleStore::Instance().Refuse("bad source");
    fakes::SettingsStore& settings = fakes::SettingsStore::Instance();
    if (state & kBlockingOn) {
        settings.Put("check_frame_options", "yes");
        Json::Value rule;
        rule["rule"]["frame-ancestors"].append("https://a.example.com");
        fakes::CspRuleStore::Instance().Put("IframeWhitelist", rule);
    }
    if (state & kStoredWhitelist) {
        settings.Put("frame_options_built_in_allow_url", "https://b.example.com,,https://a.example.com,");
    }
    if (state & kStoredProxies) fakes::EngineStore::Instance().Seed({"192.168.1.0/24", "10.0.0.0/8"});
    if (state & kSecurityChanged) {
        settings.Put("tavtimeout", "30");
        settings.Put("skip_checksrcip", "yes");
        settings.Put("enable_nimb_token", "yes");
        settings.Put("restart_clean_session", "no");
        settings.Put("csp_header_option", "no");
        settings.Put("notify_ip_change", "yes");
    }
    if (state & kWriteFails) {
        fakes::Host().FailOn("PLIXINFOSetKeyValue");
        fakes::Host().FailOn("PLIXConfSetTAVTimeout");
    }
    if (state & kRuleSaveFails) fakes::Host().FailOn("CspRule::Save");
    if (state & kEngineSaveFails) fakes::Host().FailOn("TAV::Save");
    if (state & kEventLogFails) fakes::Host().FailOn("NIMBLogSet1");
}

// What the fakes store, as one comparable value.
struct Stored {
    std::map<std::string, std::string> settings;
    size_t events;
    std::vector<std::string> proxies;
    Json::Value rule;
    bool operator==(const Stored& other) const {
        return settings == other.settings && events == other.events && proxies == other.proxies &&
               rule == other.rule;
    }
};

Stored Capture() {
    return {fakes::SettingsStore::Instance().All(), fakes::Events().size(),
            fakes::EngineStore::Instance().Stored(),
            fakes::CspRuleStore::Instance().Content("IframeWhitelist")};
}

// The calls that change what the host stores.
size_t Writes() {
    size_t writes = 0;
    for (const char* name : {"PLIXINFOSetKeyValue", "PLIXConfSetTAVTimeout", "NIMBLogSet1", "CspRule::Save",
                             "CspRule::Delete", "TAV::SetTrustProxyList", "TAV::Save"}) {
        writes += fakes::Host().Count(name);
    }
    return writes;
}

bool ParseObject(const uint8_t* data, size_t size, Json::Value& params) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(data);
    try {
        if (!reader->parse(begin, begin + size, &params, &errors)) return false;
    } catch (const Json::RuntimeError&) {
        return false;  // nested past the reader's limit: not a request a host would pass on
    }
    return params.isObject();
}

// Whether asBool of the value throws: a text, an array or an object.
bool NotConvertibleToBool(const Json::Value& value) {
    return value.isString() || value.isArray() || value.isObject();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t rowIndex = data[0] % kRowCount;
    const Row& row = kRows[rowIndex];
    const uint8_t state = data[1];
    Json::Value params;
    if (!ParseObject(data + 2, size - 2, params)) return 0;

    Seed(state);
    const Stored before = Capture();
    fakes::FakeRequest request(params);
    fakes::FakeResponse response;
    bool threw = false;
    try {
        row.handler(&request, &response);
    } catch (const Json::LogicError& error) {
        threw = true;
        bool allowed = rowIndex == kSetV4 && params.isMember("notify_ip_change") &&
                       NotConvertibleToBool(params["notify_ip_change"]);
        if (!allowed) Fail(row, std::string("Json::LogicError escaped: ") + error.what());
    }
    // Any other exception ends the run here, with libFuzzer's report.

    const Stored after = Capture();
    if (threw) {
        if (response.Outcomes() != 0) Fail(row, "an answer was set and an exception escaped");
    } else if (response.Outcomes() != 1) {
        Fail(row, std::to_string(response.Outcomes()) + " answers");
    }
    if (fakes::EngineStore::Instance().LiveStates() != 0 ||
        fakes::EngineStore::Instance().LiveSettings() != 0) {
        Fail(row, "an engine object outlived the request");
    }
    if (fakes::CspRuleStore::Instance().Live() != 0) Fail(row, "a rule store object outlived the request");
    if (!row.isSet && (!response.IsSuccess() || Writes() != 0 || !(after == before))) {
        Fail(row, "a get did not answer success or changed the host");
    }
    const int code = response.ErrorCode();
    if (code != 0 && code != 3800 && code != 117) Fail(row, "error code " + std::to_string(code));
    if (code == 117 && (state & kFailureBits) == 0) Fail(row, "error 117 while every service works");
    if (code == 3800 && (Writes() != 0 || !(after == before)))
        Fail(row, "a refused request changed the host");
    if (response.RestartCalls() > 1) Fail(row, "the restart was asked more than once");
    if (response.RestartCalls() == 1 && (!row.mayRestart || !response.IsSuccess())) {
        Fail(row, "a restart asked by a row that must not, or with an error");
    }
    if (row.mayRestart && response.IsSuccess() && response.RestartCalls() != 1) {
        Fail(row, "a success without the restart flag");
    }
    return 0;
}
