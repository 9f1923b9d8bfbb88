// The gateway to the loaded modules: serves an API request from their
// method tables the way "apihost call" serves one (the same PARAMS reader,
// the same handler call, the same envelope).
#pragma once

#include "tools/web/api_gateway.h"

namespace apihost {
class MethodTable;
}

namespace web {

class ModuleGateway final : public ApiGateway {
public:
    // table and the modules behind it must outlive the gateway.
    explicit ModuleGateway(const apihost::MethodTable& table) : table_(table) {}

    ApiCallResult Call(const std::string& api, int version, const std::string& method,
                       std::string paramsText) override;

private:
    const apihost::MethodTable& table_;
};

}  // namespace web
