// Loads a module file the way the web-API host does: dlopen with every
// symbol bound at once and nothing shared with later modules, then
// GetAPITable for its method table. The one place that opens modules.
#pragma once

#include <memory>
#include <string>

#include "hostapi/api_table.h"
#include "support/status.h"

namespace tav_loader {

// One loaded module; unloaded (dlclose) when the object goes. Whatever the
// module handed out (its table, its handlers, the texts of its rows, the
// type of an exception it threw) is valid only while its object lives.
class LoadedModule {
public:
    // Loads path and looks up GetAPITable. On failure returns a Status that
    // says why; nothing of the module is called.
    static tav_support::StatusOr<std::unique_ptr<LoadedModule>> Open(const std::string& path);

    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Calls the module's GetAPITable.
    const APITableEntry* Table() const { return getTable_(); }

    // The address of an exported symbol of the module; null when it exports
    // none of that name.
    void* Symbol(const std::string& name) const;

private:
    using GetTableFunction = const APITableEntry* (*)();
    LoadedModule(void* handle, GetTableFunction getTable);

    void* handle_;
    GetTableFunction getTable_;
};

}  // namespace tav_loader
