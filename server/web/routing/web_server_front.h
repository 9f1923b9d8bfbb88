// The web server in front of the web-API server, as the API path sees it:
// its config follows the stores, so after a change it must be rendered
// again, checked and loaded. With no web server in front (serve --no-httpd)
// there is nothing to follow.
//
//   StoresCheck checked = front.CheckStores(when);   // render + check, one at a time
//   Accepted -> front.ServeChecked(checked)          // waits until the web server serves it
#pragma once

#include <cstdint>
#include <string>

#include "server/nginx/reload_when.h"

namespace web {

// What the check of the stores found.
struct StoresCheck {
    enum class Outcome {
        Unchanged,    // they render the newest config checked already: nothing to load
        Accepted,     // a new config, checked: ServeChecked loads it
        Refused,      // the renderer's validators or the web server's own check refused it
        Unavailable,  // the web server takes no config now (it stops, or does not run)
    };
    Outcome outcome = Outcome::Unavailable;
    std::uint64_t generation = 0;  // of an accepted config
    std::string why;               // of a refusal or an unavailable web server, in one line
};

class WebServerFront {
public:
    virtual ~WebServerFront() = default;
    // Renders the stores and checks the config; the running config stays.
    // Called from several threads at once; checks run one at a time.
    virtual StoresCheck CheckStores(httpd::ReloadWhen when) = 0;
    // Blocks until the web server serves the accepted config (or a newer
    // one), then true; false when it could not load it (it keeps its
    // running config).
    virtual bool ServeChecked(const StoresCheck& accepted) = 0;
};

}  // namespace web
