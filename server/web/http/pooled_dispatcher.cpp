#include "server/web/http/pooled_dispatcher.h"

#include <exception>
#include <functional>
#include <string>

#include "server/web/http/descriptor_shortage.h"
#include "server/web/http/memory_release.h"
#include "server/web/routing/envelope.h"
#include "server/web/server_log.h"

namespace web {

namespace {

// A JSON refusal of the dispatcher's own; retryAfterSeconds 0: no Retry-After.
WebResponse Refusal(int status, const std::string& detail, int retryAfterSeconds) {
    WebResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("Cache-Control", "no-store");
    if (retryAfterSeconds > 0)
        response.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
    response.body = ErrorBody(status, detail);
    return response;
}

WebResponse LoginsBusy() {
    return Refusal(503, "too many logins are waiting for their password check; try again shortly",
                   PooledDispatcher::kLoginsBusyRetryAfterSeconds);
}

// The answer to a request that failed for lack of descriptors: they come
// back as connections end, so the client is asked to try again.
WebResponse OutOfDescriptors() {
    return Refusal(503, "the server is out of file descriptors; try again shortly",
                   PooledDispatcher::kOutOfDescriptorsRetryAfterSeconds);
}

// The answer to a request whose rules or handler failed.
WebResponse InternalError() { return Refusal(500, "internal error", 0); }

}  // namespace

void PooledDispatcher::Dispatch(WebRequest request, Done done) {
    if (!Router::IsLogin(request.target)) {
        api_.Post([this, request = std::move(request), done = std::move(done)]() mutable {
            const bool large = LargeRequestMemory::IsLarge(request.body.size());
            done(HandleReporting(std::move(request)));
            // The request and all its handler made are freed by now.
            if (large) LargeRequestMemory::GiveBack();
        });
        return;
    }
    // The job holds done; a refused job is dropped unrun, so the refusal
    // answers through a copy.
    Done refuse = done;
    // A login from a client that gave the right password before goes first;
    // when that lane is full it waits like any other. (Only such logins pay
    // for the copy of the job the second try needs.)
    const bool known = router_.LoggedInBefore(request.clientAddress);
    std::function<void()> check = [this, request = std::move(request), done = std::move(done)]() mutable {
        done(HandleReporting(std::move(request)));
    };
    const bool first = known && logins_.TryPost(check, kKnownClientQueueLength, WorkerPool::Lane::First);
    if (!first && !logins_.TryPost(std::move(check), kLoginQueueLength)) refuse(LoginsBusy());
}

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
    WebResponse response = InternalError();
    try {
        response = router_.Handle(std::move(request));
    } catch (const std::exception& error) {
        LogLine(what + " failed: " + error.what());
    }
    return response.status == 500 ? UnlessOutOfDescriptors(what, std::move(response)) : response;
}

WebResponse PooledDispatcher::UnlessOutOfDescriptors(const std::string& what, WebResponse failed) {
    std::string why;
    if (!DescriptorShortage::Now(why)) return failed;
    LogLine(what + " answered 503: " + why);
    return OutOfDescriptors();
}

}  // namespace web
