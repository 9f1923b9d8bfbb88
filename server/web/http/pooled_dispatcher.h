// Runs each request's rules and handler on a worker pool, off the network
// thread: API requests on one pool, logins (each hashes a password for
// about 25 ms) on a pool of their own, so a burst of logins never holds up
// other sessions' API requests, and a slow "set" holds up only its own
// worker.
#pragma once

#include <cstddef>
#include <optional>

#include "server/web/http/http_server.h"
#include "server/web/http/worker_pool.h"
#include "server/web/routing/router.h"

namespace web {

class PooledDispatcher final : public RequestDispatcher {
public:
    static constexpr std::size_t kApiThreads = 4;
    static constexpr std::size_t kLoginThreads = 2;

    explicit PooledDispatcher(Router& router, std::size_t apiThreads = kApiThreads,
                              std::size_t loginThreads = kLoginThreads)
        : router_(router), api_(apiThreads), logins_(loginThreads) {}

    void Dispatch(WebRequest request, Done done) override;
    // The router's screen, on the network thread: a quick lookup.
    std::optional<WebResponse> Screen(const WebRequestHead& head) override;

private:
    WebResponse HandleReporting(WebRequest request);

    Router& router_;
    WorkerPool api_;
    WorkerPool logins_;
};

}  // namespace web
