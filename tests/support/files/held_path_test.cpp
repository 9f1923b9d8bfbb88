// Which folders only one user can change: the whole path from "/" checked on
// a fake of lstat (owners, modes, links, as a table), then the folders and
// files made below a real temporary root, which refuse a symlink and another
// user's folder or file.
#include "support/files/held_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "tests/testing/temp_root.h"

namespace {

using tav_support::CheckPathHeldBy;
using tav_support::RootedPath;
using tav_support::SharedWrite;

// Two levels of the same question are tested: could another user change or swap a folder on the
// way to a path? CheckPathHeldBy runs on FakeLstat, so any owner and mode can be tried without
// root rights; Healthy supplies a table that passes and a case spoils one entry of it.
// OwnFolderTest then runs OpenOwnFolder and PrepareOwnFile on real folders, where the tests can
// also check what was made and what was left alone.
constexpr uid_t kRoot = 0;
// The expected messages spell this number out as "uid 1000", so the two must change together.
constexpr uid_t kUser = 1000;

// Lstat joins type and mode into one st_mode, as the kernel reports it: S_IFDIR with 0755 gives
// 040755.
struct Entry {
    mode_t type;  // S_IFDIR, S_IFLNK, S_IFREG
    mode_t mode;
    uid_t owner;
};

// Paths are looked up as exact strings, with no walk through their parents, so a test must enter
// each folder that is to exist.
class FakeLstat final : public tav_support::PathLstat {
public:
    std::map<std::string, Entry> entries;
    // The error number is the return value itself, with 0 for success; errno is not set.
    int Lstat(const std::string& path, struct stat& info) const override {
        const auto found = entries.find(path);
        if (found == entries.end()) return ENOENT;
        // Clearing info first keeps fields of a path looked up earlier from showing through; only
        // the mode and the owner are filled in.
        info = {};
        info.st_mode = found->second.type | found->second.mode;
        info.st_uid = found->second.owner;
        return 0;
    }
};

// "/", "/srv" and "/srv/nimb" as an installed system has them; each case
// changes one entry.
FakeLstat Healthy() {
    FakeLstat fake;
    fake.entries["/"] = {S_IFDIR, 0755, kRoot};
    fake.entries["/srv"] = {S_IFDIR, 0755, kRoot};
    fake.entries["/srv/nimb"] = {S_IFDIR, 0750, kRoot};
    return fake;
}

// The folder itself and the folders above it follow different rules. A sticky bit keeps users from
// renaming or removing entries they do not own, so /srv with 01777 passes. It does not stop them
// from adding entries, so /srv/nimb with 01777 is refused.
TEST(CheckPathHeldBy, RefusesAFolderAnotherUserCouldChangeOrReplaceAndNamesItAndWhy) {
    // The path in a row names the entry to change; the path checked is /srv/nimb in every row.
    const struct {
        const char* name;
        std::string path;
        Entry entry;
        const char* expected;  // empty: held
    } cases[] = {
        {"a folder as installed", "/srv/nimb", {S_IFDIR, 0750, kRoot}, ""},
        {"the root owned by a user",
         "/srv/nimb",
         {S_IFDIR, 0755, kUser},
         "the folder /srv/nimb is owned by uid 1000"},
        {"the root group-writable",
         "/srv/nimb",
         {S_IFDIR, 0770, kRoot},
         "the folder /srv/nimb can be written by its group (mode 0770)"},
        {"the root world-writable",
         "/srv/nimb",
         {S_IFDIR, 0757, kRoot},
         "the folder /srv/nimb can be written by every user (mode 0757)"},
        {"the root world-writable even with the sticky bit",
         "/srv/nimb",
         {S_IFDIR, 01777, kRoot},
         "can be written by every user (mode 1777)"},
        {"the root a symlink", "/srv/nimb", {S_IFLNK, 0777, kRoot}, "/srv/nimb is a symbolic link"},
        {"the root a file", "/srv/nimb", {S_IFREG, 0600, kRoot}, "/srv/nimb is not a folder"},
        {"a folder above owned by a user",
         "/srv",
         {S_IFDIR, 0755, kUser},
         "the folder /srv above /srv/nimb is owned by uid 1000"},
        {"a folder above world-writable",
         "/srv",
         {S_IFDIR, 0777, kRoot},
         "the folder /srv above /srv/nimb can be written by other users and has no sticky bit (mode 0777)"},
        {"a folder above group-writable",
         "/srv",
         {S_IFDIR, 0775, kRoot},
         "can be written by other users and has no sticky bit (mode 0775)"},
        {"a folder above sticky and world-writable, as /tmp", "/srv", {S_IFDIR, 01777, kRoot}, ""},
        {"a symlink above",
         "/srv",
         {S_IFLNK, 0777, kRoot},
         "/srv on the way to /srv/nimb is a symbolic link"},
        {"/ owned by a user",
         "/",
         {S_IFDIR, 0755, kUser},
         "the folder / above /srv/nimb is owned by uid 1000"},
    };
    for (const auto& c : cases) {
        // Each case starts from its own healthy table, so a spoiled entry cannot reach the next
        // case.
        FakeLstat fake = Healthy();
        fake.entries[c.path] = c.entry;
        const tav_support::Status held = CheckPathHeldBy("/srv/nimb", kRoot, fake);
        // An empty text is found in any message, so the rows that expect success need their own
        // branch.
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(held.ok()) << c.name << ": " << held.message();
        } else {
            EXPECT_FALSE(held.ok()) << c.name;
            EXPECT_NE(held.message().find(c.expected), std::string::npos) << c.name << ": " << held.message();
        }
    }
}

TEST(CheckPathHeldBy, AMissingTailPassesAndTheFolderAboveItStillCounts) {
    FakeLstat fake = Healthy();
    // Neither new nor root is in the table, so lstat gives ENOENT for them, and the folders that
    // do exist decide the result.
    EXPECT_TRUE(CheckPathHeldBy("/srv/nimb/new/root", kRoot, fake).ok());
    // For this longer path /srv/nimb is a folder above, so the message must say "above", and it is
    // the lack of a sticky bit in 0777 that counts.
    fake.entries["/srv/nimb"] = {S_IFDIR, 0777, kRoot};
    const tav_support::Status held = CheckPathHeldBy("/srv/nimb/new/root", kRoot, fake);
    EXPECT_FALSE(held.ok());
    EXPECT_NE(held.message().find("/srv/nimb above /srv/nimb/new/root"), std::string::npos) << held.message();
}

class OwnFolderTest : public testing::Test {
protected:
    RootedPath Under(const std::string& relative) const { return {root.Path(), relative}; }
    test_support::TempRoot root;
};

TEST_F(OwnFolderTest, MakesMissingFoldersAndRefusesASymlinkOnTheWay) {
    const tav_support::StatusOr<tav_support::UniqueFd> made =
        tav_support::OpenOwnFolder(Under("var/log/httpd"), SharedWrite::Refuse);
    ASSERT_TRUE(made.ok()) << made.status().message();
    struct stat info {};
    // None of var, log and httpd existed before the call, so finding the last one shows that the
    // whole chain was made.
    ASSERT_EQ(::lstat(root.File("var/log/httpd").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    root.Write("elsewhere/keep", "x");
    // The link leads to a real folder inside the same root, so following it would work; the link
    // alone is the ground for refusal.
    ASSERT_EQ(::symlink(root.File("elsewhere").c_str(), root.File("run").c_str()), 0);
    const tav_support::StatusOr<tav_support::UniqueFd> linked =
        tav_support::OpenOwnFolder(Under("run/httpd"), SharedWrite::Refuse);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.status().message(),
              root.File("run") + " is a symbolic link, which is never followed here");
    // Had run been followed, httpd would have been made here.
    EXPECT_FALSE(root.Exists("elsewhere/httpd"));
}

TEST_F(OwnFolderTest, RefusesAFolderOthersMayWriteUnlessOnlyTheOwnerCounts) {
    ASSERT_EQ(::mkdir(root.File("run").c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022; chmod sets the exact
    // bits that the message below quotes.
    ASSERT_EQ(::chmod(root.File("run").c_str(), 0777), 0);
    const tav_support::StatusOr<tav_support::UniqueFd> refused =
        tav_support::OpenOwnFolder(Under("run/httpd"), SharedWrite::Refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().message(),
              "the folder " + root.File("run") + " can be written by other users than its owner (mode 0777)");
    // The folder and its mode are the same as in the refused call; only the SharedWrite argument
    // differs.
    EXPECT_TRUE(tav_support::OpenOwnFolder(Under("run/httpd"), SharedWrite::Allow).ok());
}

TEST_F(OwnFolderTest, PrepareOwnFileMakesTheFileAndRefusesALinkInItsPlace) {
    // The folders are missing as well, so this call has to make them before the file.
    ASSERT_TRUE(tav_support::PrepareOwnFile(Under("var/log/httpd/access.log"), 0600).ok());
    struct stat info {};
    ASSERT_EQ(::lstat(root.File("var/log/httpd/access.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    root.Write("secret", "kept");
    // The link's target is a regular file this test has just made, which leaves the link as the
    // reason to refuse.
    ASSERT_EQ(::symlink(root.File("secret").c_str(), root.File("var/log/httpd/error.log").c_str()), 0);
    const tav_support::Status linked = tav_support::PrepareOwnFile(Under("var/log/httpd/error.log"), 0600);
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.message().find("error.log is a symbolic link"), std::string::npos) << linked.message();
    // The target must not be emptied or written to on the way to the refusal.
    EXPECT_EQ(root.Read("secret"), "kept");
}

// Another user's folder or file: only root can make one for the test.
TEST_F(OwnFolderTest, RefusesAFolderOrFileAnotherUserOwns) {
    // Giving a file away needs privilege. GTEST_SKIP returns from the test, so nothing below runs
    // for an ordinary user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(::mkdir(root.File("run").c_str(), 0755), 0);
    // A group of -1 leaves the group as it is. With mode 0755 nobody but the owner can write, so
    // the owner is the only ground for refusal.
    ASSERT_EQ(::chown(root.File("run").c_str(), nobody, static_cast<gid_t>(-1)), 0);
    const tav_support::StatusOr<tav_support::UniqueFd> folder =
        tav_support::OpenOwnFolder(Under("run/httpd"), SharedWrite::Refuse);
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.status().message().find("the folder " + root.File("run") + " is owned by uid 65534"),
              std::string::npos)
        << folder.status().message();

    // This path does not pass through run, and its folders keep their owner, so the file alone
    // belongs to another user.
    root.Write("var/log/httpd/access.log", "");
    ASSERT_EQ(::chown(root.File("var/log/httpd/access.log").c_str(), nobody, static_cast<gid_t>(-1)), 0);
    const tav_support::Status file = tav_support::PrepareOwnFile(Under("var/log/httpd/access.log"), 0600);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.message().find("access.log is owned by uid 65534"), std::string::npos) << file.message();
}

}  // namespace
