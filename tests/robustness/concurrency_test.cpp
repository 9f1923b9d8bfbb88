// Many requests at once, each writer owning one setting: in threads of one
// process calling the loaded module's handlers directly (as the host may),
// and in many apihost processes. Each writer reads its setting back after
// every write, so an update that another writer's request overwrote is
// caught when it happens; afterwards every last write and every event is
// there. Run under ThreadSanitizer as well (the threaded case).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/robustness/loaded_module.h"
#include "tests/robustness/root_files.h"
#include "tests/testing/apihost_program.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace robustness {
namespace {

using test_support::CompactUtf8Json;

const char* const kSecurity = "NIMB.Core.Security.TAV";
const char* const kEmbed = "NIMB.Core.Security.TAV.Embed";
const char* const kProxy = "NIMB.Core.Security.TAV.Proxy";

// One writer: sets one parameter to value(i) in round i and finds it again
// under the same name in the answer of "get".
struct Writer {
    std::string api;
    int version;
    std::string name;
    std::function<Json::Value(int)> value;
};

Json::Value Toggle(bool first, int round) { return Json::Value(round % 2 == 0 ? first : !first); }

Json::Value OneItem(const std::string& text) {
    Json::Value list(Json::arrayValue);
    list.append(text);
    return list;
}

// Every value differs from the one before it and from the default, so each
// round stores a change (and logs an event where the setting logs one).
std::vector<Writer> Writers() {
    return {
        {kSecurity, 4, "skip_ip_checking", [](int i) { return Toggle(true, i); }},
        {kSecurity, 4, "enable_csrf_protection", [](int i) { return Toggle(true, i); }},
        {kSecurity, 4, "restart_clean_session", [](int i) { return Toggle(false, i); }},
        {kSecurity, 4, "csp_header_option", [](int i) { return Toggle(false, i); }},
        {kSecurity, 4, "notify_ip_change", [](int i) { return Toggle(true, i); }},
        {kSecurity, 4, "timeout", [](int i) { return Json::Value(100 + i); }},
        {kEmbed, 1, "enable_block", [](int i) { return Toggle(true, i); }},
        {kEmbed, 1, "whitelist",
         [](int i) { return OneItem("https://w" + std::to_string(i) + ".example.com"); }},
        {kProxy, 1, "proxylist", [](int i) { return OneItem("10." + std::to_string(i % 256) + ".0.0/16"); }},
    };
}

// The settings whose every change logs one event.
const std::map<std::string, std::vector<std::string>> kLoggedBy = {
    {"timeout", {"0x11B01010"}},
    {"skip_ip_checking", {"0x11B01011", "0x11B01012"}},
    {"notify_ip_change", {"0x11B01013", "0x11B01014"}},
};

// Serves one request and gives the answer as apihost prints it:
// {"ok": bool, "data": ...} or {"ok": false, "error": {...}}.
using Client = std::function<Json::Value(const std::string& api, int version, const std::string& method,
                                         const Json::Value& params)>;

Json::Value Envelope(const Served& served) {
    Json::Value answer(Json::objectValue);
    if (served.outcomes != 1) {
        answer["outcomes"] = static_cast<Json::UInt64>(served.outcomes);
        return answer;
    }
    answer["ok"] = served.success;
    if (served.success) {
        if (!served.data.isNull()) answer["data"] = served.data;
    } else {
        answer["error"]["code"] = served.errorCode;
    }
    return answer;
}

struct Outcome {
    int writes = 0;
    int lost = 0;  // a read-back that did not show the value just written
    std::vector<std::string> problems;
};

// Runs every writer in its own thread for rounds rounds, all at once.
std::map<std::string, Outcome> RunWriters(const Client& client, int rounds) {
    std::vector<Writer> writers = Writers();
    std::map<std::string, Outcome> outcomes;
    for (const Writer& writer : writers) outcomes[writer.name];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (const Writer& writer : writers) {
        Outcome* outcome = &outcomes[writer.name];
        threads.emplace_back([&client, &ready, &writers, writer, outcome, rounds] {
            ++ready;
            while (ready.load() < static_cast<int>(writers.size())) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                Json::Value params(Json::objectValue);
                params[writer.name] = writer.value(i);
                Json::Value set = client(writer.api, writer.version, "set", params);
                if (!set["ok"].asBool()) {
                    outcome->problems.push_back("set " + CompactUtf8Json(params) + " answered " +
                                                CompactUtf8Json(set));
                    continue;
                }
                ++outcome->writes;
                Json::Value get = client(writer.api, writer.version, "get", Json::Value(Json::objectValue));
                if (!get["ok"].asBool()) {
                    outcome->problems.push_back("get answered " + CompactUtf8Json(get));
                } else if (CompactUtf8Json(get["data"][writer.name]) != CompactUtf8Json(writer.value(i))) {
                    ++outcome->lost;
                    outcome->problems.push_back("wrote " + CompactUtf8Json(writer.value(i)) + ", read back " +
                                                CompactUtf8Json(get["data"][writer.name]));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return outcomes;
}

// The checks after the writers: nothing lost along the way, every last value
// there, every event logged, every file whole.
void CheckAfterWriters(const Client& client, const test_support::TempRoot& root,
                       const std::map<std::string, Outcome>& outcomes, int rounds) {
    int lost = 0;
    for (const auto& entry : outcomes) {
        SCOPED_TRACE("writer of " + entry.first);
        EXPECT_EQ(entry.second.writes, rounds);
        for (const std::string& problem : entry.second.problems) ADD_FAILURE() << problem;
        lost += entry.second.lost;
    }
    EXPECT_EQ(lost, 0) << "writes lost";
    ::testing::Test::RecordProperty("writes", static_cast<int>(outcomes.size()) * rounds);
    ::testing::Test::RecordProperty("writes_lost", lost);

    for (const Writer& writer : Writers()) {
        Json::Value get = client(writer.api, writer.version, "get", Json::Value(Json::objectValue));
        EXPECT_EQ(CompactUtf8Json(get["data"][writer.name]), CompactUtf8Json(writer.value(rounds - 1)))
            << "the last write of " << writer.name << " is not there";
    }

    SettingsFile settings = ReadSettingsFile(root.Read(kSettingsFile));
    EXPECT_TRUE(settings.valid) << settings.problem;
    for (const std::string& key : settings.keys) {
        EXPECT_EQ(std::count(settings.keys.begin(), settings.keys.end(), key), 1) << key << " stands twice";
    }
    EventLog log = ReadEventLog(root.Read(kEventsFile));
    ASSERT_TRUE(log.valid) << log.problem;
    EXPECT_FALSE(log.tornTail);
    std::map<std::string, int> events;
    for (const Json::Value& event : log.events) ++events[event["id"].asString()];
    for (const auto& logged : kLoggedBy) {
        int count = 0;
        for (const std::string& id : logged.second) count += events[id];
        EXPECT_EQ(count, rounds) << "events of " << logged.first;
    }
    std::vector<std::string> proxies;
    std::string problem;
    EXPECT_TRUE(ReadTextArray(root.Read(kProxiesFile), proxies, problem)) << problem;
    if (root.Exists(kRuleFile)) {
        std::vector<std::string> sources;
        EXPECT_TRUE(ReadRuleSources(root.Read(kRuleFile), sources, problem)) << problem;
    }
    for (const std::string& file : FilesUnder(root.Path())) {
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << "a temporary file is left: " << file;
    }
}

TEST(ConcurrentThreads, HandlersCalledAtOnceInOneProcessLoseNoWrite) {
    test_support::TempRoot root;
    test_support::ScopedRootEnv env(root.Path());
    LoadedModule module;
    Client client = [&module](const std::string& api, int version, const std::string& method,
                              const Json::Value& params) {
        return Envelope(Serve(module.Handler(api, version, method), params));
    };
    const int rounds = 40;
    std::map<std::string, Outcome> outcomes = RunWriters(client, rounds);
    CheckAfterWriters(client, root, outcomes, rounds);
}

TEST(ConcurrentProcesses, ApihostCallsAtOnceLoseNoWrite) {
    test_support::TempRoot root;
    Client client = [&root](const std::string& api, int version, const std::string& method,
                            const Json::Value& params) {
        test_support::ProgramRun run =
            test_support::CallApi(root.Path(), api, version, method, CompactUtf8Json(params));
        Json::Value answer = run.Answer();
        if (run.exitCode != 0 && run.exitCode != 1) answer["exit"] = run.exitCode;
        return answer;
    };
    const int rounds = 12;
    std::map<std::string, Outcome> outcomes = RunWriters(client, rounds);
    CheckAfterWriters(client, root, outcomes, rounds);
}

}  // namespace
}  // namespace robustness
