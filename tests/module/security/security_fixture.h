// What the TAVSecurity tests share: a fixture that starts every test with an
// empty in-memory host, runs "get" and "set" on it, and picks out of the
// recorded calls the ones a test is about.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "module/security/tav_security.h"
#include "tests/fakes/fake_event_log.h"
#include "tests/fakes/fake_host_fixture.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_webapi.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace fakes {
// Readable failure messages for lists of calls.
inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.name << "(";
    for (size_t i = 0; i < call.args.size(); ++i) *out << (i == 0 ? "" : ", ") << '"' << call.args[i] << '"';
    *out << ")";
}
}  // namespace fakes

namespace security_test {

using NIMB::Core::Security::TAV::TAVSecurity;
using Calls = std::vector<fakes::Call>;
using Settings = std::map<std::string, std::string>;
using test_support::CompactJson;
using test_support::ParseJsonOrFail;

// The calls that the fakes record, spelled as they are recorded.
inline fakes::Call Write(const std::string& key, const std::string& value) {
    return {"PLIXINFOSetKeyValue", {key, value}};
}
inline fakes::Call ApplyTimeout(int timeout) { return {"PLIXConfSetTAVTimeout", {std::to_string(timeout)}}; }
inline fakes::Call Log(const std::string& id, const std::string& first = "", const std::string& second = "") {
    return {"NIMBLogSet1", {"2", "1", id, first, second, "", ""}};
}
inline fakes::Call ReadInt(const std::string& key, int defaultValue) {
    return {"NimbConf::InfoInt", {key, std::to_string(defaultValue)}};
}
inline fakes::Call ReadFlag(const std::string& key, bool defaultValue) {
    return {"NimbConf::InfoCheckValue", {key, "yes", defaultValue ? "true" : "false"}};
}
inline fakes::Call ReadIntParam(const std::string& name) {
    return {"APIRequest::GetAndCheckInt", {name, "1", "validator"}};
}
inline fakes::Call ReadBoolParam(const std::string& name) {
    return {"APIRequest::GetAndCheckBool", {name, "1", "no validator"}};
}
inline fakes::Call HasParamCall(const std::string& name) { return {"APIRequest::HasParam", {name}}; }
inline fakes::Call GetParamCall(const std::string& name) {
    return {"APIRequest::GetParam", {name, "null\n"}};
}
inline fakes::Call Success() { return {"APIResponse::SetSuccess", {}}; }
inline fakes::Call Error(int code) { return {"APIResponse::SetError", {std::to_string(code)}}; }

// The reads of the parameters, in the order the class makes them.
inline Calls ParameterReads() {
    return {ReadIntParam("timeout"), ReadBoolParam("skip_ip_checking"),
            ReadBoolParam("enable_csrf_protection"), ReadBoolParam("csp_header_option"),
            ReadBoolParam("restart_clean_session")};
}

class SecurityTest : public fakes::FakeHostTest {
protected:
    static void Seed(const Settings& settings) {
        for (const auto& setting : settings)
            fakes::SettingsStore::Instance().Put(setting.first, setting.second);
    }
    static Settings Stored() { return fakes::SettingsStore::Instance().All(); }

    // Starts the record afresh, keeping the stored settings.
    static void ForgetCalls() { fakes::Host().Reset(); }

    static void RunGet(int version, fakes::FakeResponse& response) {
        fakes::FakeRequest request;
        TAVSecurity security(&request, &response);
        security.Get(version);
    }
    static void RunSet(int version, fakes::FakeRequest& request, fakes::FakeResponse& response) {
        TAVSecurity security(&request, &response);
        security.Set(version);
    }
    static void RunSet(int version, const std::string& params, fakes::FakeResponse& response) {
        fakes::FakeRequest request(ParseJsonOrFail(params));
        RunSet(version, request, response);
    }

    // The calls that change something outside: writes, time-outs, events.
    static Calls Changes() { return Only({"PLIXINFOSetKeyValue", "PLIXConfSetTAVTimeout", "NIMBLogSet1"}); }
    // Everything after the parameters were read: the reads and writes of the
    // settings, the notification parameter, and the answer.
    static Calls StepsAfterParsing() {
        return Only({"NimbConf::InfoInt", "NimbConf::InfoCheckValue", "NimbConf::Info", "PLIXINFOSetKeyValue",
                     "PLIXConfSetTAVTimeout", "NIMBLogSet1", "APIRequest::HasParam", "APIRequest::GetParam",
                     "APIResponse::SetSuccess", "APIResponse::SetError", "APIResponse::SetHttpdRestart"});
    }
    static Calls Only(const std::set<std::string>& names) {
        Calls picked;
        for (const fakes::Call& call : fakes::Host().Calls()) {
            if (names.count(call.name) != 0) picked.push_back(call);
        }
        return picked;
    }
    static Calls ParameterReadsMade() {
        return Only({"APIRequest::GetAndCheckInt", "APIRequest::GetAndCheckBool",
                     "APIRequest::GetAndCheckArray", "APIRequest::HasParam", "APIRequest::GetParam"});
    }
};

}  // namespace security_test
