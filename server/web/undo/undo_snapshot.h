// The snapshot behind StoreUndo, on disk under the root in var/lib/undo/:
// each store's bytes in a file of its own ("store-<n>", mode 0600) and a
// manifest naming each store's mode, owner, group and size, or its absence.
// The manifest is written last, so a snapshot is complete exactly when its
// manifest is there; removing the manifest is what drops it.
//
//   web::UndoSnapshot undo(root);
//   if (!undo.Take().ok()) -> refuse the set, nothing written
//   ...write the stores...
//   ok ? undo.Commit() : undo.Restore();
//
// At start, RecoverUndoAtStart (undo_at_start.h) puts back a snapshot that
// a process left behind when it died between Take and Commit.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>

#include "server/web/undo/store_undo.h"
#include "support/files/root.h"
#include "support/status.h"

namespace web {

// Where the snapshot lives, below the root (folder mode 0700).
constexpr char kUndoFolder[] = "var/lib/undo";

// The stores a set may write, in the order of the snapshot's data files.
std::array<std::string, 3> UndoneStores();

// Writes one store back; a test puts in one that fails part way through.
class StoreWriter {
public:
    virtual ~StoreWriter() = default;
    // Makes store hold exactly content, with exactly mode, owner and group.
    virtual tav_support::Status Put(const tav_support::RootedPath& store, const std::string& content,
                                    mode_t mode, uid_t owner, gid_t group) = 0;
    // Removes store; a store that is not there is fine.
    virtual tav_support::Status Remove(const tav_support::RootedPath& store) = 0;
};

// The writer of every store: a crash-safe replace (temporary file, fsync,
// rename, folder fsync), then owner and mode set on the file itself.
class DurableStoreWriter final : public StoreWriter {
public:
    tav_support::Status Put(const tav_support::RootedPath& store, const std::string& content, mode_t mode,
                            uid_t owner, gid_t group) override;
    tav_support::Status Remove(const tav_support::RootedPath& store) override;
};

class UndoSnapshot final : public StoreUndo {
public:
    explicit UndoSnapshot(std::string root);
    // writer must outlive the snapshot.
    UndoSnapshot(std::string root, StoreWriter& writer);

    // Refused while a complete snapshot is still on disk: taking a new one
    // would drop stores that were never put back.
    tav_support::Status Take() override;
    tav_support::Status Restore() override;
    tav_support::Status Commit() override;

    // Whether a complete snapshot is on disk.
    tav_support::StatusOr<bool> Complete() const;
    // Removes the files of a snapshot that was never completed (a Take
    // that died before its manifest). Leaves a complete one alone.
    tav_support::Status DropIncomplete() const;

private:
    std::string root_;
    DurableStoreWriter ownWriter_;
    StoreWriter& writer_;
};

}  // namespace web
