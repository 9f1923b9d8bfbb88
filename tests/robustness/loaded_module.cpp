/*
 * Opens the built module through the loader, looks handlers up in its table, and runs one handler
 * call against a fresh request and response, whose outcome is copied into a plain struct that
 * outlives both.
 */
#include "tests/robustness/loaded_module.h"

#include <stdexcept>
#include <utility>

#include "hostlibs/webapi/json_request.h"
#include "support/status.h"

namespace robustness {

LoadedModule::LoadedModule() {
    // The status is tested before value() is taken, and a failure throws, so no LoadedModule ever
    // exists with a null modules_ for Handler to dereference.
    tav_support::StatusOr<std::unique_ptr<tav_loader::ModuleSet>> opened =
        tav_loader::ModuleSet::Open({TAV_MODULE_PATH});
    if (!opened.ok()) throw std::runtime_error(opened.status().message());
    modules_ = std::move(opened).value();
}

APIHandler LoadedModule::Handler(const std::string& api, int version, const std::string& method) const {
    const tav_loader::Row* row = modules_->Table().Find(api, version, method);
    if (row == nullptr)
        throw std::runtime_error("no row for " + api + " " + std::to_string(version) + " " + method);
    return row->handler;
}

Served Serve(APIHandler handler, const Json::Value& params) {
    NIMB::JsonRequest request(params);
    NIMB::RecordingResponse response;
    handler(&request, &response);
    // The answer is only read after the handler has returned; if it throws, nothing is copied and
    // the caller gets the exception.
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
