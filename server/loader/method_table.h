// The rows of the loaded modules' method tables, and the search for the row
// that serves a request by API name, version and method.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hostapi/api_table.h"
#include "support/status.h"

namespace tav_loader {

struct Row {
    std::string apiName;
    int version = 0;
    std::string method;
    APIHandler handler = nullptr;
    std::string modulePath;  // the module whose table holds the row
};

class MethodTable {
public:
    // A table longer than this is taken for one without its all-zero row.
    static constexpr std::size_t kMaxRows = 10000;

    // Appends the rows of one module's table, read up to its all-zero row.
    // A null table, a row that is neither complete nor all zero, or no
    // all-zero row within kMaxRows rows makes it return a failed Status that
    // says why; then no row of that table is added. A table that simply ends
    // without its zero row cannot always be told apart from garbage after it.
    tav_support::Status AddModuleTable(const APITableEntry* table, const std::string& modulePath);

    const std::vector<Row>& Rows() const { return rows_; }

    // The first row, in the order the modules were given, that serves api,
    // version and method; null when none does.
    const Row* Find(const std::string& api, int version, const std::string& method) const;

private:
    std::vector<Row> rows_;
};

}  // namespace tav_loader
