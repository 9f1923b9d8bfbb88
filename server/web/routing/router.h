// Turns one WebRequest into its WebResponse: the always-on rules (path,
// method, Origin, JSON content type), logins and the session rules with the
// settings read anew for the request, and the API call through the gateway.
// No refused request reaches a handler. Safe to call from several threads
// at once; each call may block (password hashing, file I/O, the handler),
// so the network layer runs it off its own thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/audit_trail.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/routing/api_gateway.h"
#include "server/web/routing/routes.h"
#include "server/web/routing/web_message.h"
#include "server/web/sessions/security_settings.h"
#include "server/web/sessions/session_service.h"
#include "server/web/trials/trial_manager.h"

namespace web {

class Router {
public:
    Router(ApiGateway& api, SessionService& sessions, AdminAccount& account, LoginThrottle& throttle,
           SettingsSource& settings)
        : api_(api), sessions_(sessions), account_(account), throttle_(throttle), settings_(settings) {}

    // Whether a Host value names this interface; safe to call from any
    // thread. The default accepts every host.
    using HostCheck = std::function<bool(std::string_view host)>;
    // Set before serving starts.
    void SetHostCheck(HostCheck check) { hostCheck_ = std::move(check); }
    // Where logins, refused logins, changes and password changes are
    // recorded; none are unless set. Set before serving starts; trail
    // outlives the router.
    void SetAuditTrail(AuditTrail& trail) { audit_ = &trail; }

    // Answers GET /events from its target, once the session rules passed;
    // set before serving starts. Without one /events is not served (404).
    using EventsPage = std::function<WebResponse(const std::string& target)>;
    void SetEventsPage(EventsPage page) { eventsPage_ = std::move(page); }

    // The pending trial change that /trial shows, keeps and reverts, and
    // that a "set" waits for (409). Without one, /trial is not served (404)
    // and a trial set is refused. Set before serving starts; trials
    // outlives the router.
    void SetTrials(TrialManager& trials) { trials_ = &trials; }

    WebResponse Handle(WebRequest request);

    // The rules that can refuse a request from its head alone, before any of
    // its body is read: 421 for a Host that is not one of the interface's
    // names, 401 for a request that needs a live session (NeedsSessionFirst)
    // whose cookie names no session within its lifetime. Nothing when the
    // request may be read on. Quick and side-effect free (a lookup under the
    // session table's lock, no store read), so the network thread calls it;
    // Handle still applies every rule once the body is in.
    std::optional<WebResponse> Screen(const WebRequestHead& head) const;

    // Whether a request for target checks a password (a login, a password
    // change), which costs a hash computation and so goes to a pool of its
    // own.
    static bool IsLogin(const std::string& target);

    // Whether the right password came from clientAddress's client before: a
    // login from there likely is the admin's, and its check goes first.
    bool LoggedInBefore(const std::string& clientAddress) const {
        return throttle_.LoggedInBefore(clientAddress);
    }

private:
    std::optional<WebResponse> RefuseHost(const WebRequestHead& head) const;
    WebResponse LivenessAnswer(const WebRequestHead& head);
    WebResponse LivenessVerdict(const WebRequestHead& head);
    WebResponse Login(const WebRequest& request, const SecuritySettings& settings);
    // trial: the set is a trial change.
    WebResponse CallApi(const std::string& api, int version, const std::string& method, std::string body,
                        const ApiGateway::TrialAsk* trial = nullptr);
    // The trial change's paths (trial_routes.cpp), for a request whose
    // session check passed.
    WebResponse TrialPage() const;
    WebResponse FinishTrial(const Target& target);
    // The account's own paths (account_routes.cpp), for a request whose
    // session check passed.
    WebResponse ChangePassword(const WebRequest& request, const std::string& sessionId,
                               const SessionCheck& check, const SecuritySettings& settings);
    WebResponse ListSessions(const std::string& sessionId, const SessionCheck& check,
                             const SecuritySettings& settings);
    WebResponse EndSession(const WebRequest& request, const Target& target, const SessionCheck& check,
                           const SecuritySettings& settings);

    ApiGateway& api_;
    SessionService& sessions_;
    AdminAccount& account_;
    LoginThrottle& throttle_;
    SettingsSource& settings_;
    HostCheck hostCheck_;
    AuditTrail* audit_ = nullptr;  // not owned
    EventsPage eventsPage_;
    TrialManager* trials_ = nullptr;  // not owned
};

}  // namespace web
