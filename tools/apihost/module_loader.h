// Loads a module file the way the web-API host does: dlopen with every
// symbol bound at once and nothing shared with later modules, then
// GetAPITable for its method table.
#pragma once

#include <memory>
#include <string>

#include "host/api_table.h"

namespace apihost {

// One loaded module; unloaded (dlclose) when the object goes. Whatever the
// module handed out (its table, its handlers, the texts of its rows, the
// type of an exception it threw) is valid only while its object lives.
class LoadedModule {
public:
    // Loads path and looks up GetAPITable. On failure returns null and says
    // why in error; nothing of the module is called.
    static std::unique_ptr<LoadedModule> Open(const std::string& path, std::string& error);

    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& Path() const { return path_; }
    // Calls the module's GetAPITable.
    const APITableEntry* Table() const { return getTable_(); }

private:
    using GetTableFunction = const APITableEntry* (*)();
    LoadedModule(std::string path, void* handle, GetTableFunction getTable);

    std::string path_;
    void* handle_;
    GetTableFunction getTable_;
};

}  // namespace apihost
