// The undo of a set kept in this process's memory: the three stores' bytes
// and mode, or their absence, put back by Restore. It does not outlive the
// process (a serve that dies mid-set leaves the set as far as it got); the
// snapshot on disk takes its place where it is built.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "server/web/undo/store_undo.h"
#include "support/files/root.h"

namespace web {

class MemoryStoreUndo final : public StoreUndo {
public:
    explicit MemoryStoreUndo(std::string root) : root_(std::move(root)) {}

    tav_support::Status Take() override;
    tav_support::Status Restore() override;
    tav_support::Status Commit() override;

private:
    struct SavedFile {
        std::string relative;
        std::optional<std::string> content;  // none: the file was absent
        mode_t mode = 0600;
    };
    std::string root_;
    std::vector<SavedFile> saved_;
};

}  // namespace web
