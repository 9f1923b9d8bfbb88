// Turns one WebRequest into its WebResponse: the always-on rules (path,
// method, Origin, JSON content type), logins and the session rules with the
// settings read anew for the request, and the API call through the gateway.
// No refused request reaches a handler. Safe to call from several threads
// at once; each call may block (password hashing, file I/O, the handler),
// so the network layer runs it off its own thread.
#pragma once

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/routing/api_gateway.h"
#include "server/web/routing/web_message.h"
#include "server/web/sessions/security_settings.h"
#include "server/web/sessions/session_service.h"

namespace web {

class Router {
public:
    Router(ApiGateway& api, SessionService& sessions, AdminAccount& account, LoginThrottle& throttle,
           SettingsSource& settings)
        : api_(api), sessions_(sessions), account_(account), throttle_(throttle), settings_(settings) {}

    WebResponse Handle(WebRequest request);

    // Whether a request for target is a login, which hashes a password and
    // so goes to a pool of its own.
    static bool IsLogin(const std::string& target);

private:
    WebResponse Login(const WebRequest& request, const SecuritySettings& settings);
    WebResponse SessionLive(const WebRequest& request);
    WebResponse SessionLiveAnswer(const WebRequest& request);
    WebResponse CallApi(const std::string& api, int version, const std::string& method, std::string body);

    ApiGateway& api_;
    SessionService& sessions_;
    AdminAccount& account_;
    LoginThrottle& throttle_;
    SettingsSource& settings_;
};

}  // namespace web
