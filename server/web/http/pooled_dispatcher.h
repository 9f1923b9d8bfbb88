// Runs each request's rules and handler on a worker pool, off the network
// thread: API requests on one pool, logins (each hashes a password for
// about 25 ms) on a pool of their own, so a burst of logins never holds up
// other sessions' API requests, and a slow "set" holds up only its own
// worker. Logins wait in a bounded queue: past it a login is answered 503
// with Retry-After at once, so a storm of logins from many addresses cannot
// make a login wait for more than a second or two. A login from a client
// that gave the right password before (likely the admin's) waits in a short
// lane of its own, checked before the others, so it is answered at the next
// free check thread even while the ordinary queue is full.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "server/web/http/http_server.h"
#include "server/web/http/worker_pool.h"
#include "server/web/routing/router.h"

namespace web {

class PooledDispatcher final : public RequestDispatcher {
public:
    static constexpr std::size_t kApiThreads = 4;
    static constexpr std::size_t kLoginThreads = 2;
    // A password check takes about 22 ms of an idle core (yescrypt at
    // libcrypt's default cost; 37 ms on a busy one), so 64 waiting logins
    // are drained by the two check threads in 0.7 s, and in 2.4 s at worst
    // when the threads share one busy core.
    static constexpr std::size_t kLoginQueueLength = 64;
    // Logins from known clients waiting at once: the admin's few tabs and
    // retries. The lane cannot starve the ordinary queue: it is short, the
    // pool takes at most three of every four jobs from it, and each client
    // gets five wrong guesses per window there too, as everywhere.
    static constexpr std::size_t kKnownClientQueueLength = 8;
    // About the time a full queue takes to drain on a busy machine.
    static constexpr int kLoginsBusyRetryAfterSeconds = 2;
    // Descriptors come back as connections end or time out (the header
    // deadline is 10 s); a client retrying sooner mostly fails again.
    static constexpr int kOutOfDescriptorsRetryAfterSeconds = 5;

    explicit PooledDispatcher(Router& router, std::size_t apiThreads = kApiThreads,
                              std::size_t loginThreads = kLoginThreads)
        : router_(router), api_(apiThreads), logins_(loginThreads) {}

    void Dispatch(WebRequest request, Done done) override;
    // The router's screen, on the network thread: a quick lookup.
    std::optional<WebResponse> Screen(const WebRequestHead& head) override;

private:
    // The router's answer; one that failed (500) while the process is out
    // of descriptors is answered 503 instead, as it may be served later.
    WebResponse HandleReporting(WebRequest request);
    WebResponse UnlessOutOfDescriptors(const std::string& what, WebResponse failed);

    Router& router_;
    WorkerPool api_;
    WorkerPool logins_;
};

}  // namespace web
