#include "server/web/undo/undo_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "support/files/file_io.h"
#include "support/stored_names.h"

namespace web {
namespace {

using tav_support::RootedPath;
using tav_support::Status;
using tav_support::StatusOr;
using tav_support::UniqueFd;

constexpr char kManifest[] = "manifest";
constexpr char kManifestHeader[] = "tav-undo 1";
constexpr mode_t kSnapshotFolderMode = 0700;
constexpr mode_t kSnapshotFileMode = 0600;
constexpr std::size_t kCopyBlock = 1 << 20;

std::string DataFileName(std::size_t index) { return "store-" + std::to_string(index); }
std::string TemporaryName(const std::string& name) { return "." + name + ".tmp"; }

// What the manifest says of one store.
struct SavedStore {
    std::string relative;
    bool present = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::size_t size = 0;
};

std::string FormatManifest(const std::vector<SavedStore>& stores) {
    std::ostringstream text;
    text << kManifestHeader << '\n';
    for (const SavedStore& store : stores) {
        text << store.relative;
        if (store.present) {
            text << " present " << std::oct << store.mode << std::dec << ' ' << store.owner << ' '
                 << store.group << ' ' << store.size;
        } else {
            text << " absent";
        }
        text << '\n';
    }
    return text.str();
}

// The manifest's stores, which must be exactly the undone stores in order:
// a manifest of another layout is not restored at a guess.
StatusOr<std::vector<SavedStore>> ParseManifest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kManifestHeader)
        return Status::Error("the manifest does not start with \"" + std::string(kManifestHeader) + "\"");
    std::vector<SavedStore> stores;
    for (const std::string& expected : UndoneStores()) {
        if (!std::getline(lines, line)) return Status::Error("the manifest ends before " + expected);
        std::istringstream fields(line);
        SavedStore store;
        std::string state;
        fields >> store.relative >> state;
        if (store.relative != expected)
            return Status::Error("the manifest names \"" + store.relative + "\" where " + expected +
                                 " belongs");
        if (state == "present") {
            unsigned long mode = 0;
            unsigned long long size = 0;
            fields >> std::oct >> mode >> std::dec >> store.owner >> store.group >> size;
            if (fields.fail() || mode > 07777)
                return Status::Error("the manifest's line of " + expected + " does not parse");
            store.present = true;
            store.mode = static_cast<mode_t>(mode);
            store.size = static_cast<std::size_t>(size);
        } else if (state != "absent") {
            return Status::Error("the manifest's line of " + expected + " does not parse");
        }
        std::string rest;
        if (fields >> rest) return Status::Error("the manifest's line of " + expected + " does not parse");
        stores.push_back(store);
    }
    if (std::getline(lines, line)) return Status::Error("the manifest has lines past its stores");
    return stores;
}

// Opens (with create, makes) the folder below root one part at a time,
// never following a symlink; the last part is made 0700 and must be this
// process's own folder, as it holds copies of the stores.
StatusOr<UniqueFd> OpenSnapshotFolder(const std::string& root, bool create) {
    const std::string where = root + "/" + kUndoFolder;
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) return Status::FromErrno("cannot open the root " + root);
    const std::vector<std::string> parts{"var", "lib", "undo"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const char* name = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(folder.Get(), name, flags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(folder.Get(), name, last ? kSnapshotFolderMode : 0755) != 0 && errno != EEXIST)
                return Status::FromErrno("cannot make " + where);
            // The new folder's name is durable before anything in it is.
            if (::fsync(folder.Get()) != 0) return Status::FromErrno("cannot sync the folder above " + where);
            fd = ::openat(folder.Get(), name, flags);
        }
        if (fd < 0) {
            const int error = errno;
            struct stat link {};
            // O_DIRECTORY reports a symlink as ENOTDIR; say what stands there.
            if (error == ENOTDIR && ::fstatat(folder.Get(), name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode))
                return Status::Error("cannot open " + where + ": " + parts[i] +
                                         " is a symbolic link, never followed below the root",
                                     ELOOP);
            return Status::FromErrno("cannot open " + where, error);
        }
        folder = UniqueFd(fd);
    }
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0) return Status::FromErrno("cannot read " + where);
    if (info.st_uid != ::geteuid())
        return Status::Error(where + " belongs to uid " + std::to_string(info.st_uid) +
                             ", not to this process");
    if ((info.st_mode & 07777) != kSnapshotFolderMode && ::fchmod(folder.Get(), kSnapshotFolderMode) != 0)
        return Status::FromErrno("cannot make " + where + " mode 0700");
    return folder;
}

// The snapshot folder when it is there; an empty descriptor when it is not.
StatusOr<UniqueFd> OpenSnapshotFolderIfThere(const std::string& root) {
    StatusOr<UniqueFd> folder = OpenSnapshotFolder(root, false);
    if (!folder.ok() && folder.status().code() == ENOENT) return UniqueFd();
    return folder;
}

Status SyncFolder(int folder, const std::string& root) {
    if (::fsync(folder) != 0) return Status::FromErrno("cannot sync " + root + "/" + kUndoFolder);
    return Status::Ok();
}

// Removes name from folder; one that is not there is fine.
Status RemoveEntry(int folder, const std::string& name, const std::string& root) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return Status::FromErrno("cannot remove " + root + "/" + kUndoFolder + "/" + name);
    return Status::Ok();
}

// Removes the data files and the temporaries a Take leaves, manifest aside.
Status RemoveDataFiles(int folder, const std::string& root) {
    for (std::size_t i = 0; i < UndoneStores().size(); ++i) {
        for (const std::string& name : {DataFileName(i), TemporaryName(DataFileName(i))}) {
            const Status removed = RemoveEntry(folder, name, root);
            if (!removed.ok()) return removed;
        }
    }
    return RemoveEntry(folder, TemporaryName(kManifest), root);
}

// Writes name in folder crash-safe: a temporary file (mode 0600) filled by
// fill, fsynced and renamed to name. The folder is synced by the caller.
template <typename Fill>
Status WriteSnapshotFile(int folder, const std::string& name, const std::string& root, Fill fill) {
    const std::string shown = root + "/" + kUndoFolder + "/" + name;
    const std::string temporary = TemporaryName(name);
    const Status cleared = RemoveEntry(folder, temporary, root);
    if (!cleared.ok()) return cleared;
    UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kSnapshotFileMode));
    if (!file.IsOpen()) return Status::FromErrno("cannot make " + shown);
    Status written = Status::Ok();
    if (::fchmod(file.Get(), kSnapshotFileMode) != 0)
        written = Status::FromErrno("cannot set the mode of " + shown);
    if (written.ok()) written = fill(file.Get()).Prefixed("cannot write " + shown);
    if (written.ok() && ::fsync(file.Get()) != 0) written = Status::FromErrno("cannot sync " + shown);
    if (written.ok() && !file.Close()) written = Status::FromErrno("cannot write " + shown);
    if (written.ok() && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        written = Status::FromErrno("cannot rename " + shown);
    if (!written.ok()) {
        // The first cause is what the caller hears; the temporary goes too.
        file = UniqueFd();
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    return written;
}

// Copies the open file from into to in blocks, counting the bytes copied.
Status CopyContent(int from, int to, std::size_t& copied) {
    std::vector<char> block(kCopyBlock);
    copied = 0;
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::FromErrno("cannot read the store");
        }
        if (got == 0) return Status::Ok();
        if (!tav_support::WriteAll(to, block.data(), static_cast<std::size_t>(got)))
            return Status::FromErrno("write");
        copied += static_cast<std::size_t>(got);
    }
}

// Saves one store into the data file name: its bytes and, in saved, its
// mode, owner and group, or its absence.
Status SaveStore(int folder, const std::string& name, const RootedPath& store, SavedStore& saved) {
    saved.relative = store.relative;
    int error = 0;
    const UniqueFd file = tav_support::OpenRegularFile(store, O_RDONLY, 0, error);
    if (!file.IsOpen()) {
        if (error == ENOENT) return Status::Ok();  // absent: nothing to copy
        return Status::Error(
            "cannot read " + store.Display() + ": " + tav_support::FileErrorCategory().message(error), error);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return Status::FromErrno("cannot read " + store.Display());
    saved.present = true;
    saved.mode = info.st_mode & 07777;
    saved.owner = info.st_uid;
    saved.group = info.st_gid;
    return WriteSnapshotFile(folder, name, store.root,
                             [&](int to) { return CopyContent(file.Get(), to, saved.size); });
}

// Reads the regular file name of folder whole.
Status ReadSnapshotFile(int folder, const std::string& name, const std::string& root, std::string& content) {
    const std::string shown = root + "/" + kUndoFolder + "/" + name;
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) return Status::FromErrno("cannot open " + shown);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return Status::FromErrno("cannot read " + shown);
    if (!S_ISREG(info.st_mode)) return Status::Error(shown + " is not a regular file");
    content.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(file.Get(), &content[filled], content.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::FromErrno("cannot read " + shown);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return Status::Ok();
}

// Removes path when it is a symbolic link; anything else stays.
Status RemoveSymlink(const RootedPath& path) {
    std::string name;
    int error = 0;
    const UniqueFd folder = tav_support::OpenFolderOf(path, name, error);
    if (!folder.IsOpen()) return Status::Ok();  // nothing there yet: the replace makes the folders
    struct stat info {};
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
        return Status::Ok();
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return Status::FromErrno("cannot remove the symbolic link at " + path.Display());
    return Status::Ok();
}

}  // namespace

std::array<std::string, 3> UndoneStores() {
    namespace stored = tav_support::stored;
    return {stored::kSettingsFile, stored::RuleFile(stored::kWhitelistRule), stored::kTrustedProxiesFile};
}

Status DurableStoreWriter::Put(const RootedPath& store, const std::string& content, mode_t mode, uid_t owner,
                               gid_t group) {
    // A symlink in the store's place (no writer of the stores makes one) is
    // removed itself, never followed, so the store's own file comes back.
    const Status unlinked = RemoveSymlink(store);
    if (!unlinked.ok()) return unlinked;
    // A store that already holds the bytes (a restore that a crash cut
    // short, done again) keeps its file; only mode and owner are set.
    if (!tav_support::FileHoldsExactly(store, content)) {
        int error = 0;
        if (!tav_support::ReplaceFileAtomically(store, content, mode & 0777, error))
            return Status::Error(
                "cannot write " + store.Display() + ": " + tav_support::FileErrorCategory().message(error),
                error);
    }
    int error = 0;
    const UniqueFd file = tav_support::OpenRegularFile(store, O_RDONLY, 0, error);
    if (!file.IsOpen())
        return Status::Error(
            "cannot open " + store.Display() + ": " + tav_support::FileErrorCategory().message(error), error);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return Status::FromErrno("cannot read " + store.Display());
    // chown before chmod: a chown may clear the set-id bits.
    if ((info.st_uid != owner || info.st_gid != group) && ::fchown(file.Get(), owner, group) != 0)
        return Status::FromErrno("cannot give " + store.Display() + " back to uid " + std::to_string(owner) +
                                 " gid " + std::to_string(group));
    if (::fchmod(file.Get(), mode) != 0)
        return Status::FromErrno("cannot set the mode of " + store.Display());
    if (::fsync(file.Get()) != 0) return Status::FromErrno("cannot sync " + store.Display());
    return Status::Ok();
}

Status DurableStoreWriter::Remove(const RootedPath& store) {
    if (!tav_support::RemoveFileDurably(store)) return Status::FromErrno("cannot remove " + store.Display());
    return Status::Ok();
}

UndoSnapshot::UndoSnapshot(std::string root) : root_(std::move(root)), writer_(ownWriter_) {}

UndoSnapshot::UndoSnapshot(std::string root, StoreWriter& writer) : root_(std::move(root)), writer_(writer) {}

Status UndoSnapshot::Take() {
    StatusOr<UniqueFd> folder = OpenSnapshotFolder(root_, true);
    if (!folder.ok()) return folder.status().Prefixed("cannot take the undo snapshot");
    const int fd = folder->Get();
    if (::faccessat(fd, kManifest, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        return Status::Error("cannot take the undo snapshot: " + root_ + "/" + kUndoFolder +
                                 " still holds one that was never restored or committed",
                             EEXIST);
    // What an earlier Take left half-written goes first, so every data file
    // the manifest names below is this snapshot's own.
    Status done = RemoveDataFiles(fd, root_);
    std::vector<SavedStore> saved(UndoneStores().size());
    for (std::size_t i = 0; done.ok() && i < saved.size(); ++i)
        done = SaveStore(fd, DataFileName(i), RootedPath{root_, UndoneStores()[i]}, saved[i]);
    // The data files' names are durable before the manifest can name them.
    if (done.ok()) done = SyncFolder(fd, root_);
    const std::string manifest = FormatManifest(saved);
    if (done.ok()) {
        done = WriteSnapshotFile(fd, kManifest, root_, [&](int to) {
            if (!tav_support::WriteAll(to, manifest.data(), manifest.size()))
                return Status::FromErrno("write");
            return Status::Ok();
        });
    }
    if (done.ok()) done = SyncFolder(fd, root_);
    if (!done.ok()) return done.Prefixed("cannot take the undo snapshot");
    return Status::Ok();
}

Status UndoSnapshot::Restore() {
    StatusOr<UniqueFd> folder = OpenSnapshotFolder(root_, false);
    if (!folder.ok()) return folder.status().Prefixed("cannot restore the undo snapshot");
    const int fd = folder->Get();
    std::string text;
    Status done = ReadSnapshotFile(fd, kManifest, root_, text);
    if (!done.ok()) return done.Prefixed("cannot restore the undo snapshot");
    StatusOr<std::vector<SavedStore>> saved = ParseManifest(text);
    if (!saved.ok())
        return saved.status().Prefixed("cannot restore the undo snapshot in " + root_ + "/" + kUndoFolder);
    for (std::size_t i = 0; i < saved->size(); ++i) {
        const SavedStore& store = (*saved)[i];
        const RootedPath path{root_, store.relative};
        if (!store.present) {
            done = writer_.Remove(path);
        } else {
            std::string content;
            done = ReadSnapshotFile(fd, DataFileName(i), root_, content);
            if (done.ok() && content.size() != store.size)
                done = Status::Error(DataFileName(i) + " holds " + std::to_string(content.size()) +
                                     " bytes where the manifest says " + std::to_string(store.size));
            if (done.ok()) done = writer_.Put(path, content, store.mode, store.owner, store.group);
        }
        // The manifest stays: the next start puts back every store again.
        if (!done.ok()) return done.Prefixed("cannot restore the undo snapshot");
    }
    return Commit().Prefixed("the stores are restored, but the undo snapshot stays");
}

Status UndoSnapshot::Commit() {
    StatusOr<UniqueFd> folder = OpenSnapshotFolderIfThere(root_);
    if (!folder.ok()) return folder.status().Prefixed("cannot drop the undo snapshot");
    if (!folder->IsOpen()) return Status::Ok();  // none was ever taken here
    const int fd = folder->Get();
    // The manifest's removal, made durable, is the commit point.
    Status done = RemoveEntry(fd, kManifest, root_);
    if (done.ok()) done = SyncFolder(fd, root_);
    if (!done.ok()) return done.Prefixed("cannot drop the undo snapshot");
    // Without the manifest the data files are no snapshot, and the next
    // Take or start removes what is left; the commit stands either way.
    const Status leftovers = RemoveDataFiles(fd, root_);
    (void)leftovers;
    return Status::Ok();
}

StatusOr<bool> UndoSnapshot::Complete() const {
    StatusOr<UniqueFd> folder = OpenSnapshotFolderIfThere(root_);
    if (!folder.ok()) return folder.status();
    if (!folder->IsOpen()) return false;
    if (::faccessat(folder->Get(), kManifest, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != ENOENT)
        return Status::FromErrno("cannot read " + root_ + "/" + kUndoFolder + "/" + kManifest);
    return false;
}

Status UndoSnapshot::DropIncomplete() const {
    StatusOr<UniqueFd> folder = OpenSnapshotFolderIfThere(root_);
    if (!folder.ok()) return folder.status();
    if (!folder->IsOpen()) return Status::Ok();
    if (::faccessat(folder->Get(), kManifest, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return Status::Ok();
    return RemoveDataFiles(folder->Get(), root_);
}

}  // namespace web
