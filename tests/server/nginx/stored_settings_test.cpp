// The reader gathers the renderer's settings from the stores under a root:
// defaults for missing files, the module's own "yes" reading of the flags,
// the whitelist rule and proxy list as the module writes them, and an error
// (never a guess) for a store whose content is not the shape its writer leaves.
#include "server/nginx/stored_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/testing/apihost_program.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace httpd {
namespace {

using test_support::TempRoot;

// Paths relative to the temporary root. The refusal tests also look for these same texts in the
// error message, so a message has to name the store at fault.
const char kConf[] = "etc/system.conf";
const char kRule[] = "etc/csp/IframeWhitelist.json";
const char kProxies[] = "etc/httpd/trusted_proxies.json";

// Throws instead of asserting because ASSERT macros cannot be used in a function that returns a
// value; gtest reports the exception as a failure of the running test.
HttpdSettings Read(const TempRoot& root) {
    const tav_support::StatusOr<HttpdSettings> result = ReadStoredSettings(root.Path());
    if (!result.ok()) throw std::runtime_error("not read: " + result.status().message());
    return *result;
}

std::string ReadError(const TempRoot& root) {
    const tav_support::StatusOr<HttpdSettings> result = ReadStoredSettings(root.Path());
    EXPECT_FALSE(result.ok());
    return result.status().message();
}

TEST(StoredSettings, AreTheDefaultsOnAnEmptyRoot) {
    TempRoot root;
    const HttpdSettings settings = Read(root);
    EXPECT_FALSE(settings.frameBlocking);
    EXPECT_TRUE(settings.cspHeader);
    EXPECT_TRUE(settings.trustedProxies.empty());
    EXPECT_TRUE(settings.frameSources.empty());
}

// The text of a configuration file and the two settings it must give.
struct FlagCase {
    const char* conf;
    bool frameBlocking;
    bool cspHeader;
};

TEST(StoredSettings, CountAFlagAsOnOnlyWhenItsTextIsYes) {
    // The two flags have different defaults, so a missing line and a line that is not "yes" must
    // be told apart: without its line csp_header_option is on, with an empty value it is off. The
    // match is case-sensitive, quotes are optional, a commented line does not count, and of two
    // lines for one key the last wins.
    const FlagCase cases[] = {
        {"check_frame_options=\"yes\"\ncsp_header_option=\"no\"\n", true, false},
        {"check_frame_options=\"no\"\ncsp_header_option=\"yes\"\n", false, true},
        {"check_frame_options=yes\n", true, true},
        {"check_frame_options=\"YES\"\ncsp_header_option=\"maybe\"\n", false, false},
        {"csp_header_option=\"\"\n", false, false},
        {"# check_frame_options=\"yes\"\nother=\"1\"\n", false, true},
        {"check_frame_options=\"yes\"\ncheck_frame_options=\"no\"\n", false, true},
    };
    for (const FlagCase& c : cases) {
        TempRoot root;
        root.Write(kConf, c.conf);
        const HttpdSettings settings = Read(root);
        EXPECT_EQ(settings.frameBlocking, c.frameBlocking) << c.conf;
        EXPECT_EQ(settings.cspHeader, c.cspHeader) << c.conf;
    }
}

TEST(StoredSettings, TakeTheWhitelistAndProxiesTheModuleStored) {
    TempRoot root;
    // ASSERT_EQ returns from the lambda only, so after a failed call the test still goes on to
    // read the stores.
    const auto call = [&root](const char* api, const char* params) {
        const test_support::ProgramRun run = test_support::CallApi(root.Path(), api, 1, "set", params);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    };
    call(
        "NIMB.Core.Security.TAV.Embed",
        R"({"enable_block": true, "whitelist": ["https://b.example.com", "*.example.org:8443", "bad;entry"]})");
    call("NIMB.Core.Security.TAV.Proxy", R"({"proxylist": ["192.168.1.0/24", "::1", "10.0.0.0/8"]})");
    const HttpdSettings settings = Read(root);
    EXPECT_TRUE(settings.frameBlocking);
    EXPECT_TRUE(settings.cspHeader);
    // The rule holds the sources that passed the store's check, in the
    // module's canonical order; the refused one stays in the text only.
    EXPECT_EQ(settings.frameSources,
              (std::vector<std::string>{"*.example.org:8443", "https://b.example.com"}));
    EXPECT_EQ(settings.trustedProxies, (std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24", "::1"}));
}

TEST(StoredSettings, ReadNoSourcesWhenBlockingIsOnWithoutARule) {
    TempRoot root;
    // The header option is left at its default, which is on, so this is the state in which the
    // rule is looked for; its missing file counts as an empty list.
    root.Write(kConf, "check_frame_options=\"yes\"\n");
    const HttpdSettings settings = Read(root);
    EXPECT_TRUE(settings.frameBlocking);
    EXPECT_TRUE(settings.frameSources.empty());
}

TEST(StoredSettings, LeaveTheRuleUnreadWhereNoPolicyCarriesItsSources) {
    for (const char* conf :
         {"check_frame_options=\"no\"\n", "check_frame_options=\"yes\"\ncsp_header_option=\"no\"\n"}) {
        TempRoot root;
        root.Write(kConf, conf);
        // The next test shows that this content is an error once the rule is read, so a good
        // result here means the reader did not look at it.
        root.Write(kRule, "not json");
        EXPECT_TRUE(ReadStoredSettings(root.Path()).ok()) << conf;
    }
}

TEST(StoredSettings, RefuseARuleThatIsNotAFrameAncestorsList) {
    // The shapes go wrong one level at a time: no JSON, the wrong outer type, a wrong or missing
    // member, a list that is a string, an item that is a number, then text or a comma too many.
    const char* rules[] = {
        "",
        "not json",
        "[]",
        R"({"rule": []})",
        R"({"frame-ancestors": ["https://a.example"]})",
        R"({"rule": {}})",
        R"({"rule": {"frame-ancestors": "https://a.example"}})",
        R"({"rule": {"frame-ancestors": ["https://a.example", 7]}})",
        R"({"rule": {"frame-ancestors": ["https://a.example"]}} trailing)",
        R"({"rule": {"frame-ancestors": ["https://a.example",]}})",
    };
    for (const char* rule : rules) {
        TempRoot root;
        // Blocking must be on, or the rule would stay unread and no error would come.
        root.Write(kConf, "check_frame_options=\"yes\"\n");
        root.Write(kRule, rule);
        EXPECT_NE(ReadError(root).find(kRule), std::string::npos) << rule;
    }
}

TEST(StoredSettings, RefuseAProxyFileThatIsNotAnArrayOfStrings) {
    // Balanced brackets, so nothing but the shape and the depth of 100000 levels is wrong; the
    // reader has to answer with an error and not run out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string files[] = {"",
                                 "  \n",
                                 "[\"10.0.0.0/8\"",
                                 "{\"proxylist\": []}",
                                 "\"10.0.0.0/8\"",
                                 "[\"10.0.0.0/8\", 8]",
                                 "[[\"10.0.0.0/8\"]]",
                                 "[\"10.0.0.0/8\"] []",
                                 deep};
    for (const std::string& file : files) {
        TempRoot root;
        root.Write(kProxies, file);
        // Cut to 40 bytes so that a failure does not print the 200000 brackets of the deep case.
        EXPECT_NE(ReadError(root).find(kProxies), std::string::npos) << file.substr(0, 40);
    }
}

// Hand edits that jsoncpp's strict mode alone reads but RFC 8259 does not
// allow: the front reads the files as the stores do, and refuses them as it
// refuses any other malformed store.
TEST(StoredSettings, RefuseAStoreOutsideRfc8259EvenWhereJsoncppAloneWouldReadIt) {
    // In order: a byte order mark, bytes after the value, a raw tab inside a string, and a low
    // surrogate with no high one. The second needs its length given, 14 bytes of JSON plus the NUL
    // and the x, because a plain literal would end at the NUL.
    const std::string proxies[] = {
        "\xEF\xBB\xBF[\"10.0.0.0/8\"]",
        std::string("[\"10.0.0.0/8\"]\0x", 16),
        "[\"10.0.0.0/8\t\"]",
        "[\"10.0.0.0/8\\udc00\"]",
    };
    for (const std::string& file : proxies) {
        TempRoot root;
        root.Write(kProxies, file);
        EXPECT_NE(ReadError(root).find(kProxies), std::string::npos) << file;
    }
    // The same four faults within a rule, and a number with a leading zero. Here the length is 33
    // bytes of JSON plus the NUL and the x.
    const std::string rules[] = {
        "\xEF\xBB\xBF{\"rule\": {\"frame-ancestors\": [\"https://a.example\"]}}",
        std::string("{\"rule\": {\"frame-ancestors\": []}}\0x", 35),
        "{\"rule\": {\"frame-ancestors\": [\"https://a.example\t\"]}}",
        "{\"rule\": {\"frame-ancestors\": [\"\\udc00\"]}}",
        "{\"rule\": {\"frame-ancestors\": []}, \"n\": 01}",
    };
    for (const std::string& rule : rules) {
        TempRoot root;
        root.Write(kConf, "check_frame_options=\"yes\"\n");
        root.Write(kRule, rule);
        EXPECT_NE(ReadError(root).find(kRule), std::string::npos) << rule;
    }
}

TEST(StoredSettings, PassAHandEditedProxyOnForTheRendererToRefuse) {
    TempRoot root;
    // The space before /16 makes this no valid network, yet the file is still an array of strings,
    // and that shape is what the reader checks.
    root.Write(kProxies, "[\"10.0.0.0/8\", \"10.1.0.0 /16\"]\n");
    const HttpdSettings settings = Read(root);
    EXPECT_EQ(settings.trustedProxies, (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0 /16"}));
}

TEST(StoredSettings, ReportAStoreThatCannotBeRead) {
    for (const char* store : {kConf, kProxies}) {
        TempRoot root;
        ASSERT_EQ(::mkdir(root.File("etc").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(root.File("etc/httpd").c_str(), 0755), 0);
        // A directory in the store's place cannot be read as a file even by root, whom permission
        // bits would not stop. mkdir makes one level at a time, hence the parents first.
        ASSERT_EQ(::mkdir(root.File(store).c_str(), 0755), 0);
        const std::string error = ReadError(root);
        EXPECT_NE(error.find(std::string("cannot read ") + store), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace httpd
