// The gateway to the loaded modules: serves an API request from their
// method tables through the same path as "apihost call" (the same PARAMS
// reader, the same handler call, the same envelope).
#pragma once

#include "server/loader/method_table.h"
#include "server/web/routing/api_gateway.h"

namespace web {

class ModuleGateway final : public ApiGateway {
public:
    // table and the modules behind it must outlive the gateway.
    explicit ModuleGateway(const tav_loader::MethodTable& table) : table_(table) {}

    tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) override;

private:
    const tav_loader::MethodTable& table_;
};

}  // namespace web
