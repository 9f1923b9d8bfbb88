// The file helpers every store shares, on a temporary root: paths below the
// root cannot name anything outside it, only a missing file reads as
// missing, a replaced file keeps its mode while a new one gets exactly the
// mode its store asks for (0600 for private stores), and removing a symlink
// removes the link alone; and a file holds a text only when its bytes are
// exactly that text.
#include "support/files/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using tav_support::ReadResult;
using tav_support::RootedPath;

// Each test lays out real files with root, hands a helper a RootedPath built by Under, and then
// checks the return value, the error number or what is left on disk. The disk is real, so links,
// modes and the umask act as the kernel has them. gtest builds a new fixture for each test, so
// tests share no files, but the rounds of a loop inside one test do share root and must remove or
// overwrite what the round before left.
class FileIoTest : public testing::Test {
protected:
    RootedPath Under(const std::string& relative) const { return {root.Path(), relative}; }
    // lstat looks at the entry itself, so a symlink would give its own mode and not its target's.
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    mode_t ModeOf(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(root.File(relative).c_str(), &info), 0) << relative;
        return info.st_mode & 07777;
    }

    test_support::TempRoot root;
};

TEST_F(FileIoTest, APathWithAnEmptyDotOrDotDotPartIsRefusedBeforeAnyFileIsTouched) {
    // With this file in place, a plain open of inside/../inside/file, ./inside/file or
    // inside//file would succeed, so their refusal shows that the spelling of the path was judged.
    root.Write("inside/file", "x");
    const std::string refused[] = {"",
                                   "/etc/passwd",
                                   "../outside",
                                   "inside/../inside/file",
                                   "./inside/file",
                                   "inside//file",
                                   "inside/file/",
                                   "inside/."};
    for (const std::string& relative : refused) {
        SCOPED_TRACE(relative);
        std::string content;
        int error = 0;
        EXPECT_EQ(tav_support::ReadWholeFile(Under(relative), content, error), ReadResult::Failed);
        EXPECT_EQ(error, EINVAL);
        EXPECT_FALSE(tav_support::ReplaceFileAtomically(Under(relative), "new", 0644));
        EXPECT_FALSE(tav_support::FileLock(Under(relative)).IsHeld());
    }
    EXPECT_EQ(root.Read("inside/file"), "x");
    // A count of three also shows that no refused replace or lock left a new file behind below the
    // root.
    EXPECT_EQ(test_support::TreeSnapshot(root.Path()).size(), 3u);  // the root, inside and its file
}

TEST_F(FileIoTest, OnlyAFileOrFolderThatDoesNotExistReadsAsMissing) {
    struct Case {
        const char* relative;
        ReadResult result;
        int error;
    };
    root.Write("etc/file", "x");
    fs::create_directories(root.File("etc/folder"));
    // Both links lead to the readable etc/file, so the ELOOP rows below come from refusing to
    // follow a link and not from a broken one.
    fs::create_symlink("file", root.File("etc/link"));
    fs::create_directory_symlink("etc", root.File("linked"));
    // ENOENT alone goes with Missing, whether the file or a folder before it is absent. The other
    // errors must give Failed, or a caller could take a blocked file for one that was never
    // written.
    const Case cases[] = {
        {"etc/file", ReadResult::Ok, 0},
        {"etc/missing", ReadResult::Missing, ENOENT},
        {"missing/file", ReadResult::Missing, ENOENT},
        {"etc/file/inside", ReadResult::Failed, ENOTDIR},
        {"etc/folder", ReadResult::Failed, EISDIR},
        {"etc/link", ReadResult::Failed, ELOOP},
        {"linked/file", ReadResult::Failed, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        std::string content;
        int error = 0;
        EXPECT_EQ(tav_support::ReadWholeFile(Under(c.relative), content, error), c.result);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(FileIoTest, AFileIsReadWholeWhateverItsSize) {
    // Empty, small, and longer than one read block with a last byte that differs.
    std::string longText(200000, 'l');
    longText.back() = 'z';
    for (const std::string& text : {std::string(), std::string("tavtimeout=\"15\"\n"), longText}) {
        SCOPED_TRACE(text.size());
        root.Write("etc/system.conf", text);
        // Old text in content must be replaced and not appended to; after the empty file it has to
        // be empty.
        std::string content = "left over";
        int error = 0;
        EXPECT_EQ(tav_support::ReadWholeFile(Under("etc/system.conf"), content, error), ReadResult::Ok);
        EXPECT_EQ(content, text);
    }
}

TEST_F(FileIoTest, ANewFileGetsExactlyItsStoresModeWhateverTheUmask) {
    // A plain open that asks for 0644 under umask 077 would give 0600, so the helpers have to make
    // up for the umask.
    for (mode_t umask : {000, 022, 077}) {
        for (mode_t mode : {0600, 0644}) {
            // The trace prints the modes in decimal: 022 shows as 18 and 0600 as 384.
            SCOPED_TRACE(std::to_string(umask) + " " + std::to_string(mode));
            // A file left from the round before would keep its old mode, and the mode asked for
            // would go untested.
            fs::remove_all(root.File("var"));
            // The umask belongs to the whole process. It is put back before the ASSERT lines,
            // because a failing ASSERT returns at once and would leave it changed for later tests.
            const mode_t previous = ::umask(umask);
            const bool replaced = tav_support::ReplaceFileAtomically(Under("var/lib/store.json"), "{}", mode);
            const bool locked = tav_support::FileLock(Under("var/lib/store.json.lock"), mode).IsHeld();
            ::umask(previous);
            ASSERT_TRUE(replaced);
            ASSERT_TRUE(locked);
            EXPECT_EQ(ModeOf("var/lib/store.json"), mode);
            EXPECT_EQ(ModeOf("var/lib/store.json.lock"), mode);
        }
    }
}

TEST_F(FileIoTest, AReplacedFileKeepsItsModeAndNeverTheNewFilesMode) {
    // Three of these modes differ from the 0600 passed below, so a helper that applied its
    // argument to an existing file would fail. 0444 lets nobody write, yet the replace has to
    // succeed.
    for (mode_t kept : {0600, 0640, 0444, 0664}) {
        SCOPED_TRACE(kept);
        root.Write("var/lib/store.json", "old");
        ASSERT_EQ(::chmod(root.File("var/lib/store.json").c_str(), kept), 0);
        ASSERT_TRUE(tav_support::ReplaceFileAtomically(Under("var/lib/store.json"), "new", 0600));
        EXPECT_EQ(ModeOf("var/lib/store.json"), kept);
        EXPECT_EQ(root.Read("var/lib/store.json"), "new");
    }
}

TEST_F(FileIoTest, RemovingASymlinkRemovesTheLinkAndNotWhatItNames) {
    test_support::TempRoot outside;
    outside.Write("private", "kept");
    fs::create_directories(root.File("etc"));
    fs::create_symlink(outside.File("private"), root.File("etc/rule.json"));
    EXPECT_TRUE(tav_support::RemoveFileDurably(Under("etc/rule.json")));
    // is_symlink does not follow the link, so it tells whether the entry itself is gone.
    EXPECT_FALSE(fs::is_symlink(root.File("etc/rule.json")));
    EXPECT_EQ(outside.Read("private"), "kept");
}

TEST_F(FileIoTest, AFileHoldsATextOnlyWhenItsBytesAreExactlyThatText) {
    // Longer than one read block, so that a difference in a later block counts.
    std::string text(200000, 'r');
    text[150000] = 's';
    root.Write("rule", text);
    EXPECT_TRUE(tav_support::FileHoldsExactly(Under("rule"), text));
    std::string changed = text;
    // The length stays the same and one late byte differs, so comparing sizes or the first block
    // is not enough.
    changed[150001] = 't';
    EXPECT_FALSE(tav_support::FileHoldsExactly(Under("rule"), changed));
    // Here the file is one byte longer than the text, and on the next line one byte shorter; a
    // match on the common part must not count.
    EXPECT_FALSE(tav_support::FileHoldsExactly(Under("rule"), text.substr(0, text.size() - 1)));
    EXPECT_FALSE(tav_support::FileHoldsExactly(Under("rule"), text + "r"));
    root.Write("empty", "");
    EXPECT_TRUE(tav_support::FileHoldsExactly(Under("empty"), ""));
    // A missing file and an empty one both yield no bytes, but only the empty one holds the empty
    // text.
    EXPECT_FALSE(tav_support::FileHoldsExactly(Under("missing"), ""));
    fs::create_symlink(root.File("rule"), root.File("link"));
    EXPECT_FALSE(tav_support::FileHoldsExactly(Under("link"), text));
}

TEST_F(FileIoTest, AReadErrorNamesTheFileAndWhatStandsThere) {
    const RootedPath path = Under("etc/system.conf");
    struct Case {
        int error;
        const char* reason;
    };
    // No file is made in this test: the message is built from the path and the error number alone.
    const Case cases[] = {
        {EACCES, "Permission denied"},
        {ELOOP, "symbolic link"},
        {tav_support::kNotRegularFile, "not a regular file"},
    };
    for (const Case& c : cases) {
        const std::string what = tav_support::FileReadError(path, c.error).what();
        EXPECT_NE(what.find(root.File("etc/system.conf")), std::string::npos) << what;
        EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
}

}  // namespace
