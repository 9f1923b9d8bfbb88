// The gateway of a web-API server with a web server in front: serves every
// API request through the modules' gateway, and before the answer goes out
// has the web server follow what the request may have changed in the stores.
//   an answer with "restart_httpd": true  -> check the stores (Always), load
//   any other "set" that reached a handler -> check (IfChanged), load if new
// A "set" that failed may still have stored part of its change, so it is
// followed too; a web server whose config did not change is not reloaded.
// When the web server could not take the stores, the answer says so with
// "httpd_reloaded": false beside "ok"; every other byte stays as the
// handler's answer had it. Runs on the caller's thread (a module worker),
// which the load holds until nginx confirms it.
#pragma once

#include <string>

#include "server/web/routing/api_gateway.h"
#include "server/web/routing/web_server_front.h"

namespace web {

class FrontFollowingGateway final : public ApiGateway {
public:
    // modules and front must outlive the gateway.
    FrontFollowingGateway(ApiGateway& modules, WebServerFront& front) : modules_(modules), front_(front) {}

    tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) override;

private:
    ApiGateway& modules_;
    WebServerFront& front_;
};

}  // namespace web
