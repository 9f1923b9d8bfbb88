// The gateway of a web-API server with a web server in front: serves every
// API request through the modules' gateway, and before the answer goes out
// has the web server follow what the request changed in the stores.
//   a "set"                                 -> one SetTransaction: all or nothing,
//                                              the web server checks the new stores
//   a "set" as a trial (CallTrialSet)       -> the same, the snapshot held by the trials
//   any other answer with "restart_httpd"   -> check the stores (Always), load
// Runs on the caller's thread (a module worker), which the load holds until
// nginx confirms it.
#pragma once

#include <string>

#include "server/web/routing/api_gateway.h"
#include "server/web/routing/set_transaction.h"
#include "server/web/routing/web_server_front.h"
#include "server/web/undo/store_undo.h"

namespace web {

class FrontFollowingGateway final : public ApiGateway {
public:
    // modules, front and undo must outlive the gateway.
    FrontFollowingGateway(ApiGateway& modules, WebServerFront& front, StoreUndo& undo)
        : modules_(modules), front_(front), sets_(front, undo) {}

    tav_request::CallOutcome Call(const std::string& api, int version, const std::string& method,
                                  std::string paramsText) override;
    tav_request::CallOutcome CallTrialSet(const std::string& api, int version, std::string paramsText,
                                          const TrialAsk& trial) override;

    // Trial sets are held by trials; set before serving starts.
    void SetTrials(TrialManager& trials) { sets_.SetTrials(trials); }

private:
    ApiGateway& modules_;
    WebServerFront& front_;
    SetTransaction sets_;
};

}  // namespace web
