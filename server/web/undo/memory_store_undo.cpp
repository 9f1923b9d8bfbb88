/*
 * Keeps the stores' earlier state in saved_ so that a set can be undone within the same process.
 * Take fills the list, Restore writes it back to disk, and Commit only forgets it. An empty list
 * means no snapshot, and Restore then succeeds without touching a file.
 */
#include "server/web/undo/memory_store_undo.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/files/file_io.h"

namespace web {
namespace {

const char* const kStores[] = {"etc/system.conf", "etc/csp/IframeWhitelist.json",
                               "etc/httpd/trusted_proxies.json"};

}  // namespace

tav_support::Status MemoryStoreUndo::Take() {
    // Collected apart from saved_, so a read that fails halfway leaves the earlier list as it was.
    std::vector<SavedFile> saved;
    for (const char* relative : kStores) {
        const tav_support::RootedPath path{root_, relative};
        SavedFile file;
        file.relative = relative;
        std::string content;
        int error = 0;
        const tav_support::ReadResult read = tav_support::ReadWholeFile(path, content, error);
        if (read == tav_support::ReadResult::Failed)
            return tav_support::Status::FromErrno("cannot read " + path.Display(), error);
        // A missing store keeps content unset, which Restore takes as "remove it"; an empty file
        // has content of length zero and is written back.
        if (read == tav_support::ReadResult::Ok) {
            struct stat info {};
            if (::stat(path.Display().c_str(), &info) != 0)
                return tav_support::Status::FromErrno("cannot read the mode of " + path.Display());
            file.content = std::move(content);
            // Drops the file type and keeps the permission and set-id bits: 0100640 becomes 0640.
            file.mode = info.st_mode & 07777;
        }
        saved.push_back(std::move(file));
    }
    saved_ = std::move(saved);
    return tav_support::Status::Ok();
}

// Stops at the first failure with saved_ intact, so a second call starts again from the first
// store.
tav_support::Status MemoryStoreUndo::Restore() {
    for (const SavedFile& file : saved_) {
        const tav_support::RootedPath path{root_, file.relative};
        if (!file.content) {
            if (!tav_support::RemoveFileDurably(path))
                return tav_support::Status::FromErrno("cannot remove " + path.Display());
            continue;
        }
        int error = 0;
        if (!tav_support::ReplaceFileAtomically(path, *file.content, file.mode, error))
            return tav_support::Status::FromErrno("cannot put back " + path.Display(), error);
        if (::chmod(path.Display().c_str(), file.mode) != 0)
            return tav_support::Status::FromErrno("cannot put back the mode of " + path.Display());
    }
    saved_.clear();
    return tav_support::Status::Ok();
}

tav_support::Status MemoryStoreUndo::Commit() {
    saved_.clear();
    return tav_support::Status::Ok();
}

}  // namespace web
