#include "tests/robustness/loaded_module.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "platform/webapi/json_request.h"

namespace robustness {

LoadedModule::LoadedModule() : handle_(::dlopen(TAV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)), table_(nullptr) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    auto getTable = reinterpret_cast<const APITableEntry* (*)()>(::dlsym(handle_, "GetAPITable"));
    if (getTable == nullptr) {
        ::dlclose(handle_);
        throw std::runtime_error("the module has no GetAPITable");
    }
    table_ = getTable();
}

LoadedModule::~LoadedModule() { ::dlclose(handle_); }

APIHandler LoadedModule::Handler(const std::string& api, int version, const std::string& method) const {
    for (const APITableEntry* row = table_; row->apiName != nullptr; ++row) {
        if (api == row->apiName && version == row->version && method == row->method) return row->handler;
    }
    throw std::runtime_error("no row for " + api + " " + std::to_string(version) + " " + method);
}

Served Serve(APIHandler handler, const Json::Value& params) {
    NIMB::JsonRequest request(params);
    NIMB::RecordingResponse response;
    handler(&request, &response);
    Served served;
    served.outcomes = response.Outcomes();
    served.success = response.IsSuccess();
    served.errorCode = response.ErrorCode();
    served.data = response.Data();
    served.detail = response.ErrorDetail();
    served.restartCalls = response.HttpdRestartCalls();
    served.restart = response.HttpdRestart();
    return served;
}

}  // namespace robustness
