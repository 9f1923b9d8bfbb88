#include "server/web/http/pooled_dispatcher.h"

#include <exception>

#include "server/web/routing/envelope.h"
#include "server/web/server_log.h"

namespace web {

void PooledDispatcher::Dispatch(WebRequest request, Done done) {
    WorkerPool& pool = Router::IsLogin(request.target) ? logins_ : api_;
    pool.Post([this, request = std::move(request), done = std::move(done)]() mutable {
        done(HandleReporting(std::move(request)));
    });
}

namespace {

// The answer to a request whose rules or handler failed.
WebResponse InternalError() {
    WebResponse response;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = ErrorBody(500, "internal error");
    return response;
}

}  // namespace

std::optional<WebResponse> PooledDispatcher::Screen(const WebRequestHead& head) {
    try {
        return router_.Screen(head);
    } catch (const std::exception& error) {
        LogLine(head.method + " " + head.target + " failed while its header was screened: " + error.what());
    }
    return InternalError();
}

WebResponse PooledDispatcher::HandleReporting(WebRequest request) {
    const std::string what = request.method + " " + request.target;
    try {
        return router_.Handle(std::move(request));
    } catch (const std::exception& error) {
        LogLine(what + " failed: " + error.what());
    }
    return InternalError();
}

}  // namespace web
