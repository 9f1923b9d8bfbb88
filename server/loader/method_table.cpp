/*
 * Copies each module's method table into one list of rows and searches that list for the row a
 * request needs. Rows stay in the order their tables were added, so when two serve the same name,
 * version and method, the earlier one wins.
 */
#include "server/loader/method_table.h"

namespace tav_loader {
namespace {

// A row with null pointers but version 1 is not an end row; it fails IsComplete as well, and the
// table is refused.
bool IsTerminator(const APITableEntry& entry) {
    return entry.apiName == nullptr && entry.version == 0 && entry.method == nullptr &&
           entry.handler == nullptr;
}

bool IsComplete(const APITableEntry& entry) {
    return entry.apiName != nullptr && entry.method != nullptr && entry.handler != nullptr;
}

}  // namespace

tav_support::Status MethodTable::AddModuleTable(const APITableEntry* table, const std::string& modulePath) {
    if (table == nullptr)
        return tav_support::Status::Error("module " + modulePath + ": GetAPITable returned no table");
    // Rows gather here and join rows_ only once the end row is seen, so a refused table leaves
    // rows_ unchanged.
    std::vector<Row> found;
    // The end row counts towards the limit: at most 9999 methods fit before it.
    for (std::size_t index = 0; index < kMaxRows; ++index) {
        const APITableEntry& entry = table[index];
        if (IsTerminator(entry)) {
            rows_.insert(rows_.end(), found.begin(), found.end());
            return tav_support::Status::Ok();
        }
        if (!IsComplete(entry)) {
            return tav_support::Status::Error("module " + modulePath + ": row " + std::to_string(index + 1) +
                                              " of its table is neither complete nor the all-zero end row");
        }
        found.push_back({entry.apiName, entry.version, entry.method, entry.handler, modulePath});
    }
    return tav_support::Status::Error("module " + modulePath + ": no all-zero end row within the first " +
                                      std::to_string(kMaxRows) + " rows of its table");
}

const Row* MethodTable::Find(const std::string& api, int version, const std::string& method) const {
    for (const Row& row : rows_) {
        if (row.apiName == api && row.version == version && row.method == method) return &row;
    }
    return nullptr;
}

}  // namespace tav_loader
