// The rule store of the stand-in host: which frame-ancestors sources its
// validator accepts and refuses, and that a rule file on a temporary root holds
// exactly the content last saved, is replaced crash-safe and removed durably,
// and that no rule name can reach a file outside the rule folder, nor any
// symlink; a rewrite keeps the rule file's mode.
#include "hostapi/csp_rule.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/temp_root.h"

namespace {

using NIMB::TAV::CspRule;

const char kRuleFile[] = "etc/csp/IframeWhitelist.json";

Json::Value ParseJson(const std::string& text, bool* ok = nullptr) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    bool parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    if (ok != nullptr) *ok = parsed;
    return value;
}

Json::Value RuleOf(const std::vector<std::string>& sources) {
    Json::Value content(Json::objectValue);
    Json::Value& list = content["rule"]["frame-ancestors"];
    list = Json::Value(Json::arrayValue);
    for (const std::string& source : sources) list.append(source);
    return content;
}

// ---------------------------------------------------------- the validator

TEST(FrameAncestorsValidator, AcceptsExactlyOneAncestorSource) {
    const char* const accepted[] = {
        "'self'",
        "'SELF'",
        "https://app.example.com",
        "HTTPS://APP.EXAMPLE.COM",
        "app.example.com",
        "localhost",
        "10.0.0.1",
        "xn--bcher-kva.example",
        "*.example.com",
        "https://*.example.com:8443",
        "example.com:*",
        "example.com:1",
        "example.com:65535",
        "example.com:08443",
        "a-b.example.com",
        "chrome-extension://abcdef",
    };
    CspRule rule("IframeWhitelist", false);
    for (const char* source : accepted) {
        EXPECT_TRUE(rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source)) << source;
    }
}

// Sources the grammar takes that let any site frame the interface: a
// whitelist holding one would turn frame blocking off.
TEST(FrameAncestorsValidator, RefusesSourcesThatNameNoSite) {
    const char* const refused[] = {
        "*",         "https:", "http:",    "HTTPS:",       "data:",
        "blob:",     "wss:",   "a+b.c-d:", "example.com:",  // the scheme-source of a scheme "example.com"
        "https://*", "*:443",  "*:*",      "https://*:*",  "*://*",
    };
    CspRule rule("IframeWhitelist", false);
    for (const char* source : refused) {
        EXPECT_FALSE(rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source)) << source;
    }
}

TEST(FrameAncestorsValidator, RefusesEverythingElse) {
    const std::string refused[] = {
        "",
        "'none'",
        "'unsafe-inline'",
        "'strict-dynamic'",
        "'unsafe-eval'",
        "'nonce-abc123'",
        "'sha256-abc='",
        "'self",
        "self'",
        "\"self\"",
        "'self' https:",
        "https://example.com; script-src *",
        "https://example.com;",
        "https://a.example,https://b.example",
        "a.example b.example",
        " example.com",
        "example.com ",
        "example.com\t",
        "example.com\r\nX-Injected: 1",
        "example.com\n",
        std::string("example.com\0", 12),
        "exa\x01mple.com",
        "example.com\x7f",
        "https://b\xc3\xbc"
        "cher.example",
        "\xef\xbb\xbf"
        "example.com",
        "https://",
        "https://:443",
        ":443",
        "https://example.com:",
        "*.example.com:",
        "https://example.com:0",
        "https://example.com:00000",
        "https://example.com:65536",
        "https://example.com:99999",
        "https://example.com:999999999999999999999999",
        "https://example.com:-1",
        "https://example.com:+80",
        "https://example.com:8a",
        "https://example.com:**",
        "https://example.com:80:80",
        "https://example.com/",
        "https://example.com/path",
        "example.com/path",
        "https://example.com?q=1",
        "https://example.com#top",
        "https://user@example.com",
        "https://user:pass@example.com",
        "https://[::1]",
        "[::1]",
        "https://[::1]:443",
        "example.com.",
        "https://example.com.:443",
        ".example.com",
        "a..example.com",
        "*.",
        "**.example.com",
        "*.*.example.com",
        "a.*.example.com",
        "*example.com",
        "example.*",
        "https://exa_mple.com",
        "https://exa%41mple.com",
        "1https://example.com",
        "ht tp://example.com",
        "https:/example.com",
        "https//example.com",
        "://example.com",
        "https:://example.com",
        "1http:",
        ":",
        "'",
        "`id`",
        "$(reboot)",
        "\\",
        "data:text/html,x",
    };
    CspRule rule("IframeWhitelist", false);
    for (const std::string& source : refused) {
        EXPECT_FALSE(rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source)) << "[" << source << "]";
    }
}

TEST(FrameAncestorsValidator, KnowsNoOtherDirective) {
    CspRule rule("IframeWhitelist", false);
    for (const char* directive : {"script-src", "default-src", "FRAME-ANCESTORS", "frame-ancestors ", ""}) {
        EXPECT_FALSE(rule.IsValidUrl(directive, "https://app.example.com")) << directive;
    }
}

// --------------------------------------------------------- the rule files

class RuleStoreTest : public ::testing::Test {
protected:
    test_support::TempRoot root;
    test_support::ScopedRootEnv env{root.Path()};
};

TEST_F(RuleStoreTest, SaveLeavesExactlyTheContentInTheRuleFile) {
    const Json::Value contents[] = {
        RuleOf({}),
        RuleOf({"https://a.example.com", "*.example.org", "'self'"}),
        // Bytes that are not UTF-8, control bytes and quotes are kept as given.
        RuleOf({"\xff\xfe", "caf\xe9", "line\nbreak", "quote\"back\\slash", std::string("nul\0byte", 8)}),
    };
    for (bool reportOnly : {false, true}) {
        for (const Json::Value& content : contents) {
            SCOPED_TRACE(content.toStyledString());
            CspRule rule("IframeWhitelist", reportOnly);
            ASSERT_TRUE(rule.Save(content));
            bool ok = false;
            EXPECT_EQ(content, ParseJson(root.Read(kRuleFile), &ok));
            EXPECT_TRUE(ok) << root.Read(kRuleFile);
        }
    }
}

TEST_F(RuleStoreTest, ASaveReplacesTheFileAndLeavesNoTemporaryFileBehind) {
    CspRule rule("IframeWhitelist", false);
    ASSERT_TRUE(rule.Save(RuleOf({"https://old.example.com"})));
    ASSERT_TRUE(rule.Save(RuleOf({"https://new.example.com"})));
    EXPECT_EQ(RuleOf({"https://new.example.com"}), ParseJson(root.Read(kRuleFile)));
    EXPECT_EQ((std::vector<std::string>{".lock", "IframeWhitelist.json"}), root.Entries("etc/csp"));
}

TEST_F(RuleStoreTest, ASaveRemovesTemporaryFilesAKilledWriterLeft) {
    root.Write("etc/csp/.IframeWhitelist.json.tmp-AbC123", "{\"rule\": {\"frame-anc");
    CspRule rule("IframeWhitelist", false);
    ASSERT_TRUE(rule.Save(RuleOf({"https://a.example.com"})));
    EXPECT_EQ((std::vector<std::string>{".lock", "IframeWhitelist.json"}), root.Entries("etc/csp"));
}

TEST_F(RuleStoreTest, AStoredFileThatIsNotARuleIsOverwrittenOrDeleted) {
    const std::string stored[] = {"not json {", "", "[1, 2]", "{\"rule\": ", std::string("\0\xff\n", 3)};
    for (const std::string& garbage : stored) {
        SCOPED_TRACE(garbage);
        root.Write(kRuleFile, garbage);
        CspRule rule("IframeWhitelist", false);
        ASSERT_TRUE(rule.Save(RuleOf({"https://a.example.com"})));
        EXPECT_EQ(RuleOf({"https://a.example.com"}), ParseJson(root.Read(kRuleFile)));

        root.Write(kRuleFile, garbage);
        rule.Delete();
        EXPECT_FALSE(root.Exists(kRuleFile));
    }
}

TEST_F(RuleStoreTest, DeleteRemovesTheRuleAndAMissingRuleIsHarmless) {
    CspRule rule("IframeWhitelist", false);
    rule.Delete();
    EXPECT_FALSE(root.Exists(kRuleFile));

    ASSERT_TRUE(rule.Save(RuleOf({"https://a.example.com"})));
    rule.Delete();
    EXPECT_FALSE(root.Exists(kRuleFile));
    rule.Delete();
    EXPECT_FALSE(root.Exists(kRuleFile));

    ASSERT_TRUE(rule.Save(RuleOf({"https://b.example.com"})));
    EXPECT_EQ(RuleOf({"https://b.example.com"}), ParseJson(root.Read(kRuleFile)));
}

TEST_F(RuleStoreTest, RulesOfOtherNamesLiveInTheirOwnFiles) {
    CspRule whitelist("IframeWhitelist", false);
    CspRule other("Other", true);
    ASSERT_TRUE(whitelist.Save(RuleOf({"https://a.example.com"})));
    ASSERT_TRUE(other.Save(RuleOf({"'self'"})));
    other.Delete();
    EXPECT_FALSE(root.Exists("etc/csp/Other.json"));
    EXPECT_EQ(RuleOf({"https://a.example.com"}), ParseJson(root.Read(kRuleFile)));
}

TEST_F(RuleStoreTest, ANameThatIsNoPlainFileNameIsRefusedAndReachesNoFile) {
    root.Write("etc/outside.json", "keep");
    root.Write("etc/csp/.lock.json", "keep");
    const std::string names[] = {
        "",
        "../outside",
        "..",
        "a/b",
        "/etc/passwd",
        ".lock",
        ".IframeWhitelist.json.tmp-x",
        std::string("a\0b", 3),
        "a\nb",
        "tab\tname",
        "del\x7f",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE("[" + name + "]");
        CspRule rule(name, false);
        EXPECT_FALSE(rule.Save(RuleOf({"https://a.example.com"})));
        rule.Delete();
        EXPECT_EQ("keep", root.Read("etc/outside.json"));
        EXPECT_EQ("keep", root.Read("etc/csp/.lock.json"));
        EXPECT_EQ((std::vector<std::string>{".lock.json"}), root.Entries("etc/csp"));
    }
    EXPECT_EQ((std::vector<std::string>{"csp", "outside.json"}), root.Entries("etc"));
}

TEST_F(RuleStoreTest, ContentThatIsNotAnObjectIsRefused) {
    CspRule rule("IframeWhitelist", false);
    ASSERT_TRUE(rule.Save(RuleOf({"https://a.example.com"})));
    const Json::Value refused[] = {Json::Value(), Json::Value(Json::arrayValue), Json::Value("text"),
                                   Json::Value(1)};
    for (const Json::Value& content : refused) {
        EXPECT_FALSE(rule.Save(content)) << content.toStyledString();
    }
    EXPECT_EQ(RuleOf({"https://a.example.com"}), ParseJson(root.Read(kRuleFile)));
}

TEST_F(RuleStoreTest, ASaveThatCannotWriteReportsFailureAndKeepsWhatWasThere) {
    // The rule folder's place is taken by a file, so no rule can be written.
    root.Write("etc/csp", "a file, not a folder");
    CspRule rule("IframeWhitelist", false);
    EXPECT_FALSE(rule.Save(RuleOf({"https://a.example.com"})));
    EXPECT_EQ("a file, not a folder", root.Read("etc/csp"));
    rule.Delete();
    EXPECT_EQ("a file, not a folder", root.Read("etc/csp"));
}

TEST_F(RuleStoreTest, ASaveThroughASymlinkOrOntoAFileThatIsNotRegularIsRefusedAndTouchesNothing) {
    namespace fs = std::filesystem;
    using Root = test_support::TempRoot;
    struct Case {
        const char* name;
        std::function<void(const Root& root, const Root& outside)> prepare;
    };
    const Case cases[] = {
        {"the rule a symlink to a file outside",
         [](const Root& r, const Root& outside) {
             fs::create_symlink(outside.File("private"), r.File(kRuleFile));
         }},
        {"the rule a symlink to a missing file",
         [](const Root& r, const Root& outside) {
             fs::create_symlink(outside.File("missing"), r.File(kRuleFile));
         }},
        {"the rule folder a symlink to a folder outside",
         [](const Root& r, const Root& outside) {
             fs::remove_all(r.File("etc/csp"));
             fs::create_symlink(outside.Path(), r.File("etc/csp"));
         }},
        {"the lock a symlink to a missing file",
         [](const Root& r, const Root& outside) {
             fs::remove(r.File("etc/csp/.lock"));
             fs::create_symlink(outside.File("missing"), r.File("etc/csp/.lock"));
         }},
        {"the rule a FIFO", [](const Root& r, const Root&) { ::mkfifo(r.File(kRuleFile).c_str(), 0644); }},
        {"the lock a FIFO",
         [](const Root& r, const Root&) {
             fs::remove(r.File("etc/csp/.lock"));
             ::mkfifo(r.File("etc/csp/.lock").c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root own;
        Root outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        outside.Write("private", "private text\n");
        own.Write("etc/csp/.lock", "");
        c.prepare(own, outside);
        const auto ownBefore = test_support::TreeSnapshot(own.Path());
        const auto outsideBefore = test_support::TreeSnapshot(outside.Path());
        CspRule rule("IframeWhitelist", false);
        EXPECT_FALSE(rule.Save(RuleOf({"https://a.example.com"})));
        EXPECT_EQ(test_support::TreeSnapshot(own.Path()), ownBefore);
        EXPECT_EQ(test_support::TreeSnapshot(outside.Path()), outsideBefore);
    }
}

TEST_F(RuleStoreTest, DeleteRemovesASymlinkedRuleItselfAndNeverWhatItNames) {
    test_support::TempRoot outside;
    outside.Write("private", "private text\n");
    root.Write("etc/csp/placeholder", "");
    std::filesystem::create_symlink(outside.File("private"), root.File(kRuleFile));
    CspRule("IframeWhitelist", false).Delete();
    EXPECT_FALSE(std::filesystem::is_symlink(root.File(kRuleFile)));
    EXPECT_EQ("private text\n", outside.Read("private"));
}

TEST_F(RuleStoreTest, ARewriteKeepsTheRuleFilesModeAndANewRuleIsReadableByAll) {
    CspRule rule("IframeWhitelist", false);
    const mode_t previous = ::umask(077);
    bool saved = rule.Save(RuleOf({"https://a.example.com"}));
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(0, ::stat(root.File(kRuleFile).c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);

    ASSERT_EQ(0, ::chmod(root.File(kRuleFile).c_str(), 0640));
    ASSERT_TRUE(rule.Save(RuleOf({"https://b.example.com"})));
    ASSERT_EQ(0, ::stat(root.File(kRuleFile).c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ(RuleOf({"https://b.example.com"}), ParseJson(root.Read(kRuleFile)));
}

TEST_F(RuleStoreTest, TheRootIsTakenFromTheEnvironmentAtEachUse) {
    test_support::TempRoot second;
    CspRule rule("IframeWhitelist", false);
    {
        test_support::ScopedRootEnv moved(second.Path());
        ASSERT_TRUE(rule.Save(RuleOf({"https://second.example.com"})));
    }
    EXPECT_FALSE(root.Exists(kRuleFile));
    EXPECT_EQ(RuleOf({"https://second.example.com"}), ParseJson(second.Read(kRuleFile)));
}

}  // namespace
