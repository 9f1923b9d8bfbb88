// The undo snapshot of the stores a set writes, on a temporary root: a
// restore puts back each store exactly (bytes, mode, owner, or absence), a
// Take writes no store and fails with its cause, a half-written snapshot is
// dropped at start, a restore cut short is finished by the next start, and a
// committed set is never undone.
#include "server/web/undo/undo_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "server/web/undo/undo_at_start.h"
#include "support/files/file_io.h"
#include "tests/testing/temp_root.h"

namespace {

using test_support::TempRoot;
using test_support::TreeSnapshot;

// The stores these tests lay and check, each as a path relative to the temporary root.
const std::string kSettings = "etc/system.conf";
const std::string kWhitelist = "etc/csp/IframeWhitelist.json";
const std::string kProxies = "etc/httpd/trusted_proxies.json";

// A store as a test lays it: its bytes and mode, or absent.
struct Store {
    // No value means that the file does not exist, which is not the same as a file of zero bytes.
    // A restore must keep the two apart.
    std::optional<std::string> content;
    mode_t mode = 0644;
};
const Store kAbsent{};

// Puts one store into the given state, whatever was there before. The result of unlink is ignored
// because the file may well be absent already. An ASSERT in here leaves only this helper, not the
// test that called it.
void Lay(const TempRoot& root, const std::string& relative, const Store& store) {
    ::unlink(root.File(relative).c_str());
    if (!store.content) return;
    root.Write(relative, *store.content);
    // The mode is set explicitly, since the one a new file gets depends on the process's umask.
    ASSERT_EQ(::chmod(root.File(relative).c_str(), store.mode), 0) << std::strerror(errno);
}

void ExpectHolds(const TempRoot& root, const std::string& relative, const Store& store) {
    // lstat is used throughout so that a symlink counts as itself: a dangling link is not taken
    // for an absent store, and a link to a good file fails the regular file check.
    struct stat info {};
    if (!store.content) {
        EXPECT_NE(::lstat(root.File(relative).c_str(), &info), 0) << relative << " should be absent";
        return;
    }
    ASSERT_EQ(::lstat(root.File(relative).c_str(), &info), 0) << relative << ": " << std::strerror(errno);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << relative;
    EXPECT_EQ(info.st_mode & 07777, store.mode) << relative;
    // Compared inside EXPECT_TRUE so that a mismatch in a store of several megabytes does not
    // print both contents.
    EXPECT_TRUE(root.ReadIfPresent(relative) == store.content) << relative << " does not hold its bytes";
}

// Bytes of every value, NULs and newlines too, size bytes in all.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Keeps bits 13 to 20 of each product, so the result is the same on every run: the first bytes
    // are 0, 187 and 119. The large case asks for 3 << 20 = 3145728 bytes and for (1 << 20) + 7 =
    // 1048583, an odd length that a copy made in whole blocks would get wrong.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// One set, told as the stores before it and after it. The test lays the first three, takes the
// snapshot, lays the second three and expects a restore to bring back the first.
struct RestoreCase {
    const char* what;
    Store settings, whitelist, proxies;           // before the set
    Store setSettings, setWhitelist, setProxies;  // what the set leaves
};

TEST(UndoSnapshotRestore, PutsBackEachStoreExactlyAsItWas) {
    const std::vector<RestoreCase> cases{
        {"absent before, created by the set: removed",
         kAbsent,
         kAbsent,
         kAbsent,
         {"tavtimeout=\"5\"\n"},
         {"{\"rule\":{}}"},
         {"[\"10.0.0.1\"]"}},
        {"changed by the set: the old bytes and modes back",
         {"tavtimeout=\"15\"\n", 0600},
         {"{\"rule\":{\"frame-ancestors\":[\"a.example\"]}}", 0640},
         {"[]", 0604},
         {"tavtimeout=\"1\"\n", 0600},
         {"{}", 0640},
         {"[\"::1\"]", 0604}},
        {"removed by the set: made again with its mode",
         {"k=\"v\"\n", 0640},
         {"{}", 0600},
         {"[]", 0644},
         kAbsent,
         kAbsent,
         kAbsent},
        {"large and binary bytes, exact",
         {Bytes(3 << 20), 0644},
         kAbsent,
         {Bytes((1 << 20) + 7), 0600},
         {"x", 0644},
         {"{}", 0644},
         {Bytes(5), 0600}},
        {"empty files stay empty, not absent",
         {"", 0644},
         {"", 0600},
         kAbsent,
         {"a", 0644},
         {"b", 0600},
         kAbsent},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        Lay(root, kSettings, c.settings);
        Lay(root, kWhitelist, c.whitelist);
        Lay(root, kProxies, c.proxies);
        web::UndoSnapshot undo(root.Path());
        const tav_support::Status taken = undo.Take();
        ASSERT_TRUE(taken.ok()) << taken.message();
        // Lay unlinks before it writes, so the set leaves new files rather than edited ones. When
        // it leaves none, the restore can learn the old bytes and mode only from the snapshot.
        Lay(root, kSettings, c.setSettings);
        Lay(root, kWhitelist, c.setWhitelist);
        Lay(root, kProxies, c.setProxies);

        const tav_support::Status restored = undo.Restore();
        ASSERT_TRUE(restored.ok()) << restored.message();
        ExpectHolds(root, kSettings, c.settings);
        ExpectHolds(root, kWhitelist, c.whitelist);
        ExpectHolds(root, kProxies, c.proxies);
        // A restore that succeeds also empties the snapshot folder. An earlier snapshot left there
        // would make the next Take fail.
        EXPECT_EQ(root.Entries(web::kUndoFolder), std::vector<std::string>{}) << "the snapshot is dropped";
    }
}

TEST(UndoSnapshotRestore, GivesEachStoreBackToItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempRoot root;
    // Any id other than root's serves here, as the files written below belong to root.
    const uid_t other = 65534;
    root.Write(kSettings, "tavtimeout=\"15\"\n");
    root.Write(kProxies, "[]");
    ASSERT_EQ(::chown(root.File(kSettings).c_str(), other, other), 0) << std::strerror(errno);
    // Here only the group differs from root's, while the settings file differs in both. A restore
    // that mixed up owner and group, or gave back just one of them, would fail on one of the two
    // files.
    ASSERT_EQ(::chown(root.File(kProxies).c_str(), 0, other), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(root.File(kSettings).c_str(), 0640), 0);
    web::UndoSnapshot undo(root.Path());
    ASSERT_TRUE(undo.Take().ok());
    // The set leaves root's own files in their place.
    for (const std::string& store : {kSettings, kProxies}) {
        ::unlink(root.File(store).c_str());
        // The file was unlinked first, so this makes a new one owned by root instead of writing
        // into the old one, which would have kept its owner.
        root.Write(store, "changed");
    }
    const tav_support::Status restored = undo.Restore();
    ASSERT_TRUE(restored.ok()) << restored.message();
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kSettings).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_gid, other);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(root.File(kProxies).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, other);
    EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"15\"\n");
}

TEST(UndoSnapshotRestore, ReplacesASymlinkTheSetLeftWithoutFollowingIt) {
    TempRoot root;
    root.Write(kSettings, "mine\n");
    web::UndoSnapshot undo(root.Path());
    ASSERT_TRUE(undo.Take().ok());
    root.Write("outside", "not a store\n");
    ::unlink(root.File(kSettings).c_str());
    // The store's path now leads to a file that is no store. A restore that wrote through the link
    // would overwrite that file and leave the link in place, so both are checked below.
    ASSERT_EQ(::symlink(root.File("outside").c_str(), root.File(kSettings).c_str()), 0);
    const tav_support::Status restored = undo.Restore();
    ASSERT_TRUE(restored.ok()) << restored.message();
    ExpectHolds(root, kSettings, {"mine\n", 0644});
    EXPECT_EQ(root.Read("outside"), "not a store\n");
}

void WritesNoStoreAndKeepsItsCopiesPrivate(bool folderThere) {
    TempRoot root;
    root.Write(kSettings, "tavtimeout=\"15\"\n");
    root.Write(kWhitelist, "{}");
    if (folderThere) {
        // A leftover copy with no manifest beside it is not a finished snapshot, so Take must go
        // ahead rather than refuse.
        root.Write(std::string(web::kUndoFolder) + "/store-0", "stale");
        // Open to others on purpose: Take has to tighten a folder that it finds, not only give the
        // right mode to one that it makes.
        ASSERT_EQ(::chmod(root.File(web::kUndoFolder).c_str(), 0755), 0);
    }
    // Only etc is compared, because Take does write its own folder elsewhere under the root.
    const auto before = TreeSnapshot(root.File("etc"));
    web::UndoSnapshot undo(root.Path());
    const tav_support::Status taken = undo.Take();
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_EQ(TreeSnapshot(root.File("etc")), before);
    struct stat info {};
    ASSERT_EQ(::stat(root.File(web::kUndoFolder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const std::vector<std::string> files = root.Entries(web::kUndoFolder);
    // Without this check an empty folder would pass the loop below with nothing tested.
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files) {
        ASSERT_EQ(::stat(root.File(std::string(web::kUndoFolder) + "/" + file).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
    auto complete = undo.Complete();
    ASSERT_TRUE(complete.ok());
    EXPECT_TRUE(*complete);
}

TEST(UndoSnapshotTake, WritesNoStoreAndKeepsItsCopiesPrivate) {
    for (const bool folderThere : {false, true}) {
        SCOPED_TRACE(folderThere ? "a snapshot folder left open to others" : "no snapshot folder yet");
        WritesNoStoreAndKeepsItsCopiesPrivate(folderThere);
    }
}

TEST(UndoSnapshotTake, FailsWithItsCauseAndWritesNoStore) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*lay)(const TempRoot&);
        const char* cause;
    };
    const std::vector<Case> cases{
        {"a file in the snapshot folder's place",
         [](const TempRoot& root) { root.Write(web::kUndoFolder, "x"); }, std::strerror(ENOTDIR)},
        {"a file in var/lib's place", [](const TempRoot& root) { root.Write("var/lib", "x"); },
         std::strerror(ENOTDIR)},
        {"a symlink in the snapshot folder's place",
         [](const TempRoot& root) {
             // Writing a file is a short way to make its folder. The first gives the link
             // something to point at, the second makes var/lib so that the link can be placed
             // there.
             root.Write("elsewhere/keep", "");
             root.Write("var/lib/keep", "");
             ASSERT_EQ(::symlink(root.File("elsewhere").c_str(), root.File(web::kUndoFolder).c_str()), 0);
         },
         "undo is a symbolic link"},
        {"an earlier snapshot still on disk",
         [](const TempRoot& root) { ASSERT_TRUE(web::UndoSnapshot(root.Path()).Take().ok()); },
         "never restored or committed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.Write(kSettings, "tavtimeout=\"15\"\n");
        c.lay(root);
        // Taken after the obstacle is laid, and over the whole root this time: a Take that fails
        // may leave no folder and no partial copy either. In the last case this also shows that
        // the earlier snapshot, which holds the only old bytes, is kept.
        const auto before = TreeSnapshot(root.Path());
        const tav_support::Status taken = web::UndoSnapshot(root.Path()).Take();
        ASSERT_FALSE(taken.ok());
        EXPECT_NE(taken.message().find(c.cause), std::string::npos) << taken.message();
        EXPECT_EQ(TreeSnapshot(root.Path()), before);
    }
}

TEST(UndoSnapshotTake, NamesTheCauseWhenItsFolderCannotBeMade) {
    // Root passes over permission bits, so the folder of mode 0500 below would not stop it.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a folder whatever its mode";
    TempRoot root;
    root.Write(kSettings, "tavtimeout=\"15\"\n");
    ASSERT_EQ(::mkdir(root.File("var").c_str(), 0755), 0);
    // The folder that would hold the snapshot folder takes no new name.
    ASSERT_EQ(::mkdir(root.File("var/lib").c_str(), 0500), 0);
    const tav_support::Status taken = web::UndoSnapshot(root.Path()).Take();
    // The mode is put back before the checks on the result, because an ASSERT that fails ends the
    // test at once and would leave the folder closed to writing.
    ASSERT_EQ(::chmod(root.File("var/lib").c_str(), 0700), 0);
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.message().find(std::strerror(EACCES)), std::string::npos) << taken.message();
    EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"15\"\n");
}

// A writer that does its first writes and fails after them, as a process
// killed part way through a restore would leave the stores.
class FailingAfter final : public web::StoreWriter {
public:
    explicit FailingAfter(int writes) : left_(writes) {}
    tav_support::Status Put(const tav_support::RootedPath& store, const std::string& content, mode_t mode,
                            uid_t owner, gid_t group) override {
        // The count is compared before it drops. With 1, the first call sees 1 and writes, the
        // second sees 0 and fails, and so does each one after it, as the count only goes down. Put
        // and Remove share it, so a removal uses up a write too.
        if (left_-- <= 0) return tav_support::Status::Error("injected failure", EIO);
        return real_.Put(store, content, mode, owner, group);
    }
    tav_support::Status Remove(const tav_support::RootedPath& store) override {
        if (left_-- <= 0) return tav_support::Status::Error("injected failure", EIO);
        return real_.Remove(store);
    }

private:
    int left_;
    web::DurableStoreWriter real_;
};

TEST(UndoAtStart, FinishesARestoreThatWasCutShort) {
    TempRoot root;
    root.Write(kSettings, "tavtimeout=\"15\"\n");
    root.Write(kProxies, "[\"10.0.0.1\"]");
    // The object is gone after this line. What a later restore needs is on disk, which is why a
    // new object, or a new start, can take over.
    ASSERT_TRUE(web::UndoSnapshot(root.Path()).Take().ok());
    root.Write(kSettings, "tavtimeout=\"2\"\n");
    // This store did not exist when the snapshot was taken, so undoing the set means removing it.
    root.Write(kWhitelist, "{\"made\":\"by the set\"}");
    root.Write(kProxies, "[]");

    // One write is allowed: the settings file goes back, and the next step, removing the
    // whitelist, fails. The proxies are never reached.
    FailingAfter writer(1);
    const tav_support::Status cut = web::UndoSnapshot(root.Path(), writer).Restore();
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.message().find("injected failure"), std::string::npos) << cut.message();
    EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"15\"\n");
    EXPECT_TRUE(root.Exists(kWhitelist)) << "the restore stopped after its first store";

    // The failed restore left its snapshot in place, so the start can work from it again. The
    // store that was already put back simply ends up with the same bytes.
    const tav_support::StatusOr<std::string> finished = web::RecoverUndoAtStart(root.Path());
    ASSERT_TRUE(finished.ok()) << finished.status().message();
    EXPECT_NE(finished->find("undone at start"), std::string::npos) << *finished;
    EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"15\"\n");
    EXPECT_FALSE(root.Exists(kWhitelist));
    EXPECT_EQ(root.Read(kProxies), "[\"10.0.0.1\"]");

    // The first recovery dropped the snapshot. Were it still there, every later start would undo
    // whatever had been set since.
    const tav_support::StatusOr<std::string> again = web::RecoverUndoAtStart(root.Path());
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(*again, "") << "a restored snapshot is restored once";
}

TEST(UndoAtStart, LeavesTheStoresOfACommittedOrUnfinishedSnapshot) {
    struct Case {
        const char* what;
        // What happens between the set and the next start; it gets both the root and the snapshot
        // object, though each case needs only one.
        void (*after)(const TempRoot&, web::UndoSnapshot&);
    };
    const std::vector<Case> cases{
        {"committed", [](const TempRoot&, web::UndoSnapshot& undo) { ASSERT_TRUE(undo.Commit().ok()); }},
        // A Take killed before its manifest: its copies are all there, unnamed.
        {"half-written",
         [](const TempRoot& root, web::UndoSnapshot&) {
             // The manifest is what makes a snapshot count. With it gone, the copies still in the
             // folder must not be put back.
             ASSERT_EQ(::unlink(root.File(std::string(web::kUndoFolder) + "/manifest").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.Write(kSettings, "tavtimeout=\"15\"\n");
        web::UndoSnapshot undo(root.Path());
        ASSERT_TRUE(undo.Take().ok());
        root.Write(kSettings, "tavtimeout=\"2\"\n");
        root.Write(kProxies, "[]");
        c.after(root, undo);

        const tav_support::StatusOr<std::string> recovered = web::RecoverUndoAtStart(root.Path());
        ASSERT_TRUE(recovered.ok()) << recovered.status().message();
        // An empty line means nothing was undone. The stores keep what was written after the Take,
        // and the leftover copies are cleared away, so the folder ends up empty in both cases.
        EXPECT_EQ(*recovered, "");
        EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"2\"\n");
        EXPECT_EQ(root.Read(kProxies), "[]");
        EXPECT_EQ(root.Entries(web::kUndoFolder), std::vector<std::string>{});
    }
}

TEST(UndoAtStart, RefusesAManifestItCannotReadAndTouchesNoStore) {
    TempRoot root;
    root.Write(kSettings, "tavtimeout=\"15\"\n");
    ASSERT_TRUE(web::UndoSnapshot(root.Path()).Take().ok());
    root.Write(kSettings, "tavtimeout=\"2\"\n");
    // The manifest names a path that is none of the stores and calls it absent. Followed as it
    // stands, it would have a restore remove that file.
    root.Write(std::string(web::kUndoFolder) + "/manifest", "tav-undo 1\netc/passwd absent\n");
    const tav_support::StatusOr<std::string> recovered = web::RecoverUndoAtStart(root.Path());
    ASSERT_FALSE(recovered.ok());
    EXPECT_NE(recovered.status().message().find("etc/passwd"), std::string::npos)
        << recovered.status().message();
    // The refusal comes before any write: the settings keep the newer value, and the error names
    // the path that was not accepted.
    EXPECT_EQ(root.Read(kSettings), "tavtimeout=\"2\"\n");
}

TEST(UndoAtStart, FindsNothingOnAFreshRoot) {
    TempRoot root;
    const tav_support::StatusOr<std::string> recovered = web::RecoverUndoAtStart(root.Path());
    ASSERT_TRUE(recovered.ok()) << recovered.status().message();
    EXPECT_EQ(*recovered, "");
    // Looking for a snapshot must not create the folder it looks in.
    EXPECT_FALSE(root.Exists("var")) << "a start with nothing to undo makes no folder";
}

}  // namespace
