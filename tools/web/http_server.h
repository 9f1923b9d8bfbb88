// The network layer of the web-API server: HTTP/1.1 over TCP with
// Boost.Beast, one thread running every connection. Each connection reads
// one request at a time within its limits and deadline, hands it to the
// dispatcher, and writes the answer when the dispatcher calls back (from any
// thread), keeping the connection alive when the client asks to.
//
// Malformed HTTP (400), a header section over its limit (431), a body over
// its limit (413) and a request not complete within the deadline (408) are
// answered here, and the connection is closed: none reaches the dispatcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/web/serve_options.h"
#include "tools/web/web_message.h"

namespace web {

struct ServerLimits {
    std::size_t headerLimit = 8 * 1024;  // request line and header fields
    // The time from the first wait for a request to its last body byte, and
    // again for writing its answer.
    std::chrono::seconds requestDeadline{30};
};

class RequestDispatcher {
public:
    using Done = std::function<void(WebResponse)>;
    virtual ~RequestDispatcher() = default;
    // Called on the network thread, which it must not block. done must be
    // called exactly once, from any thread.
    virtual void Dispatch(WebRequest request, Done done) = 0;
};

class HttpServer {
public:
    // With stopOnSignals, SIGTERM and SIGINT stop the server from the
    // moment it is constructed.
    HttpServer(const ServerLimits& limits, RequestDispatcher& dispatcher, bool stopOnSignals);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; on failure says why in error.
    bool Listen(const ListenAddress& address, std::string& error);
    // The address listened on (the port the system chose for port 0).
    ListenAddress Bound() const;

    // Serves until Stop or a signal; then accepts no more connections,
    // closes idle ones, lets every request already read be answered, and
    // returns once all connections have ended.
    void Run();
    // Safe from any thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace web
