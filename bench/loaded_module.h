// The built module, loaded with dlopen the way the host loads it, and its
// method table searched by API name, version and method.
#pragma once

#include <string>

#include "host/api_table.h"

namespace tav_bench {

class LoadedModule {
public:
    // Throws std::runtime_error when the file cannot be loaded or has no
    // GetAPITable.
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The handler of the row for api/version/method; throws when none.
    APIHandler Handler(const std::string& api, int version, const std::string& method) const;

private:
    void* handle_ = nullptr;
    const APITableEntry* table_ = nullptr;
};

}  // namespace tav_bench
