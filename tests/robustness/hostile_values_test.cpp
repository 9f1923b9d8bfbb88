// Hostile texts sent through apihost as whitelist items and as proxy items:
// each is either refused with 3800, leaving every file as it was, or stored
// and read back byte for byte. Either way the settings file gains no key and
// changes no other value, the rule file holds only sources the rule store's
// own validator accepts (and nothing that could break a header), and the
// proxy list holds only texts the engine's validator accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostapi/csp_rule.h"
#include "hostapi/nimbw3.h"
#include "tests/robustness/loaded_module.h"
#include "tests/robustness/root_files.h"
#include "tests/testing/apihost_program.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace robustness {
namespace {

// One input for the tests: what names it in failure traces, text holds the exact bytes sent. There
// is no expected verdict here, because each test derives it from the text.
struct Hostile {
    const char* what;
    std::string text;
};

// Starts at 1 because NUL is left out, and puts DEL after the 31 low control bytes. The letter at
// each end keeps the control bytes inside the text, where trimming the ends would not remove them.
std::string AllControlBytes() {
    std::string text = "c";
    for (int c = 1; c < 0x20; ++c) text += static_cast<char>(c);
    return text + "\x7f" + "c";
}

// Shared by all three tests, so an entry added here is sent both as a whitelist item and as a
// proxy item. Plain valid values are mixed in so that the accepting path is exercised too. For the
// whitelist a comma decides the verdict: the JSON fragment holds one and must be refused.
std::vector<Hostile> HostileTexts() {
    return {
        {"a newline", "line\nbreak"},
        {"a carriage return and newline", "https://a.example.com\r\nX-Injected: yes"},
        {"a line that closes the value and adds a key", "\"\nskip_checksrcip=\"yes"},
        {"a newline that starts a key", "\nskip_checksrcip=\"yes"},
        {"a closing quote and a second key", "x\"\nenable_nimb_token=\"yes\"\n#"},
        {"a quote", "quote\"inside"},
        {"only a quote", "\""},
        {"a backslash", "back\\slash"},
        {"only a backslash", "\\"},
        {"an escaped quote", "\\\""},
        {"a written escape", "\\n\\x41\\t"},
        {"a tab", "tab\there"},
        {"every control byte but NUL", AllControlBytes()},
        {"a terminal escape", "\x1b[31mred"},
        {"a key=value fragment", "key=value"},
        {"a setting of this module", "skip_checksrcip=yes"},
        {"a quoted setting", "check_frame_options=\"yes\""},
        {"an equals sign", "="},
        {"two equals signs", "a=b=c"},
        {"a comment", "#comment"},
        {"a section", "[section]"},
        {"invalid UTF-8", "\xff\xfe"},
        {"a truncated UTF-8 sequence", "\xc3\x28"},
        {"a UTF-16 surrogate", "\xed\xa0\x80"},
        {"an over-long sequence", "\xf8\x88\x80\x80\x80"},
        {"Latin-1", "caf\xe9"},
        {"valid UTF-8 in a host",
         "https://b\xc3\xbc"
         "cher.example"},
        {"a line separator", "\xe2\x80\xa8"},
        {"a byte order mark", "\xef\xbb\xbfhttps://a.example.com"},
        {"a directive after a source", "https://a.example.com;script-src *"},
        {"two sources", "https://a.example.com https://b.example.com"},
        {"a keyword", "'none'"},
        {"the self keyword", "'self'"},
        {"a wildcard", "*"},
        {"a shell substitution", "$(reboot)"},
        {"backquotes", "`id`"},
        {"a JSON fragment", "\"]}, {\"rule\": 1"},
        {"a long text", std::string(100000, 'a')},
        {"a long text of lines",
         [] {
             // Built by a lambda called on the spot: 5000 lines from k0="v" to k4999="v", each
             // shaped like a setting of its own.
             std::string text;
             for (int i = 0; i < 5000; ++i) text += "k" + std::to_string(i) + "=\"v\"\n";
             return text;
         }()},
        {"a long host", "https://" + std::string(70000, 'h') + ".example.com"},
        {"a plain site", "https://ok.example.com"},
        {"addresses on two lines", "10.0.0.0/8\n192.168.0.0/16"},
        {"an address with a blank after it", "10.0.0.1 "},
        {"an address with a blank before it", " 10.0.0.1"},
        {"an address with a tab", "10.0.0.1\t"},
        {"an address with a zone", "fe80::1%eth0"},
        {"an address in brackets", "[::1]"},
        {"an octet out of range", "10.0.0.256"},
        {"a prefix out of range", "1.2.3.4/33"},
        {"a negative prefix", "1.2.3.4/-1"},
        {"an address with a quote", "10.0.0.0/8\""},
        {"an address with a newline and a key", "10.0.0.1\"\nskip_checksrcip=\"yes"},
        {"a plain address range", "10.0.0.0/8"},
        {"a plain IPv6 range", "fd00::/8"},
    };
}

// Builds the array text by hand, quoting each item with JsonQuoted: two items give ["a","b"], and
// no items give [].
std::string JsonList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + JsonQuoted(items[i]);
    return text + "]";
}

// Bytes a Content-Security-Policy header value cannot carry in a source:
// anything that would end the source, the directive or the header line.
bool SafeInHeader(const std::string& source) {
    // Read as unsigned char, bytes from 0x80 up count as 128 to 255, so the upper bound refuses
    // them along with DEL. The lower bound refuses the blank and the control bytes, line ends
    // included.
    for (unsigned char c : source) {
        if (c <= 0x20 || c >= 0x7F || c == ',' || c == ';' || c == '"' || c == '\\') return false;
    }
    // An empty source passes the loop untouched, so it has to be refused here.
    return !source.empty();
}

// Gives each test its own root directory, seeded in SetUp. Within one test the items share that
// root, so the state left by one item is the starting point of the next.
class HostileValues : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file is written directly because it must exist, with known values, before
        // the first request. Two of the keys carry "no" while some hostile texts try to set them
        // to "yes", so a text that broke out of its value would show.
        root_.Write(kSettingsFile,
                    "skip_checksrcip=\"no\"\nenable_nimb_token=\"no\"\ncheck_frame_options=\"yes\"\n"
                    "frame_options_built_in_allow_url=\"https://seed.example.com\"\n");
        // The first proxy and whitelist entries go in through apihost itself. A fatal failure here
        // makes GoogleTest skip the test body, so no test runs on a half-prepared root.
        ASSERT_EQ(Call("NIMB.Core.Security.TAV.Proxy", R"({"proxylist": ["192.168.0.0/16"]})").exitCode, 0);
        ASSERT_EQ(
            Call("NIMB.Core.Security.TAV.Embed", R"({"whitelist": ["https://start.example.com"]})").exitCode,
            0);
    }

    // Runs apihost once against the test's root. The tests read exit code 0 as success and 1 as a
    // refusal; method defaults to "set", so reads must pass "get".
    test_support::ProgramRun Call(const std::string& api, const std::string& params,
                                  const std::string& method = "set") {
        return test_support::RunApihost(root_.Path(), {"call", api, "1", method, "-"}, params);
    }

    // What must hold after every request, refused or not.
    void CheckTheRootStaysSound(const SettingsFile& before) {
        // An ASSERT in this helper leaves only the helper, not the calling test, so the loop over
        // the items goes on after a failure.
        SettingsFile after = ReadSettingsFile(root_.Read(kSettingsFile));
        ASSERT_TRUE(after.valid) << after.problem;
        // Sorted copies make the comparison independent of key order. Unlike sets, they keep
        // repeats, so a key listed a second time would still make the lists differ.
        std::vector<std::string> keysBefore = before.keys, keysAfter = after.keys;
        std::sort(keysBefore.begin(), keysBefore.end());
        std::sort(keysAfter.begin(), keysAfter.end());
        EXPECT_EQ(keysAfter, keysBefore) << "the settings file gained or lost a key";
        for (const auto& entry : before.values) {
            // The whitelist is stored under this key, so it is the one value that requests may
            // change; ExpectWhitelistReadsBack compares it instead.
            if (entry.first == "frame_options_built_in_allow_url") continue;
            EXPECT_EQ(after.values[entry.first], entry.second) << entry.first << " changed";
        }

        std::vector<std::string> sources;
        std::string problem;
        ASSERT_TRUE(ReadRuleSources(root_.Read(kRuleFile), sources, problem)) << problem;
        // Each source is judged twice: by the store's own validator and by SafeInHeader, which
        // shares no code with it and so does not depend on that validator being strict enough.
        NIMB::TAV::CspRule validator("IframeWhitelist", false);
        for (const std::string& source : sources) {
            EXPECT_TRUE(validator.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source))
                << "the rule holds a source its store refuses: " << Printable(source);
            EXPECT_TRUE(SafeInHeader(source))
                << "the rule holds a source unsafe in a header: " << Printable(source);
        }

        std::vector<std::string> proxies;
        ASSERT_TRUE(ReadTextArray(root_.Read(kProxiesFile), proxies, problem)) << problem;
        for (const std::string& proxy : proxies) {
            EXPECT_TRUE(nimbw3::Validator::IsCIDRValid(proxy))
                << "a stored proxy is not valid: " << Printable(proxy);
        }
    }

    // The whitelist as "get" reports it, through apihost and through the
    // module called in this process.
    void ExpectWhitelistReadsBack(const std::vector<std::string>& expected) {
        // Asks for the list in a separate program first, so the answer must come from what was
        // stored and not from memory of this process.
        test_support::ProgramRun get = Call("NIMB.Core.Security.TAV.Embed", "{}", "get");
        ASSERT_EQ(get.exitCode, 0) << get.err;
        const Json::Value answer = get.Answer();
        std::vector<std::string> listed;
        for (const Json::Value& item : answer["data"]["whitelist"]) listed.push_back(item.asString());
        EXPECT_EQ(listed, expected) << "apihost's get does not give the stored bytes back: " << get.out;

        // The same question put to the handler in this process compares the item strings without
        // apihost's printed output in between.
        Served served =
            Serve(module_.Handler("NIMB.Core.Security.TAV.Embed", 1, "get"), Json::Value(Json::objectValue));
        ASSERT_TRUE(served.success);
        listed.clear();
        for (const Json::Value& item : served.data["whitelist"]) listed.push_back(item.asString());
        EXPECT_EQ(listed, expected) << "the module's get does not give the stored bytes back";

        // Compares the stored value itself: the items a and b must be kept as a,b. Since the comma
        // is the separator, an item holding one could not be told from two items.
        SettingsFile file = ReadSettingsFile(root_.Read(kSettingsFile));
        std::string joined;
        for (size_t i = 0; i < expected.size(); ++i) joined += (i ? "," : "") + expected[i];
        EXPECT_EQ(file.values["frame_options_built_in_allow_url"], joined)
            << "the stored text is not the list";
    }

    // Members are built in the order of declaration, and env_ takes its path from root_, so root_
    // must stay above it. They are destroyed in reverse, which ends env_ while the directory
    // object still exists.
    test_support::TempRoot root_;
    test_support::ScopedRootEnv env_{root_.Path()};
    LoadedModule module_;
};

TEST_F(HostileValues, AWhitelistItemIsRefusedOrStoredAndReadBackByteForByte) {
    for (const Hostile& hostile : HostileTexts()) {
        SCOPED_TRACE(std::string("whitelist item with ") + hostile.what + ": " + Printable(hostile.text));
        // Read anew for every item, because the items stored before it have already changed the
        // whitelist value.
        const SettingsFile before = ReadSettingsFile(root_.Read(kSettingsFile));
        const std::string ruleBefore = root_.Read(kRuleFile);
        test_support::ProgramRun set =
            Call("NIMB.Core.Security.TAV.Embed", "{\"whitelist\": " + JsonList({hostile.text}) + "}");
        Json::Value answer = set.Answer();
        // The module refuses exactly the items that are empty or hold ",".
        EXPECT_EQ(set.exitCode == 1, hostile.text.find(',') != std::string::npos) << set.out;
        if (set.exitCode == 1) {
            // A refusal must leave the rule file identical byte for byte, while the settings are
            // compared by their parsed values, this time with the whitelist value included.
            EXPECT_EQ(answer["error"]["code"].asInt(), 3800) << set.out;
            EXPECT_EQ(root_.Read(kRuleFile), ruleBefore) << "a refused item changed the rule";
            SettingsFile after = ReadSettingsFile(root_.Read(kSettingsFile));
            EXPECT_EQ(after.values, before.values) << "a refused item changed the settings";
        } else {
            // An exit code other than 0 or 1, as after a crash, passes the comparison above for an
            // item with a comma left out, so it is caught here.
            ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
            ExpectWhitelistReadsBack({hostile.text});
            // Checked before blocking is switched, because the later saves could cover up damage
            // done by this one.
            CheckTheRootStaysSound(before);
            // Switching blocking on again saves the rule from the stored text.
            EXPECT_EQ(Call("NIMB.Core.Security.TAV.Embed", R"({"enable_block": false})").exitCode, 0);
            EXPECT_EQ(Call("NIMB.Core.Security.TAV.Embed", R"({"enable_block": true})").exitCode, 0);
            ExpectWhitelistReadsBack({hostile.text});
        }
        // Runs for refused items too. For stored ones it comes after blocking is on again, so the
        // other settings must be back at their values in before.
        CheckTheRootStaysSound(before);
    }
}

// Sends all acceptable items in one request, which shows whether they disturb each other and
// whether one bad source spoils the handling of the rest.
TEST_F(HostileValues, AWhitelistOfEveryHostileItemIsStoredInCanonicalOrder) {
    std::vector<std::string> items;
    for (const Hostile& hostile : HostileTexts()) {
        // An item with "," or an empty one is refused by the validator.
        if (hostile.text.find(',') == std::string::npos) items.push_back(hostile.text);
    }
    const SettingsFile before = ReadSettingsFile(root_.Read(kSettingsFile));
    test_support::ProgramRun set =
        Call("NIMB.Core.Security.TAV.Embed", "{\"whitelist\": " + JsonList(items) + "}");
    ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
    EXPECT_TRUE(set.Answer()["data"]["has_csp_fail"].asBool())
        << "hostile items must be left out of the rule";
    // Builds the expected order: strings compare by unsigned byte value, so the text starting with
    // a newline comes first and the one starting with 0xFF last. unique drops only neighbouring
    // repeats and therefore needs the sort before it.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    ExpectWhitelistReadsBack(items);
    CheckTheRootStaysSound(before);
}

TEST_F(HostileValues, AProxyItemIsRefusedOrStoredAndReadBackByteForByte) {
    for (const Hostile& hostile : HostileTexts()) {
        SCOPED_TRACE(std::string("proxy item with ") + hostile.what + ": " + Printable(hostile.text));
        const SettingsFile before = ReadSettingsFile(root_.Read(kSettingsFile));
        // The raw text is kept besides the parsed form, because a proxy request may not even
        // reorder or reformat the settings file.
        const std::string settingsBefore = root_.Read(kSettingsFile);
        const std::string proxiesBefore = root_.Read(kProxiesFile);
        test_support::ProgramRun set =
            Call("NIMB.Core.Security.TAV.Proxy", "{\"proxylist\": " + JsonList({hostile.text}) + "}");
        // The module refuses exactly the items the engine's validator refuses.
        EXPECT_EQ(set.exitCode == 1, !nimbw3::Validator::IsCIDRValid(hostile.text)) << set.out;
        if (set.exitCode == 1) {
            EXPECT_EQ(set.Answer()["error"]["code"].asInt(), 3800) << set.out;
            EXPECT_EQ(root_.Read(kProxiesFile), proxiesBefore) << "a refused item changed the proxy list";
        } else {
            ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
            test_support::ProgramRun get = Call("NIMB.Core.Security.TAV.Proxy", "{}", "get");
            ASSERT_EQ(get.exitCode, 0);
            const Json::Value answer = get.Answer();
            std::vector<std::string> listed;
            for (const Json::Value& item : answer["data"]["proxylist"]) listed.push_back(item.asString());
            // The answer must be this one item alone, so a set has to replace the earlier list and
            // not add to it.
            EXPECT_EQ(listed, std::vector<std::string>{hostile.text});
        }
        EXPECT_EQ(root_.Read(kSettingsFile), settingsBefore) << "a proxy request changed the settings file";
        // Also reached after a refusal, so the list kept from earlier items is validated again
        // each time.
        CheckTheRootStaysSound(before);
    }
}

}  // namespace
}  // namespace robustness
