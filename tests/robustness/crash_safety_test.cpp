// Crash safety of the stand-in host's files: hundreds of apihost writers of
// the settings, the whitelist and the proxy list, on one root, killed with
// SIGKILL at random moments while a reader keeps reading. Every file must
// parse at every moment and at the end, each setting must hold its old or
// one of its new values, no other line of the settings file may change, and
// no temporary file may sit where a reader would take it for data.
//
// The event log is append-only: a writer killed inside its one write could
// leave the last line without its newline. That torn last line is the only
// tear accepted; every complete line must be an event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/robustness/root_files.h"
#include "tests/testing/apihost_program.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace robustness {
namespace {

// Lines that no writer of the module touches: they must survive every crash
// byte for byte.
const char* const kForeignLines = "# appliance settings\nsite_name=\"lab \\\"7\\\"\"\n";

std::vector<std::string> Sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
    return text;
}

std::string JsonArray(const std::vector<std::string>& list) {
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + JsonQuoted(list[i]);
    return text + "]";
}

// Lists long enough that a write takes a while, so kills land inside writes.
std::vector<std::string> Sites(const std::string& tag, int count) {
    std::vector<std::string> sites;
    for (int i = count; i > 0; --i) sites.push_back("https://" + tag + std::to_string(i) + ".example.com");
    return sites;
}

std::vector<std::string> Addresses(int second, int count) {
    std::vector<std::string> addresses;
    for (int i = count - 1; i >= 0; --i) {
        addresses.push_back("10." + std::to_string(second) + "." + std::to_string(i / 256) + "." +
                            std::to_string(i % 256) + "/32");
    }
    return addresses;
}

// One kind of request a writer sends; each has two variants.
struct Request {
    std::string api;
    std::string version;
    std::string params;  // the JSON object, sent on standard input
};

// A scratch folder outside the root for the parameter files.
class Scratch {
public:
    Scratch() : root_() {}
    std::string Put(const std::string& name, const std::string& content) {
        root_.Write(name, content);
        return root_.File(name);
    }

private:
    test_support::TempRoot root_;
};

struct Prepared {
    std::vector<std::string> argv;
    std::string input;  // path of the file given as standard input
};

pid_t Spawn(const Prepared& prepared) {
    std::vector<std::string> args = prepared.argv;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(prepared.input.c_str(), O_RDONLY);
        int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        root_.Write(kSettingsFile, std::string(kForeignLines) +
                                       "tavtimeout=\"15\"\nskip_checksrcip=\"no\"\nenable_nimb_token=\"no\"\n"
                                       "restart_clean_session=\"yes\"\ncsp_header_option=\"yes\"\n"
                                       "notify_ip_change=\"no\"\ncheck_frame_options=\"no\"\n");
        seedSites_ = Sites("seed", 50);
        sites_[0] = Sites("a", 400);
        sites_[1] = Sites("b", 300);
        seedProxies_ = Addresses(0, 100);
        proxies_[0] = Addresses(1, 3000);
        proxies_[1] = Addresses(2, 2000);

        ASSERT_EQ(Call(Embed(true, seedSites_)), 0);
        ASSERT_EQ(Call(Proxies(seedProxies_)), 0);
        for (int variant = 0; variant < 2; ++variant) {
            requests_.push_back(Security(variant));
            requests_.push_back(Embed(variant == 0, sites_[variant]));
            requests_.push_back(Proxies(proxies_[variant]));
        }
    }

    static Request Security(int variant) {
        return {"NIMB.Core.Security.TAV", "4",
                variant == 0 ? R"({"timeout": 30, "skip_ip_checking": true, "enable_csrf_protection": true,
                                   "restart_clean_session": false, "csp_header_option": false,
                                   "notify_ip_change": true})"
                             : R"({"timeout": 45, "skip_ip_checking": false, "enable_csrf_protection": false,
                                   "restart_clean_session": true, "csp_header_option": true,
                                   "notify_ip_change": false})"};
    }
    static Request Embed(bool block, const std::vector<std::string>& sites) {
        return {"NIMB.Core.Security.TAV.Embed", "1",
                std::string(R"({"enable_block": )") + (block ? "true" : "false") + R"(, "whitelist": )" +
                    JsonArray(sites) + "}"};
    }
    static Request Proxies(const std::vector<std::string>& list) {
        return {"NIMB.Core.Security.TAV.Proxy", "1", R"({"proxylist": )" + JsonArray(list) + "}"};
    }

    Prepared Prepare(const Request& request) {
        std::string input = scratch_.Put("params-" + std::to_string(++files_) + ".json", request.params);
        return {{TAV_APIHOST_PATH, "--root", root_.Path(), "call", request.api, request.version, "set", "-"},
                input};
    }

    int Call(const Request& request) { return Wait(Spawn(Prepare(request))); }

    // Checks one reading of the data files; empty when all is well.
    std::string CheckFiles() const {
        SettingsFile settings = ReadSettingsFile(root_.Read(kSettingsFile));
        if (!settings.valid) return "settings file: " + settings.problem;
        if (settings.otherLines != std::vector<std::string>{"# appliance settings"}) {
            return "the comment line of the settings file changed";
        }
        if (settings.values["site_name"] != "lab \"7\"") return "a foreign setting changed";
        std::set<std::string> keys(settings.keys.begin(), settings.keys.end());
        if (keys.size() != settings.keys.size()) return "a key stands twice in the settings file";
        const std::set<std::string> expectedKeys = {"site_name",
                                                    "tavtimeout",
                                                    "skip_checksrcip",
                                                    "enable_nimb_token",
                                                    "restart_clean_session",
                                                    "csp_header_option",
                                                    "notify_ip_change",
                                                    "check_frame_options",
                                                    "frame_options_built_in_allow_url"};
        if (keys != expectedKeys) return "the settings file holds other keys than before";
        const std::set<std::string> timeouts = {"15", "30", "45"};
        if (timeouts.count(settings.values["tavtimeout"]) == 0) {
            return "tavtimeout holds " + Printable(settings.values["tavtimeout"]);
        }
        for (const char* key : {"skip_checksrcip", "enable_nimb_token", "restart_clean_session",
                                "csp_header_option", "notify_ip_change", "check_frame_options"}) {
            const std::string& value = settings.values[key];
            if (value != "yes" && value != "no") return std::string(key) + " holds " + Printable(value);
        }
        const std::set<std::string> whitelists = {Joined(Sorted(seedSites_)), Joined(Sorted(sites_[0])),
                                                  Joined(Sorted(sites_[1]))};
        if (whitelists.count(settings.values["frame_options_built_in_allow_url"]) == 0) {
            return "the whitelist holds neither its old nor a new list";
        }

        std::string problem;
        // One open decides: a rule that is there is read whole, and one that
        // is deleted and saved again meanwhile cannot read as empty.
        if (const std::optional<std::string> rule = root_.ReadIfPresent(kRuleFile)) {
            std::vector<std::string> sources;
            if (!ReadRuleSources(*rule, sources, problem)) {
                return "rule file: " + problem;
            } else if (sources != Sorted(seedSites_) && sources != Sorted(sites_[0]) &&
                       sources != Sorted(sites_[1])) {
                return "the rule holds neither its old nor a new list";
            }
        }
        std::vector<std::string> proxies;
        if (!ReadTextArray(root_.Read(kProxiesFile), proxies, problem)) return "proxy list: " + problem;
        if (proxies != Sorted(seedProxies_) && proxies != Sorted(proxies_[0]) &&
            proxies != Sorted(proxies_[1])) {
            return "the proxy list holds neither its old nor a new list";
        }
        EventLog log = ReadEventLog(root_.Read(kEventsFile));
        if (!log.valid) return "event log: " + log.problem;
        return "";
    }

    test_support::TempRoot root_;
    Scratch scratch_;
    int files_ = 0;
    std::vector<std::string> seedSites_;
    std::vector<std::string> sites_[2];
    std::vector<std::string> seedProxies_;
    std::vector<std::string> proxies_[2];
    std::vector<Request> requests_;
};

TEST_F(CrashSafety, WritersKilledAtRandomMomentsLeaveEveryFileWhole) {
    // How long each uninterrupted write takes here (the middle of three
    // runs), so that the kills spread over its whole run.
    std::vector<Prepared> prepared;
    std::vector<long> durations;
    for (const Request& request : requests_) {
        prepared.push_back(Prepare(request));
        std::vector<long> runs;
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Wait(Spawn(prepared.back())), 0) << request.api << " " << request.params.substr(0, 80);
            runs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
        }
        std::sort(runs.begin(), runs.end());
        durations.push_back(std::max(runs[1], 1L));
    }
    ASSERT_EQ(CheckFiles(), "");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    const int writers = 12;
    const int spawnsPerWriter = 100;
    std::atomic<int> killed{0};
    std::atomic<int> finished{0};
    std::atomic<bool> storming{true};
    std::mutex problemsMutex;
    std::vector<std::string> problems;

    std::thread reader([&] {
        while (storming.load()) {
            std::string problem = CheckFiles();
            if (!problem.empty()) {
                std::lock_guard<std::mutex> lock(problemsMutex);
                problems.push_back("while writing: " + problem);
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(seed + static_cast<unsigned>(w));
            std::uniform_int_distribution<size_t> pick(0, prepared.size() - 1);
            std::uniform_real_distribution<double> moment(0.0, 1.2);
            for (int i = 0; i < spawnsPerWriter; ++i) {
                size_t chosen = pick(random);
                pid_t pid = Spawn(prepared[chosen]);
                auto delay = static_cast<long>(moment(random) * static_cast<double>(durations[chosen]));
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
                ::kill(pid, SIGKILL);  // harmless when it has finished: it waits to be reaped
                int status = Wait(pid);
                if (status == 128 + SIGKILL) {
                    ++killed;
                } else if (status == 0) {
                    ++finished;
                } else {
                    std::lock_guard<std::mutex> lock(problemsMutex);
                    problems.push_back("a writer ended with status " + std::to_string(status));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    storming = false;
    reader.join();

    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    std::cout << "[ figures  ] " << killed << " writers killed, " << finished << " finished before the kill; "
              << (ReadEventLog(root_.Read(kEventsFile)).tornTail ? "the event log ends in a torn line\n"
                                                                 : "the event log ends whole\n");
    ::testing::Test::RecordProperty("kills", killed.load());
    EXPECT_GT(killed.load(), writers * spawnsPerWriter / 8) << "too few kills landed to prove anything";
    EXPECT_EQ(CheckFiles(), "");

    // Nothing left where a reader would take it for data.
    const std::vector<std::string> data = {kSettingsFile, kRuleFile, kProxiesFile, kEventsFile};
    for (const std::string& file : FilesUnder(root_.Path())) {
        bool known =
            std::find(data.begin(), data.end(), file) != data.end() || file.find("lock") != std::string::npos;
        for (const std::string& dataFile : data) known = known || IsTemporaryOf(file, dataFile);
        EXPECT_TRUE(known) << "a file a reader could take for data: " << file;
    }

    // The host still works, and a writer that finishes clears what killed
    // writers of its file left behind.
    for (const Prepared& request : prepared) EXPECT_EQ(Wait(Spawn(request)), 0);
    EXPECT_EQ(CheckFiles(), "");
    for (const char* dataFile : {kSettingsFile, kRuleFile, kProxiesFile}) {
        std::vector<std::string> left;
        for (const std::string& file : FilesUnder(root_.Path())) {
            if (IsTemporaryOf(file, dataFile)) left.push_back(file);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " temporaries of " << dataFile << " left, e.g. "
                                  << left[0];
    }
    test_support::ProgramRun get = test_support::CallApi(root_.Path(), "NIMB.Core.Security.TAV", 4, "get");
    EXPECT_EQ(get.exitCode, 0) << get.out << get.err;
    EXPECT_EQ(get.Answer()["data"]["timeout"].asInt(), 45);
}

// A writer killed inside its append leaves a torn last line. Its event was
// never reported as recorded, so the next writer must not turn the fragment
// into a complete line that is no event.
TEST(EventLogAfterACrash, AnEventWrittenAfterATornLastLineLeavesOnlyWholeEvents) {
    test_support::TempRoot root;
    const std::string whole = R"({"time":"2026-01-01T00:00:00Z","type":2,"level":1,"id":"0x11B01012",)"
                              R"("args":["","","",""]})";
    for (const char* torn : {R"({"time":"2026-01-01T00:00:01Z","type":2,"le)", "{", "\"", "\\"}) {
        SCOPED_TRACE(std::string("torn line ") + Printable(torn));
        root.Write(kEventsFile, whole + "\n" + torn);
        ASSERT_TRUE(ReadEventLog(root.Read(kEventsFile)).tornTail);
        test_support::ProgramRun set = test_support::CallApi(root.Path(), "NIMB.Core.Security.TAV", 4, "set",
                                                             R"({"skip_ip_checking": true})");
        ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
        EventLog log = ReadEventLog(root.Read(kEventsFile));
        EXPECT_TRUE(log.valid) << log.problem;
        EXPECT_FALSE(log.tornTail);
        ASSERT_EQ(log.events.size(), 2u);
        EXPECT_EQ(log.events[0]["id"].asString(), "0x11B01012");
        EXPECT_EQ(log.events[1]["id"].asString(), "0x11B01012");
        root.Write(kSettingsFile, "");  // so the next round changes the setting again
    }
}

}  // namespace
}  // namespace robustness
