// The stand-in host's own services when memory runs out: each call is run
// with its k-th allocation throwing std::bad_alloc, for k = 1, 2, ... until
// the call allocates less than k times. A writer must then let the
// exception pass or report failure with every file as it was (and no
// temporary left; a failure seen after the new file is in place may leave
// the new file), or succeed with exactly what it writes without the failure; a reader must let the exception
// pass or give the right value. What it must never do is swallow the failure and store or report a shortened
// text as if all were well.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "hostapi/csp_rule.h"
#include "hostapi/event_log.h"
#include "hostapi/nimbw3.h"
#include "hostapi/settings.h"
#include "hostapi/timeout.h"
#include "tests/robustness/failing_allocator.h"
#include "tests/robustness/root_files.h"
#include "tests/testing/temp_root.h"

namespace robustness {
namespace {

const char* const kSeededSettings =
    "# appliance settings\n"
    "tavtimeout=\"30\"\n"
    "skip_checksrcip=\"yes\"\n"
    "not a setting\n"
    "frame_options_built_in_allow_url=\"https://a.example.com,https://b.example.com\"\n"
    "site_name=\"lab \\\"7\\\"\\nsecond line\"\n";

void Seed(const test_support::TempRoot& root) {
    root.Write(kSettingsFile, kSeededSettings);
    root.Write(kRuleFile,
               "{\n  \"rule\" : {\n    \"frame-ancestors\" : [ \"https://a.example.com\" ]\n  }\n}\n");
    root.Write(kProxiesFile, "[\"10.0.0.0/8\",\"192.168.1.0/24\"]");
    root.Write(kEventsFile,
               R"({"time":"2026-01-01T00:00:00Z","type":2,"level":1,"id":"0x11B01012","args":["","","",""]})"
               "\n");
}

// The files as a comparable text; the event log without the times of its
// events, which differ from run to run.
std::map<std::string, std::string> Snapshot(const test_support::TempRoot& root) {
    std::map<std::string, std::string> files;
    for (const std::string& file : FilesUnder(root.Path())) {
        if (file.find("lock") != std::string::npos) continue;
        std::string content = root.Read(file);
        if (file == kEventsFile) {
            EventLog log = ReadEventLog(content);
            if (log.valid && !log.tornTail) {
                content.clear();
                for (Json::Value event : log.events) {
                    event.removeMember("time");
                    content += event.toStyledString();
                }
            }
        }
        files[file] = content;
    }
    return files;
}

// One service of the host. call gives 0 when the service reports success
// (a reader: when it read the right value), anything else for a failure.
struct Service {
    std::string name;
    bool isReader;
    std::function<int()> call;
};

std::vector<Service> Services() {
    return {
        {"PLIXINFOSetKeyValue", false, [] { return PLIXINFOSetKeyValue("enable_nimb_token", "yes\n\"x\""); }},
        {"PLIXConfSetTAVTimeout", false, [] { return PLIXConfSetTAVTimeout(45); }},
        {"NIMBLogSet1", false, [] { return NIMBLogSet1(2, 1, 0x11B01010, "30", "45", "\"\\\n", "\xff"); }},
        {"CspRule::Save", false,
         [] {
             NIMB::TAV::CspRule rule("IframeWhitelist", false);
             Json::Value content;
             content[NIMB::TAV::RULE][NIMB::TAV::FRAME_ANCESTORS].append("https://b.example.com");
             content[NIMB::TAV::RULE][NIMB::TAV::FRAME_ANCESTORS].append("'self'");
             return rule.Save(content) ? 0 : 1;
         }},
        {"TAV::Save", false,
         [] {
             nimbw3::TAV settings(
                 nimbw3::Engine(boost::shared_ptr<nimbw3::Engine::Private>(new nimbw3::Engine::Private())));
             bool ok =
                 settings.SetTrustProxyList({"10.0.0.0/8", "172.16.0.0/12", "fd00::/8"}) && settings.Save();
             return ok ? 0 : 1;
         }},
        {"NimbConf reads", true,
         [] {
             NimbConf conf;
             bool right = std::string(conf.Info("frame_options_built_in_allow_url", "")) ==
                              "https://a.example.com,https://b.example.com" &&
                          std::string(conf.Info("site_name", "")) == "lab \"7\"\nsecond line" &&
                          conf.InfoInt("tavtimeout", 15) == 30 &&
                          conf.InfoCheckValue("skip_checksrcip", "yes", false);
             return right ? 0 : 1;
         }},
        {"TAV::GetTrustProxyList", true,
         [] {
             nimbw3::TAV settings(
                 nimbw3::Engine(boost::shared_ptr<nimbw3::Engine::Private>(new nimbw3::Engine::Private())));
             return settings.GetTrustProxyList() == std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24"}
                        ? 0
                        : 1;
         }},
    };
}

void PrintTo(const Service& service, std::ostream* out) { *out << service.name; }

class PlatformAllocation : public ::testing::TestWithParam<Service> {};

TEST_P(PlatformAllocation, AFailedAllocationPassesOnOrFailsCleanlyButNeverStoresATornText) {
    const Service& service = GetParam();
    std::map<std::string, std::string> seeded, written;
    {
        test_support::TempRoot root;
        test_support::ScopedRootEnv env(root.Path());
        Seed(root);
        seeded = Snapshot(root);
        ASSERT_EQ(service.call(), 0) << "the service fails even with memory to spare";
        written = Snapshot(root);
    }
    for (size_t k = 1;; ++k) {
        SCOPED_TRACE(service.name + ": allocation " + std::to_string(k) + " throws");
        test_support::TempRoot root;
        test_support::ScopedRootEnv env(root.Path());
        Seed(root);
        int status = -1;
        bool threw = false;
        bool hit = false;
        {
            FailingAllocations failing(k);
            try {
                status = service.call();
            } catch (const std::bad_alloc&) {
                threw = true;
            } catch (const std::exception& other) {
                failing.Disarm();
                ADD_FAILURE() << "another exception came out: " << typeid(other).name() << ": "
                              << other.what();
            }
            hit = failing.Hit();
        }
        std::map<std::string, std::string> after = Snapshot(root);
        if (!hit) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(after, written);
            break;
        }
        if (threw || status != 0) {
            EXPECT_FALSE(service.isReader && !threw) << "a reader gave a wrong value instead of failing";
            // A failure seen after the new file was in place cannot take it
            // back; the files must still be the old ones or the new ones.
            EXPECT_TRUE(after == seeded || after == written)
                << "a failed call left files that are neither the old nor the new ones:\n"
                << Printable(after.count(kRuleFile) ? after[kRuleFile] : "") << "\n"
                << Printable(after.count(kEventsFile) ? after[kEventsFile] : "");
        } else {
            EXPECT_EQ(after, written) << "the call reported success but stored something else";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryService, PlatformAllocation, ::testing::ValuesIn(Services()),
                         [](const ::testing::TestParamInfo<Service>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace robustness
