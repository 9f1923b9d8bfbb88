// The network layer of the web-API server: HTTP/1.1 with Boost.Beast, over
// TCP for clients of its own (serve --no-httpd) or over a Unix socket for the
// web server in front, one thread running every connection. Each connection
// reads one request at a time within its limits and deadline, hands it to
// the dispatcher, and writes the answer when the dispatcher calls back (from
// any thread), keeping the connection alive when the client asks to. The
// thread that calls back serializes the answer and writes what the socket
// takes at once, without waiting; the network thread writes any rest within
// the deadline, so the network thread's share of an answer is small.
//
// On TCP the client's address is the connection's peer. On the Unix socket
// the peer is the web server in front, and the client's address and scheme
// are what it forwards (server/web/http/beast_request.h): nobody else can reach
// that socket, and no TCP client's forwarded headers are ever read.
//
// Malformed HTTP (400), framing RFC 9112 forbids (400; 501 for a transfer
// coding it does not know), a header section over its limit (431), a body
// over its limit (413) and a request not complete within the deadline (408)
// are answered here, and the connection is closed: none reaches the
// dispatcher. Once a request's header is read, the dispatcher screens it
// before any of its body is read (or 100 Continue is sent); a refusal there
// is answered and the connection closed.
//
// Connections are capped per peer address and in all (the cap in all below
// the process's descriptor limit), so one client holding many cannot keep
// another from being served; a new connection past a cap is closed at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/net/listen_address.h"
#include "server/web/routing/web_message.h"
#include "support/status.h"

namespace web {

struct ServerLimits {
    std::size_t headerLimit = 8 * 1024;  // request line and header fields
    // The time from the first wait for a request to its last body byte, and
    // again for writing its answer.
    std::chrono::seconds requestDeadline{30};
    // Over TCP, a request's header must be complete this long after the
    // wait for it began (idle time included); slow headers are cut.
    std::chrono::seconds headerDeadline{10};
    // Connections one TCP peer address may hold at once.
    std::size_t connectionsPerPeer = 64;
    // Connections held at once over all listeners; 0: derived from the
    // descriptor limit (RLIMIT_NOFILE) when the server is made.
    std::size_t connectionsInAll = 0;
};

// The cap in all for a descriptor limit: what is left after a reserve for
// the rest of the process (its files, pipes, the module, nginx's pipes).
std::size_t ConnectionCapFor(std::size_t descriptorLimit);

class RequestDispatcher {
public:
    using Done = std::function<void(WebResponse)>;
    virtual ~RequestDispatcher() = default;
    // Called on the network thread, which it must not block. done must be
    // called exactly once, from any thread; it never blocks.
    virtual void Dispatch(WebRequest request, Done done) = 0;
    // Called on the network thread once a request's header is read, before
    // any of its body: an answer refuses the request (the connection then
    // closes), nothing lets it be read on. Must be quick and not block.
    virtual std::optional<WebResponse> Screen(const WebRequestHead& head) {
        static_cast<void>(head);
        return std::nullopt;
    }
};

// Whether the process at the other end of a Unix connection (its socket
// descriptor) may be served; a failure, whose message is logged, closes it.
using PeerCheck = std::function<tav_support::Status(int socketFd)>;

class HttpServer {
public:
    // With catchSignals, SIGTERM and SIGINT are caught from the moment the
    // server is constructed (one that arrives before Run takes effect once
    // Run starts): they call onSignal on the network thread, which must not
    // block there, or without one stop the server.
    HttpServer(const ServerLimits& limits, RequestDispatcher& dispatcher, bool catchSignals,
               std::function<void()> onSignal = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on TCP, for clients of its own; a failed Status says
    // why it could not.
    tav_support::Status Listen(const tav_net::ListenAddress& address);
    // The TCP address listened on (the port the system chose for port 0).
    tav_net::ListenAddress Bound() const;
    // Binds and listens on a Unix socket at path (which must not exist), for
    // the web server in front. The socket file is made with mode 0660 at
    // most, whatever the umask; who may connect is the caller's to settle:
    // with a peerCheck, each accepted connection is checked first and closed
    // at once when it fails.
    tav_support::Status ListenOnSocket(const std::string& path, PeerCheck peerCheck = {});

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
