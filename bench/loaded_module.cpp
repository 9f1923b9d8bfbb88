/*
 * Loads a module, fetches its method table once and looks up handlers in it; table and handlers
 * live in the module, so they must not be used after this object is gone.
 */
#include "bench/loaded_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tav_bench {

LoadedModule::LoadedModule(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    using GetTable = const APITableEntry* (*)();
    auto getTable = reinterpret_cast<GetTable>(dlsym(handle_, "GetAPITable"));
    if (getTable == nullptr) {
        // The destructor does not run when a constructor throws, so the handle is released here.
        dlclose(handle_);
        throw std::runtime_error(path + " has no GetAPITable");
    }
    table_ = getTable();
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

APIHandler LoadedModule::Handler(const std::string& api, int version, const std::string& method) const {
    // A row with a null apiName ends the table.
    for (const APITableEntry* row = table_; row->apiName != nullptr; ++row) {
        if (api == row->apiName && version == row->version && method == row->method) return row->handler;
    }
    throw std::runtime_error("no row for " + api + " " + std::to_string(version) + " " + method);
}

}  // namespace tav_bench
