// Calls one handler as the host does, stopping any exception at the call.
#pragma once

#include <string>

#include "hostapi/api_table.h"

namespace tav_loader {

struct HandlerResult {
    bool threw = false;
    // When it threw: the exception's type and, for a std::exception, its
    // what() text.
    std::string exception;
};

HandlerResult CallHandler(APIHandler handler, NIMB::APIRequest* request, NIMB::APIResponse* response);

}  // namespace tav_loader
