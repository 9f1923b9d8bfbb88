// The stand-in engine on a temporary root: a saved list reads back through a
// fresh engine in stored order, the file is a JSON array of strings written
// crash-safe, a refused list or a failed write stores nothing, a stored
// file that is not what Save writes is read as the empty list, and one that
// cannot be read (a symlink, a FIFO, a file in a folder's place) throws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "hostapi/nimbw3.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/temp_root.h"

namespace {

using List = std::vector<std::string>;
using test_support::ParseJsonOrNull;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The path is relative to a temporary root. Beside it a save uses a lock, this name plus ".lock",
// and temporaries named ".trusted_proxies.json.tmp-" plus a suffix; the folder listings below
// depend on those names.
const char kListFile[] = "etc/httpd/trusted_proxies.json";

// Makes new private state on each call, so a read after a save cannot be answered from memory and
// has to go through the file. The root is fixed here, so the environment must already point at the
// wanted root.
nimbw3::Engine FreshEngine() {
    return nimbw3::Engine(boost::shared_ptr<nimbw3::Engine::Private>(new nimbw3::Engine::Private()));
}

// An exception for a list that cannot be read passes straight through to the caller; only the
// child process further down catches it.
List ReadList() {
    const nimbw3::TAV settings(FreshEngine());
    return settings.GetTrustProxyList();
}

// A refused list stops at the && and never reaches Save, so false can mean a refusal or a failed
// write. Tests that must tell the two apart call the steps themselves.
bool SaveList(const List& list) {
    nimbw3::TAV settings(FreshEngine());
    return settings.SetTrustProxyList(list) && settings.Save();
}

class EngineTest : public ::testing::Test {
protected:
    // Must stay declared before env, whose initializer takes its path. Destruction runs the other
    // way, so env goes first, while the folder still exists.
    test_support::TempRoot root;
    test_support::ScopedRootEnv env{root.Path()};
};

TEST_F(EngineTest, NothingStoredReadsAsTheEmptyList) {
    EXPECT_THAT(ReadList(), IsEmpty());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(root.Exists(kListFile));
}

TEST_F(EngineTest, ASavedListReadsBackThroughAFreshEngineInStoredOrder) {
    // The repeated range and the upper-case "DB8" show that items are kept as given: neither
    // sorted, merged nor rewritten to a canonical form.
    const List list{"192.168.1.0/24", "10.0.0.0/8", "2001:DB8::/32", "10.0.0.0/8"};
    ASSERT_TRUE(SaveList(list));
    EXPECT_EQ(list, ReadList());

    // Parsed here without the engine's own reader, so a writer and reader that share the same
    // mistake cannot hide it from the test.
    Json::Value stored = ParseJsonOrNull(root.Read(kListFile));
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(list.size(), stored.size());
    for (Json::ArrayIndex i = 0; i < stored.size(); ++i) EXPECT_EQ(list[i], stored[i].asString());
}

TEST_F(EngineTest, SavingTheEmptyListReplacesAStoredOne) {
    // A non-empty list goes in first, so the empty result cannot come from a file that was never
    // there. The empty list is stored as an empty array, not by removing the file.
    ASSERT_TRUE(SaveList({"10.0.0.0/8"}));
    ASSERT_TRUE(SaveList({}));
    EXPECT_THAT(ReadList(), IsEmpty());
    EXPECT_EQ(Json::Value(Json::arrayValue), ParseJsonOrNull(root.Read(kListFile)));
}

TEST_F(EngineTest, TheSettingsObjectKeepsTheEngineAfterTheHandleIsGone) {
    // The handle is a temporary that dies once the constructor returns.
    nimbw3::TAV settings(FreshEngine());
    ASSERT_TRUE(settings.SetTrustProxyList({"::1"}));
    ASSERT_TRUE(settings.Save());
    EXPECT_THAT(settings.GetTrustProxyList(), ElementsAre("::1"));
}

TEST_F(EngineTest, TheEngineKeepsTheRootItWasMadeUnder) {
    test_support::TempRoot other;
    nimbw3::Engine engine = FreshEngine();
    test_support::ScopedRootEnv moved(other.Path());
    // Built after the environment has moved, so a root looked up in this constructor or during
    // Save would put the file under other.
    nimbw3::TAV settings(engine);
    ASSERT_TRUE(settings.SetTrustProxyList({"10.0.0.0/8"}));
    ASSERT_TRUE(settings.Save());
    EXPECT_TRUE(root.Exists(kListFile));
    EXPECT_FALSE(other.Exists(kListFile));
}

TEST_F(EngineTest, AListWithOneRefusedItemIsRefusedWholeAndNothingIsWritten) {
    ASSERT_TRUE(SaveList({"9.0.0.0/8"}));
    const std::string before = root.Read(kListFile);
    for (const List& list : {List{"10.0.0.0/8", "10.0.0.1/8"}, List{""}, List{"10.0.0.0/8\n192.168.0.0/16"},
                             List{"::1", "fe80::1%eth0"}}) {
        nimbw3::TAV settings(FreshEngine());
        EXPECT_FALSE(settings.SetTrustProxyList(list));
        EXPECT_TRUE(settings.Save());  // nothing taken, nothing to write
        EXPECT_EQ(before, root.Read(kListFile));
    }
    EXPECT_THAT(ReadList(), ElementsAre("9.0.0.0/8"));
}

TEST_F(EngineTest, ASaveThatCannotWriteReportsFailureAndKeepsNoTemporaryFile) {
    // A folder where the file should be: the rename cannot replace it.
    root.Write("etc/httpd/trusted_proxies.json/placeholder", "");
    EXPECT_FALSE(SaveList({"10.0.0.0/8"}));
    // The lock file stays after a failed save; the temporary must be gone.
    EXPECT_THAT(root.Entries("etc/httpd"), ElementsAre("trusted_proxies.json", "trusted_proxies.json.lock"));
    EXPECT_THAT(root.Entries(kListFile), ElementsAre("placeholder"));
}

TEST_F(EngineTest, ASaveWithoutAFolderToWriteInReportsFailure) {
    // With a plain file at this path, nothing can be created below it, neither list, lock nor
    // temporary. The save has to answer false, not throw.
    root.Write("etc/httpd", "a file where the folder should be");
    EXPECT_FALSE(SaveList({"10.0.0.0/8"}));
    EXPECT_EQ("a file where the folder should be", root.Read("etc/httpd"));
}

// Runs body in a child killed after ten seconds: its exit status, or -1 when
// it did not exit (a hang).
int RunInChildWithin10Seconds(const std::function<int()>& body) {
    // The child works on a copy of the process. It leaves through _exit, which skips destructors
    // of static objects and exit handlers, so it does not run the parent's cleanup. The body's
    // result must fit in an exit status, 0 to 255; -2 means the fork or the wait failed.
    pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        ::alarm(10);
        ::_exit(body());
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so EINTR just waits again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -2;
    }
    // SIGALRM's default action kills the child, so a hang is not a normal exit and gives -1, as
    // does death by any other signal. A body returning 2 gives 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EngineTest, AStoredListThatIsThereButCannotBeReadThrowsRatherThanReadingAsEmpty) {
    namespace fs = std::filesystem;
    using Root = test_support::TempRoot;
    struct Case {
        const char* name;
        std::function<void(const Root& root, const Root& outside)> prepare;
        // Matched as a part of the message, so it may be the system's own error text, such as "Is
        // a directory", or wording of the engine's.
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in the list's place",
         [](const Root& r, const Root&) { r.Write("etc/httpd/trusted_proxies.json/placeholder", ""); },
         "Is a directory"},
        {"a file in etc/httpd's place",
         [](const Root& r, const Root&) { r.Write("etc/httpd", "[\"10.0.0.0/8\"]"); }, "Not a directory"},
        {"a symlink to a list outside",
         [](const Root& r, const Root& outside) {
             fs::create_directories(r.File("etc/httpd"));
             fs::create_symlink(outside.File("list"), r.File(kListFile));
         },
         "symbolic link"},
        {"etc/httpd a symlink to a folder outside",
         [](const Root& r, const Root& outside) {
             fs::create_directories(r.File("etc"));
             // Here the link is a parent folder, not the last part of the path, so refusing links
             // only when opening the final name would miss it.
             fs::create_symlink(outside.Path(), r.File("etc/httpd"));
         },
         "symbolic link"},
        {"a FIFO",
         [](const Root& r, const Root&) {
             // Opening a FIFO for reading normally blocks until a writer appears, and none does
             // here. This is why the read runs in a child with a time limit.
             fs::create_directories(r.File("etc/httpd"));
             ::mkfifo(r.File(kListFile).c_str(), 0644);
         },
         "not a regular file"},
        {"a device",
         [](const Root& r, const Root&) {
             fs::create_directories(r.File("etc/httpd"));
             // The null device: an old reader takes it for an empty list.
             if (::mknod(r.File(kListFile).c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
                 ::mkfifo(r.File(kListFile).c_str(), 0644);  // no right to make devices: a FIFO stands in
             }
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root own;
        Root outside;
        // Set before the fork, so the child inherits it and its fresh engine uses this case's root
        // instead of the fixture's.
        test_support::ScopedRootEnv ownEnv(own.Path());
        outside.Write("list", "[\"0.0.0.0/0\"]\n");
        outside.Write(kListFile, "[\"0.0.0.0/0\"]\n");
        c.prepare(own, outside);
        const std::string file = own.File(kListFile);
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as the exit status.
        int status = RunInChildWithin10Seconds([&c, &file] {
            try {
                // Returning at all is the failure, even with an empty list: that would pass off an
                // unreadable list as no trusted proxies.
                ReadList();
                return 1;
            } catch (const std::system_error& error) {
                const std::string what = error.what();
                return what.find(file) != std::string::npos && what.find(c.reason) != std::string::npos ? 0
                                                                                                        : 2;
            }
        });
        EXPECT_EQ(0, status)
            << "1: read as a list; 2: the message names not the file and reason; -1: it hung";
    }
}

TEST_F(EngineTest, ASaveThroughASymlinkIsRefusedAndTouchesNothing) {
    namespace fs = std::filesystem;
    for (const char* link : {kListFile, "etc/httpd/trusted_proxies.json.lock"}) {
        SCOPED_TRACE(link);
        test_support::TempRoot own;
        test_support::TempRoot outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        outside.Write("list", "[\"0.0.0.0/0\"]\n");
        // Compared as a string because link and kListFile are both char pointers, and == on those
        // would compare addresses.
        const bool listIsLink = std::string(link) == kListFile;
        // A lock that a save made before: what the save may make is not the point here.
        if (listIsLink) own.Write("etc/httpd/trusted_proxies.json.lock", "");
        fs::create_directories(own.File("etc/httpd"));
        // For the lock, the link's target does not exist. A save that followed the link while
        // creating its lock would make "missing" in the outside folder, which the second snapshot
        // would show.
        fs::create_symlink(outside.File(listIsLink ? "list" : "missing"), own.File(link));
        const auto ownBefore = test_support::TreeSnapshot(own.Path());
        const auto outsideBefore = test_support::TreeSnapshot(outside.Path());
        EXPECT_FALSE(SaveList({"10.0.0.0/8"}));
        EXPECT_EQ(ownBefore, test_support::TreeSnapshot(own.Path()));
        EXPECT_EQ(outsideBefore, test_support::TreeSnapshot(outside.Path()));
    }
}

TEST_F(EngineTest, ASaveKeepsTheListsMode) {
    ASSERT_TRUE(SaveList({"10.0.0.0/8"}));
    // A file swapped in by rename brings its own mode, so the save has to carry the old one over.
    // Set with chmod, 0600 does not depend on the umask.
    ASSERT_EQ(0, ::chmod(root.File(kListFile).c_str(), 0600));
    ASSERT_TRUE(SaveList({"192.168.0.0/16"}));
    struct stat info {};
    ASSERT_EQ(0, ::stat(root.File(kListFile).c_str(), &info));
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_THAT(ReadList(), ElementsAre("192.168.0.0/16"));
}

TEST_F(EngineTest, ASaveLeavesOnlyTheListAndItsLockBehindAndSweepsStaleTemporaries) {
    root.Write("etc/httpd/.trusted_proxies.json.tmp-AbC123", "left by a writer that was killed");
    ASSERT_TRUE(SaveList({"10.0.0.0/8"}));
    EXPECT_THAT(root.Entries("etc/httpd"), ElementsAre("trusted_proxies.json", "trusted_proxies.json.lock"));
}

// What a stored file that Save did not write reads as.
struct StoredFileCase {
    const char* name;
    std::string content;
    // Empty both for a valid empty array and for content that is refused; the two look the same to
    // a caller.
    List list;
};

TEST_F(EngineTest, AStoredFileReadsAsItsListOnlyWhenItIsAJsonArrayOfAcceptedTexts) {
    const StoredFileCase cases[] = {
        {"empty", "", {}},
        {"blank", "  \n\t\n", {}},
        {"an empty array", "[]", {}},
        {"spaced and on one line", " [ \"10.0.0.0/8\" ,\"::1\" ] \n", {"10.0.0.0/8", "::1"}},
        {"with JSON escapes", "[\"10.0.0.0\\/8\", \"\\u003a\\u003a1\"]", {"10.0.0.0/8", "::1"}},
        {"truncated in an item", "[\n  \"10.0.0.0/8\",\n  \"192.16", {}},
        {"truncated after an item", "[\n  \"10.0.0.0/8\",\n", {}},
        {"without its closing bracket", "[\"10.0.0.0/8\"", {}},
        {"a JSON object", "{\"proxylist\": [\"10.0.0.0/8\"]}", {}},
        {"a JSON string", "\"10.0.0.0/8\"", {}},
        {"JSON null", "null", {}},
        {"a number among the items", "[\"10.0.0.0/8\", 5]", {}},
        {"null among the items", "[\"10.0.0.0/8\", null]", {}},
        {"a nested array", "[\"10.0.0.0/8\", [\"::1\"]]", {}},
        {"an item the validator refuses", "[\"10.0.0.0/8\", \"10.0.0.1/8\"]", {}},
        {"an empty item", "[\"10.0.0.0/8\", \"\"]", {}},
        {"an item hiding a NUL", "[\"10.0.0.1\\u0000/8\"]", {}},
        {"an item with a line break", "[\"10.0.0.0/8\\n192.168.0.0/16\"]", {}},
        {"text after the array", "[\"10.0.0.0/8\"] [\"::1\"]", {}},
        {"a comment", "[\"10.0.0.0/8\"] // trusted", {}},
        {"one address a line, not JSON", "10.0.0.0/8\n192.168.1.0/24\n", {}},
        {"binary bytes", std::string("\xff\xfe\x00[\"::1\"]", 9), {}},
        {"nested far past the reader's limit", std::string(100000, '['), {}},
        {"closing brackets before deep nesting", std::string(5000, ']') + std::string(5000, '['), {}},
        {"deep nesting after a valid item",
         "[\"10.0.0.0/8\", " + std::string(5000, '[') + std::string(5000, ']') + "]",
         {}},
    };
    for (const StoredFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the list saved at the end of the previous round, so an empty result comes
        // from this content and not from a missing file.
        root.Write(kListFile, c.content);
        EXPECT_EQ(c.list, ReadList());
        // The next save replaces whatever was there.
        ASSERT_TRUE(SaveList({"192.168.1.0/24"}));
        EXPECT_THAT(ReadList(), ElementsAre("192.168.1.0/24"));
    }
}

}  // namespace
