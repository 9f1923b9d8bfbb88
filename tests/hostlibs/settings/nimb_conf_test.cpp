// The file-backed settings store on a temporary root: reads fall back to
// defaults whatever the file holds, but a file that is there and cannot be
// read throws; a reader keeps the view of its first read; writes change one
// key and keep every other line, the file's mode and owner, fail without harm
// (never through a symlink or on a FIFO), leave no temporary files, and lose
// nothing when several processes write at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "hostapi/settings.h"
#include "hostapi/timeout.h"
#include "tests/testing/child_process.h"
#include "tests/testing/temp_root.h"

namespace {

// Relative to a root: the tests pass it to a TempRoot to seed, inspect or replace the file. The
// settings calls are never handed this path, so a test passes only if the store finds the same
// file by itself through the root environment.
const char kConf[] = "etc/system.conf";

// Googletest builds a new fixture for each test, so no settings carry over from one test to the
// next. Tests that loop over cases and need a fresh root for each make a second TempRoot and
// ScopedRootEnv inside the loop, and the store then works on that root until the iteration ends.
class SettingsStoreTest : public testing::Test {
protected:
    // The raw bytes of the file, so that a test can check quoting, line order and line ends which
    // a NimbConf read would hide.
    std::string Conf() const { return root.Read(kConf); }
    // The names in the root's etc folder.
    std::set<std::string> EtcEntries() const {
        // A set, because a directory iterator gives names in no fixed order. The iterator skips
        // only the entries for the folder itself and its parent, so hidden temporary files are
        // counted too.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root.File("etc"))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Must stay above env: members are built in the order they are declared, and env takes its
    // path from root. They are destroyed in reverse, so the environment is dropped before the
    // folder.
    test_support::TempRoot root;
    test_support::ScopedRootEnv env{root.Path()};
};

// Content that does not parse is treated like a missing key, not like an error: a folder that is
// gone, an empty file and broken lines all have to give the same answers.
TEST_F(SettingsStoreTest, ReadsGiveDefaultsWhateverTheFileHolds) {
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot&)> prepare;
    };
    const Case cases[] = {
        {"no root folder at all", [](const test_support::TempRoot& r) { std::filesystem::remove(r.Path()); }},
        {"no file", [](const test_support::TempRoot&) {}},
        {"an empty file", [](const test_support::TempRoot& r) { r.Write(kConf, ""); }},
        {"garbage",
         [](const test_support::TempRoot& r) {
             // The length 5 is needed because the text starts with a zero byte, at which a string
             // built from the bare literal would end. The last line holds an escape that does not
             // parse, and the flag reads below get both of their defaults back, so such a line
             // counts as no setting.
             r.Write(kConf, std::string("\0\xFF\x01=\n", 5) + "===\n\"\"\"\nnum=\"15\nflag=\"yes\\q\"\n");
         }},
        {"only comments",
         [](const test_support::TempRoot& r) { r.Write(kConf, "# num=\"7\"\n# flag=yes\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, since prepare may delete the folder. ownEnv has to live
        // until the last read, because conf opens the file at its first read and not when it is
        // built.
        test_support::TempRoot own;
        test_support::ScopedRootEnv ownEnv(own.Path());
        c.prepare(own);
        NimbConf conf;
        EXPECT_STREQ(conf.Info("text", "fallback"), "fallback");
        // A null default comes back as an empty string, not as null; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(conf.Info("text", nullptr), "");
        EXPECT_EQ(conf.InfoInt("num", 15), 15);
        // Asked with both defaults: a fixed answer for a missing key would fail one of the two
        // checks.
        EXPECT_TRUE(conf.InfoCheckValue("flag", "yes", true));
        EXPECT_FALSE(conf.InfoCheckValue("flag", "yes", false));
    }
}

TEST_F(SettingsStoreTest, StoredTextsReadBackThroughEveryRead) {
    // The file holds flag without quotes and the others with them; both forms must be read. In
    // text, each backslash and quote pair in the file stands for one quote in the value.
    root.Write(kConf, "text=\"a \\\"quoted\\\" text\"\nnum=\"42\"\nflag=yes\nother=\"no\"\n");
    NimbConf conf;
    EXPECT_STREQ(conf.Info("text", ""), "a \"quoted\" text");
    EXPECT_EQ(conf.InfoInt("num", 15), 42);
    EXPECT_TRUE(conf.InfoCheckValue("flag", "yes", false));
    // The default here is true, so the false can only come from the stored text: a stored value
    // that does not match beats the default.
    EXPECT_FALSE(conf.InfoCheckValue("other", "yes", true));
    EXPECT_STREQ(conf.Info("absent", "d"), "d");
}

TEST_F(SettingsStoreTest, InfoCheckValueComparesTheWholeTextExactly) {
    struct Case {
        std::string stored;
        bool expected;
    };
    // The empty text is a stored value as well: it must give false even with the default true,
    // unlike a key that is absent.
    const Case cases[] = {
        {"yes", true},   {"no", false},   {"Yes", false}, {"YES", false},
        {"yes ", false}, {" yes", false}, {"", false},    {"yess", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(PLIXINFOSetKeyValue("flag", c.stored.c_str()), 0);
        NimbConf conf;
        // The default is the opposite of the expected answer, so falling back to it can never
        // pass. For "yes" the default is false and true is expected.
        EXPECT_EQ(conf.InfoCheckValue("flag", "yes", !c.expected), c.expected);
    }
}

TEST_F(SettingsStoreTest, InfoIntTakesOnlyWholeDecimalNumbersInIntRange) {
    struct Case {
        std::string stored;
        int expected;  // with the default 15
    };
    // A number outside the int range gives the default and is not clamped: 2147483647 is returned
    // as it is, while 2147483648, one more, gives 15. The twenty-digit number does not fit in 64
    // bits either, so a parser that wraps around would show here. Leading zeros and a minus sign
    // are accepted, but a plus sign, spaces or any trailing character spoil the whole text.
    const Case cases[] = {
        {"5", 5},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"-1", -1},
        {"65535", 65535},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 15},
        {"-2147483649", 15},
        {"99999999999999999999", 15},
        {" 5", 15},
        {"5 ", 15},
        {"5x", 15},
        {"+5", 15},
        {"--5", 15},
        {"-", 15},
        {"", 15},
        {"0x10", 15},
        {"1e3", 15},
        {"5.0", 15},
        {"\t5", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // All cases overwrite one key in the same root. Each needs a new NimbConf after the write,
        // because a reader that has already read would keep the earlier value.
        ASSERT_EQ(PLIXINFOSetKeyValue("tavtimeout", c.stored.c_str()), 0);
        NimbConf conf;
        EXPECT_EQ(conf.InfoInt("tavtimeout", 15), c.expected);
    }
}

TEST_F(SettingsStoreTest, AReaderLoadsTheFileAtItsFirstReadNotAtConstruction) {
    NimbConf conf;
    // The file does not exist while conf is being built. A constructor that loaded it would have
    // found nothing, and the read below would give the empty default.
    root.Write(kConf, "a=\"written after construction\"\n");
    EXPECT_STREQ(conf.Info("a", ""), "written after construction");
}

TEST_F(SettingsStoreTest, AReaderKeepsTheViewOfItsFirstReadForEveryKey) {
    root.Write(kConf, "a=\"1\"\nb=\"2\"\n");
    NimbConf conf;
    EXPECT_STREQ(conf.Info("a", ""), "1");
    // Changes made through the store in this same process must not reach conf either; b has not
    // been asked for yet, and c is not in the file at all at the first read.
    ASSERT_EQ(PLIXINFOSetKeyValue("b", "changed"), 0);
    ASSERT_EQ(PLIXINFOSetKeyValue("c", "added"), 0);
    // Keys not read before the changes come from the first read too: the
    // file is read once, not once per key.
    EXPECT_STREQ(conf.Info("b", ""), "2");
    EXPECT_STREQ(conf.Info("c", "absent"), "absent");
    std::filesystem::remove(root.File(kConf));
    EXPECT_STREQ(conf.Info("a", ""), "1");

    // A second reader takes its own view from the disk, where the file is now gone, so nothing
    // loaded by conf is shared with it.
    NimbConf fresh;
    EXPECT_STREQ(fresh.Info("a", "gone"), "gone");
    EXPECT_STREQ(fresh.Info("b", "gone"), "gone");
}

TEST_F(SettingsStoreTest, InfoTextsStayValidForTheReadersLifetime) {
    root.Write(kConf, "a=\"first text\"\nb=\"second\"\n");
    NimbConf conf;
    // Kept as a bare pointer on purpose: the reads that follow, of present and missing keys and
    // through all three methods, must neither move nor free the text it points to.
    const char* first = conf.Info("a", "");
    for (int i = 0; i < 100; ++i) {
        conf.Info("b", "");
        conf.Info("missing", "");
        conf.InfoInt("a", 0);
        conf.InfoCheckValue("b", "yes", false);
    }
    ASSERT_EQ(PLIXINFOSetKeyValue("a", "replaced on disk"), 0);
    EXPECT_STREQ(first, "first text");
    // Compares the addresses, not the texts: a repeated read of a key returns the very same
    // pointer.
    EXPECT_EQ(conf.Info("a", ""), first);
}

TEST_F(SettingsStoreTest, AWrittenValueReadsBackByteForByte) {
    std::string allBytes;
    // Starts at 1 because values are passed as C strings, which a zero byte would end. The other
    // 255 byte values all have to survive.
    for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
    // The value with x, a quote and a line break would, if written without escaping, close its own
    // setting and start a second one named other. The last check in the loop looks for that key
    // and must find it absent.
    const std::string values[] = {
        "", "plain", "a=b,c", "\"quoted\"", "back\\slash", "two\nlines\r\n", "x\"\nother=\"evil", allBytes};
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        ASSERT_EQ(PLIXINFOSetKeyValue("key", value.c_str()), 0);
        NimbConf conf;
        EXPECT_EQ(std::string(conf.Info("key", "absent")), value);
        EXPECT_STREQ(conf.Info("other", "absent"), "absent");
    }
}

TEST_F(SettingsStoreTest, ARewriteKeepsEveryOtherLineByteForByte) {
    // Each line tests one hazard: a Windows line end, an empty line, an unquoted value, a quote
    // that is never closed, bytes that are no setting, a key given twice, and a last line without
    // a newline.
    const std::string seeded =
        "# the system settings\r\n"
        "\n"
        "skip_checksrcip=yes\n"
        "broken=\"unclosed\n"
        "\x01\xFF not a setting at all\n"
        "notify_ip_change=\"no\"\n"
        "notify_ip_change=\"yes\"\n"
        "csp_header_option=\"no\"";
    root.Write(kConf, seeded);
    // The key stands in the file twice, as no and then as yes. The write leaves a single line for
    // it, so no older duplicate can contradict the new value.
    ASSERT_EQ(PLIXINFOSetKeyValue("notify_ip_change", "no"), 0);
    // A new key goes to the end. The last seeded line has no newline, so one must be added first
    // or the two settings would run together on one line.
    ASSERT_EQ(PLIXINFOSetKeyValue("enable_nimb_token", "yes"), 0);
    EXPECT_EQ(Conf(),
              "# the system settings\r\n"
              "\n"
              "skip_checksrcip=yes\n"
              "broken=\"unclosed\n"
              "\x01\xFF not a setting at all\n"
              "notify_ip_change=\"no\"\n"
              "csp_header_option=\"no\"\n"
              "enable_nimb_token=\"yes\"\n");
    NimbConf conf;
    EXPECT_TRUE(conf.InfoCheckValue("skip_checksrcip", "yes", false));
    EXPECT_FALSE(conf.InfoCheckValue("notify_ip_change", "yes", true));
    // The unclosed line is kept in the file byte for byte, yet it reads as absent: keeping a line
    // does not mean understanding it.
    EXPECT_STREQ(conf.Info("broken", "unparsed"), "unparsed");
}

TEST_F(SettingsStoreTest, WritesWithoutAKeyOrValueOrWithABadKeyAreRefused) {
    struct Case {
        const char* key;
        const char* value;
    };
    // A key with a space, an equals sign, a line break or a quote would change how its line is
    // read back, so it is refused, as are an empty key and a null key or value.
    const Case cases[] = {
        {nullptr, "v"}, {"key", nullptr}, {nullptr, nullptr}, {"", "v"},
        {"a b", "v"},   {"a=b", "v"},     {"a\nb", "v"},      {"k\"", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key == nullptr ? "(null)" : c.key));
        EXPECT_NE(PLIXINFOSetKeyValue(c.key, c.value), 0);
        // A refused write must not even create the settings file. The second loop repeats the
        // cases with a file in place, where the content has to stay the same.
        EXPECT_FALSE(root.Exists(kConf));
    }
    root.Write(kConf, "a=\"1\"\n");
    for (const Case& c : cases) EXPECT_NE(PLIXINFOSetKeyValue(c.key, c.value), 0);
    EXPECT_EQ(Conf(), "a=\"1\"\n");
}

TEST_F(SettingsStoreTest, TheTimeoutIsStoredOnlyWithinItsRange) {
    struct Case {
        int timeout;
        bool accepted;
    };
    // The accepted range is 1 to 65535 with both ends included; 0 and 65536 are the nearest
    // refused values on either side.
    const Case cases[] = {
        {1, true},   {15, true},     {65535, true},    {0, false},
        {-1, false}, {65536, false}, {INT_MIN, false}, {INT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Written anew for each case, so a refused value must leave exactly this 30 and not the
        // result of an earlier accepted case.
        root.Write(kConf, "tavtimeout=\"30\"\n");
        int rc = PLIXConfSetTAVTimeout(c.timeout);
        NimbConf conf;
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Conf(), "tavtimeout=\"" + std::to_string(c.timeout) + "\"\n");
            // The default -7 lies outside the accepted range, so a fall back to it cannot be taken
            // for a stored timeout.
            EXPECT_EQ(conf.InfoInt("tavtimeout", -7), c.timeout);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(Conf(), "tavtimeout=\"30\"\n");
        }
    }
}

TEST_F(SettingsStoreTest, WritesLeaveNoTemporaryFileAndRemoveStaleOnes) {
    // Only names that begin with the settings file's own temporary prefix may be cleaned up. The
    // second file has a similar ending but another beginning, and must survive.
    root.Write("etc/.system.conf.tmp-Ab12Cd", "left by a writer that was killed");
    root.Write("etc/unrelated.tmp-x", "not ours");
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(PLIXINFOSetKeyValue(("k" + std::to_string(i)).c_str(), "v"), 0);
    }
    ASSERT_EQ(PLIXConfSetTAVTimeout(20), 0);
    // The lock file stays behind after the writes; only the temporary files go away.
    const std::set<std::string> expected = {"system.conf", "system.conf.lock", "unrelated.tmp-x"};
    EXPECT_EQ(EtcEntries(), expected);
}

TEST_F(SettingsStoreTest, AFailedWriteReturnsNonZeroAndLeavesTheOldStateWhole) {
    const std::string old = "a=\"old\"\n# comment\n";
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot&)> prepare;
        const char* untouched;  // the path whose content must stay as it was
    };
    // The cases fail in different places: at the lock, at the settings file and at the folder that
    // holds both. Each puts a folder where a file belongs or the reverse, which stops root as
    // well, where permissions would not.
    const Case cases[] = {
        {"the lock file cannot be opened",
         [&old](const test_support::TempRoot& r) {
             r.Write(kConf, old);
             std::filesystem::create_directories(r.File("etc/system.conf.lock"));
         },
         kConf},
        {"the settings file is a folder",
         [](const test_support::TempRoot& r) {
             std::filesystem::create_directories(r.File(kConf));
             // A file inside the folder shows that a failed write has not removed or replaced the
             // folder.
             r.Write("etc/system.conf/inside", "x");
         },
         "etc/system.conf/inside"},
        {"etc is a file", [&old](const test_support::TempRoot& r) { r.Write("etc", old); }, "etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot own;
        test_support::ScopedRootEnv ownEnv(own.Path());
        c.prepare(own);
        const std::string before = own.Read(c.untouched);
        // Both ways of writing are tried on the same state; neither may report success or change
        // it.
        EXPECT_NE(PLIXINFOSetKeyValue("a", "new"), 0);
        EXPECT_NE(PLIXConfSetTAVTimeout(30), 0);
        EXPECT_EQ(own.Read(c.untouched), before);
    }
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadThrowsOnReadAndIsNeverClobbered) {
    const std::string old = "a=\"secret\"\n";
    root.Write(kConf, old);
    // Made beforehand and opened to all below, so that the child can take the lock and fails only
    // on the settings file.
    root.Write("etc/system.conf.lock", "");
    // Everything but the settings file itself is open to the child.
    namespace fs = std::filesystem;
    fs::permissions(root.Path(), fs::perms::all);
    fs::permissions(root.File("etc"), fs::perms::all);
    fs::permissions(root.File("etc/system.conf.lock"), fs::perms::all);
    fs::permissions(root.File(kConf), fs::perms::none);
    // Runs in a child because the rights given up there must not be lost to the test itself, which
    // still has to restore and read the file. The exit code names the step that went wrong; 100
    // means the rights could not be dropped.
    int status = settings_test::RunInChild([] {
        // Root reads any file; the child gives that up to meet EACCES.
        if (!settings_test::DropToUnprivilegedUser()) return 100;
        NimbConf conf;
        try {
            conf.Info("a", "default");
            return 1;
        } catch (const std::system_error& error) {
            if (error.code().value() != EACCES) return 4;
        }
        // The child may write to the folder, and that is enough to put a new file in the old one's
        // place. A writer that did so without being able to read the old content would lose a, so
        // it has to refuse.
        if (PLIXINFOSetKeyValue("b", "new") == 0) return 2;
        if (PLIXConfSetTAVTimeout(30) == 0) return 3;
        return 0;
    });
    // Given back before the file is read below, since without it a test run by an ordinary user
    // could not open the file.
    fs::permissions(root.File(kConf), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Conf(), old);
}

// What stands in the settings file's place, or a folder's on its way, that
// is there and is no readable file.
struct UnreadableCase {
    const char* name;
    // The second root lies outside the one the store uses; the symlink cases point into it.
    std::function<void(const test_support::TempRoot& root, const test_support::TempRoot& outside)> prepare;
    const char* reason;  // in the message of the error
    bool unprivileged;   // read as an unprivileged user, so permissions count
};

// Shared by the read test and the write test below. Each prepare expects a regular settings file
// to be there already, and a system.conf directly inside outside.
std::vector<UnreadableCase> UnreadableCases() {
    namespace fs = std::filesystem;
    using Root = test_support::TempRoot;
    return {
        {"no read permission",
         [](const Root& r, const Root&) { fs::permissions(r.File(kConf), fs::perms::none); },
         "Permission denied", true},
        {"etc without search permission",
         [](const Root& r, const Root&) { fs::permissions(r.File("etc"), fs::perms::owner_read); },
         "Permission denied", true},
        {"a folder in the file's place",
         [](const Root& r, const Root&) {
             fs::remove(r.File(kConf));
             fs::create_directories(r.File(kConf));
         },
         "Is a directory", false},
        {"a file in etc's place",
         [](const Root& r, const Root&) {
             fs::remove_all(r.File("etc"));
             r.Write("etc", "num=7\n");
         },
         "Not a directory", false},
        {"a file in the root's place",
         [](const Root& r, const Root&) {
             // The root's path itself becomes a plain file, so even the first folder on the way
             // cannot be entered.
             fs::remove_all(r.Path());
             std::ofstream(r.Path()) << "num=7\n";
         },
         "Not a directory", false},
        {"a symlink to a file outside the root",
         [](const Root& r, const Root& outside) {
             fs::remove(r.File(kConf));
             // The target is a readable file with valid settings, so following the link would give
             // an answer; only refusing the link gives the error.
             fs::create_symlink(outside.File("system.conf"), r.File(kConf));
         },
         "symbolic link", false},
        {"etc a symlink to a folder outside the root",
         [](const Root& r, const Root& outside) {
             fs::remove_all(r.File("etc"));
             // The outside folder holds a system.conf of its own, so the path would lead to a
             // readable file through the link. Checking only the last part of the path for a
             // symlink would miss this.
             fs::create_symlink(outside.Path(), r.File("etc"));
         },
         "symbolic link", false},
        {"a FIFO",
         [](const Root& r, const Root&) {
             // Opening a FIFO for reading normally blocks until a writer comes, which is why the
             // tests using these cases run the store under a time limit.
             fs::remove(r.File(kConf));
             ::mkfifo(r.File(kConf).c_str(), 0644);
         },
         "not a regular file", false},
        {"a device",
         [](const Root& r, const Root&) {
             fs::remove(r.File(kConf));
             // The null device: an old reader takes it for an empty file.
             if (::mknod(r.File(kConf).c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
                 ::mkfifo(r.File(kConf).c_str(), 0644);  // no right to make devices: a FIFO stands in
             }
         },
         "not a regular file", false},
    };
}

TEST_F(SettingsStoreTest, EveryReadOfAFileThatIsThereButCannotBeReadThrowsNamingTheFile) {
    for (const UnreadableCase& c : UnreadableCases()) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot own;
        test_support::TempRoot outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        own.Write(kConf, "text=\"stored\"\nnum=\"7\"\nflag=\"yes\"\n");
        outside.Write("system.conf", "text=\"outside\"\n");
        // Opens the root folder to the unprivileged child, so that it gets as far as the obstacle
        // under test. It comes before prepare, which may put a file in the folder's place.
        std::filesystem::permissions(own.Path(), std::filesystem::perms::all);
        c.prepare(own, outside);
        const std::string file = own.File(kConf);
        int status = settings_test::RunInChildWithin(10, [&c, &file] {
            if (c.unprivileged && !settings_test::DropToUnprivilegedUser()) return 100;
            NimbConf conf;
            // The last read repeats the first: a failed load must not be remembered as an empty
            // file that answers with defaults from then on.
            const std::function<void()> reads[] = {
                [&conf] { conf.Info("text", "default"); }, [&conf] { conf.InfoInt("num", 15); },
                [&conf] { conf.InfoCheckValue("flag", "yes", false); },
                [&conf] { conf.Info("text", "default"); },  // a second read throws as well
            };
            // The number of the read in progress, from 1. If InfoInt, the second, gave an answer,
            // the child would return 2; if it threw with a message lacking the path or the reason,
            // 12.
            int code = 1;
            for (const auto& read : reads) {
                try {
                    read();
                    return code;  // gave an answer
                } catch (const std::system_error& error) {
                    const std::string what = error.what();
                    // The message must hold the full path of the settings file even when the
                    // obstacle is etc or the root above it.
                    if (what.find(file) == std::string::npos || what.find(c.reason) == std::string::npos) {
                        std::fprintf(stderr, "message: %s\n", error.what());
                        return 10 + code;
                    }
                }
                ++code;
            }
            return 0;
        });
        EXPECT_EQ(status, 0)
            << "1-4: a read gave an answer; 11-14: its message names not the file and reason";
    }
}

TEST_F(SettingsStoreTest, AWriteToAFileThatIsThereButCannotBeReadFailsAndChangesNothing) {
    for (const UnreadableCase& c : UnreadableCases()) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot own;
        test_support::TempRoot outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        own.Write(kConf, "a=\"old\"\n");
        outside.Write("system.conf", "a=\"outside\"\n");
        // Writable for everyone, so that only the unreadable file can stop a write.
        own.Write("etc/system.conf.lock", "");
        // The empty name stands for the root folder itself. This must come before prepare, which
        // in some cases takes permissions away again.
        for (const char* open : {"", "etc", "etc/system.conf.lock"}) {
            std::filesystem::permissions(own.File(open), std::filesystem::perms::all);
        }
        c.prepare(own, outside);
        // Taken after prepare, so the obstacle itself is part of the state that must not change.
        // Comparing whole trees also catches a temporary file left behind, or a write that went
        // through a symlink into the outside root.
        const auto ownBefore = test_support::TreeSnapshot(own.Path());
        const auto outsideBefore = test_support::TreeSnapshot(outside.Path());
        int status = settings_test::RunInChildWithin(10, [&c] {
            if (c.unprivileged && !settings_test::DropToUnprivilegedUser()) return 100;
            if (PLIXINFOSetKeyValue("a", "new") == 0) return 1;
            if (PLIXConfSetTAVTimeout(30) == 0) return 2;
            return 0;
        });
        EXPECT_EQ(status, 0) << "1, 2: a write reported success; -1: it hung";
        EXPECT_EQ(test_support::TreeSnapshot(own.Path()), ownBefore);
        EXPECT_EQ(test_support::TreeSnapshot(outside.Path()), outsideBefore);
    }
}

TEST_F(SettingsStoreTest, ALockFileThatIsASymlinkOrNoRegularFileRefusesTheWriteAndMakesNothing) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot& root, const std::string& target)> prepare;
    };
    const Case cases[] = {
        {"a symlink to a missing file",
         [](const test_support::TempRoot& r, const std::string& target) {
             // The link's target does not exist. Opening the lock through it with permission to
             // create would make a file in the outside root, which the last check of the loop
             // expects to be empty.
             fs::create_symlink(target, r.File("etc/system.conf.lock"));
         }},
        {"a FIFO", [](const test_support::TempRoot& r,
                      const std::string&) { ::mkfifo(r.File("etc/system.conf.lock").c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot own;
        test_support::TempRoot outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        own.Write(kConf, "a=\"old\"\n");
        c.prepare(own, outside.File("made-through-a-link"));
        const auto ownBefore = test_support::TreeSnapshot(own.Path());
        // The child's time limit turns a writer that blocks on the FIFO into a failed case instead
        // of a test that never ends.
        int status =
            settings_test::RunInChildWithin(10, [] { return PLIXINFOSetKeyValue("a", "new") != 0 ? 0 : 1; });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(test_support::TreeSnapshot(own.Path()), ownBefore);
        EXPECT_EQ(outside.Entries(""), std::vector<std::string>{});
    }
}

TEST_F(SettingsStoreTest, WritersMeetingAFifoAsTheFileFailAtOnceAndHoldNoLock) {
    // Written only so that the etc folder exists for mkfifo, which does not make parent folders.
    root.Write("etc/placeholder", "");
    ASSERT_EQ(::mkfifo(root.File(kConf).c_str(), 0644), 0);
    std::vector<std::function<int()>> writers;
    for (int i = 0; i < 4; ++i) {
        // The alarm's default action kills a writer that hangs, which shows as -1. Four run at
        // once so that one stuck while holding the lock would hold up the others too.
        writers.push_back([] {
            ::alarm(10);
            return PLIXINFOSetKeyValue("a", "new") != 0 ? 0 : 1;
        });
    }
    for (int status : settings_test::RunInChildrenAtOnce(writers)) EXPECT_EQ(status, 0) << "-1: it hung";
    std::filesystem::remove(root.File(kConf));
    // With the FIFO gone the next write succeeds, so the failed writers have left neither a held
    // lock nor anything else in its way.
    EXPECT_EQ(PLIXINFOSetKeyValue("a", "new"), 0);
    EXPECT_EQ(Conf(), "a=\"new\"\n");
}

TEST_F(SettingsStoreTest, ARewriteKeepsTheFilesModeOwnerAndGroupAndANewFileIsReadableByAll) {
    namespace fs = std::filesystem;
    // Under this mask a file created in the ordinary way would end up as 0600 at most. The
    // expected 0644 therefore has to be set explicitly by the store.
    const mode_t previous = ::umask(077);
    ASSERT_EQ(PLIXINFOSetKeyValue("a", "first"), 0);
    ::umask(previous);
    EXPECT_EQ(fs::status(root.File(kConf)).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read | fs::perms::others_read);

    // Only root may give a file to another owner, so the owner and group are checked only then;
    // the modes are checked for any user.
    const bool asRoot = ::geteuid() == 0;
    for (mode_t mode : {0600, 0640, 0400, 0664}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(root.File(kConf).c_str(), mode), 0);
        if (asRoot) {
            // Ids that differ from the test's own 0, so a replacement file left with its creator's
            // owner and group would be noticed.
            ASSERT_EQ(::chown(root.File(kConf).c_str(), 1234, 5678), 0);
        }
        // Stores a different value in each round, so the content check below cannot pass on an
        // earlier write. The mode is written in decimal: 0600 becomes 384.
        ASSERT_EQ(PLIXINFOSetKeyValue("a", std::to_string(mode).c_str()), 0);
        struct stat info {};
        ASSERT_EQ(::stat(root.File(kConf).c_str(), &info), 0);
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        if (asRoot) {
            EXPECT_EQ(info.st_uid, 1234u);
            EXPECT_EQ(info.st_gid, 5678u);
        }
        EXPECT_EQ(Conf(), "a=\"" + std::to_string(mode) + "\"\n");
    }
}

TEST_F(SettingsStoreTest, AWriterThatMayNotKeepTheGroupTakesTheGroupsBitsAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    root.Write(kConf, "a=\"old\"\n");
    root.Write("etc/system.conf.lock", "");
    // Gives nobody what a rewrite needs: access to the folders and to the lock file.
    for (const char* open : {"", "etc", "etc/system.conf.lock"}) {
        std::filesystem::permissions(root.File(open), std::filesystem::perms::all);
    }
    // Group 4321 may write the file and others read it; nobody is no member
    // of the group.
    ASSERT_EQ(::chown(root.File(kConf).c_str(), 0, 4321), 0);
    ASSERT_EQ(::chmod(root.File(kConf).c_str(), 0664), 0);
    int status = settings_test::RunInChild([] {
        if (!settings_test::DropToUnprivilegedUser()) return 100;
        return PLIXINFOSetKeyValue("a", "new") == 0 ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kConf).c_str(), &info), 0);
    // An ordinary user cannot hand a file to root or to a group it is not in, so the rewritten
    // file belongs to the writer. The bits granted to group 4321 must not pass to the new group:
    // 0664 without 0060 is 0604.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // Kept as 0664, the file would open to writes by nobody's own group.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(Conf(), "a=\"new\"\n");
}

TEST_F(SettingsStoreTest, AWriteCutShortByTheDiskLeavesTheOldFileAndNoTemporary) {
    std::string old;
    // The lines add up to 5290 bytes, so the child below may write 2645. The file with key0
    // changed needs 5280 and cannot fit.
    for (int i = 0; i < 200; ++i) old += "key" + std::to_string(i) + "=\"some stored value\"\n";
    root.Write(kConf, old);
    int status = settings_test::RunInChild([&old] {
        // The child may write files of half the old size only, so the new
        // file breaks off in the middle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are set. With the signal ignored, a write past the
        // limit returns an error instead of killing the child, so the store gets the chance to
        // clean up. The limit ends with the child.
        rlimit limit{static_cast<rlim_t>(old.size() / 2), static_cast<rlim_t>(old.size() / 2)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        return PLIXINFOSetKeyValue("key0", "changed") != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "the write must report failure";
    EXPECT_EQ(Conf(), old);
    const std::set<std::string> expected = {"system.conf", "system.conf.lock"};
    EXPECT_EQ(EtcEntries(), expected);
}

// A write keeps all other lines, so two writers starting from the same old content would each drop
// the other's key. The 400 writes are made to collide to show that they are serialised.
TEST_F(SettingsStoreTest, ProcessesWritingDifferentKeysAtOnceLoseNone) {
    const int processes = 8;
    const int keysEach = 50;
    const std::string seeded = "# kept\nseed=\"1\"\n";
    root.Write(kConf, seeded);
    auto key = [](int p, int k) { return "p" + std::to_string(p) + "_k" + std::to_string(k); };
    // Each value holds a quote and a line break, so escaping is tested under contention too: for
    // writer 3 and key 7 it is v, a quote, 3, a line break and 7.
    auto value = [](int p, int k) { return "v\"" + std::to_string(p) + "\n" + std::to_string(k); };
    std::vector<std::function<int()>> writers;
    for (int p = 0; p < processes; ++p) {
        // Captures by copy, so that each writer keeps its own p after the loop has moved on.
        writers.push_back([p, key, value] {
            int failures = 0;
            for (int k = 0; k < keysEach; ++k) {
                if (PLIXINFOSetKeyValue(key(p, k).c_str(), value(p, k).c_str()) != 0) ++failures;
            }
            return failures == 0 ? 0 : 1;
        });
    }
    for (int status : settings_test::RunInChildrenAtOnce(writers)) EXPECT_EQ(status, 0);

    NimbConf conf;
    for (int p = 0; p < processes; ++p) {
        for (int k = 0; k < keysEach; ++k) {
            ASSERT_EQ(std::string(conf.Info(key(p, k).c_str(), "lost")), value(p, k)) << key(p, k);
        }
    }
    EXPECT_STREQ(conf.Info("seed", ""), "1");
    const std::string text = Conf();
    // The seeded comment and setting must still stand first, untouched by 400 rewrites.
    EXPECT_EQ(text.compare(0, seeded.size(), seeded), 0);
    // Two seeded lines and one for each key make 402. A line break stored unescaped inside a
    // value, or a key written twice, would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + processes * keysEach);
    const std::set<std::string> expected = {"system.conf", "system.conf.lock"};
    EXPECT_EQ(EtcEntries(), expected);
}

}  // namespace
