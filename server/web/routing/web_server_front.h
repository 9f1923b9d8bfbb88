// The web server in front of the web-API server, as the API path sees it:
// its config follows the stores, so after a change it must be rendered
// again, checked and loaded. With no web server in front (serve --no-httpd)
// there is nothing to follow.
#pragma once

#include "server/nginx/reload_when.h"

namespace web {

class WebServerFront {
public:
    virtual ~WebServerFront() = default;
    // Blocks until the web server serves with the stores' settings (or had
    // nothing to change), then true; false when it could not take them (a
    // refused store, a config that failed its check, a web server that
    // stops): its running config stays. Called from several threads at once.
    virtual bool FollowStores(httpd::ReloadWhen when) = 0;
};

}  // namespace web
