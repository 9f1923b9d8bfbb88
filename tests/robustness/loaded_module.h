// The built module loaded by the host's own loader, and requests
// served through the stand-in host's own request and response types.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

#include "hostapi/api_table.h"
#include "server/loader/module_set.h"

namespace robustness {

class LoadedModule {
public:
    // Loads the built module file; throws std::runtime_error when it cannot.
    LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The handler of the row for api, version and method; throws
    // std::runtime_error when the table has no such row.
    APIHandler Handler(const std::string& api, int version, const std::string& method) const;

private:
    std::unique_ptr<tav_loader::ModuleSet> modules_;
};

// What one request left on its response.
struct Served {
    std::size_t outcomes = 0;
    bool success = false;
    int errorCode = 0;
    Json::Value data;    // of a success
    Json::Value detail;  // of an error
    std::size_t restartCalls = 0;
    bool restart = false;
};

// Serves one request with params (a JSON object) on a request and a
// response of its own; an exception from the handler passes on.
Served Serve(APIHandler handler, const Json::Value& params);

}  // namespace robustness
