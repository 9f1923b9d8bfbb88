// What the network layer's listeners and connections share, without Beast:
// the server's loop and limits, and the connections it keeps so that
// stopping reaches them. The connections themselves are compiled apart, one
// translation unit per socket type (tcp_connection.cpp, unix_connection.cpp),
// as Beast's HTTP code is slow to compile; the listeners make them through
// MakeConnection.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <list>
#include <memory>

#include "server/web/http/http_server.h"

namespace web::network {

// What the server keeps of each connection, whatever its socket type.
class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Reads the first request.
    virtual void Start() = 0;
    // The server stops: a connection waiting for a request it has not begun
    // to receive ends now; one with a request in hand answers it first.
    virtual void Shutdown() = 0;
};

// Lives on the network thread, but for stopping, which the threads that
// answer read as well.
struct ServerState {
    ServerState(const ServerLimits& limits, RequestDispatcher& dispatcher)
        : limits(limits), dispatcher(dispatcher) {}
    boost::asio::io_context io{1};
    ServerLimits limits;
    RequestDispatcher& dispatcher;
    std::atomic<bool> stopping{false};
    std::list<std::weak_ptr<ConnectionBase>> connections;
};

// A connection over a socket just accepted, not yet started: over TCP from a
// client of its own, or over the Unix socket from the web server in front.
std::shared_ptr<ConnectionBase> MakeConnection(boost::asio::ip::tcp::socket socket, ServerState& state);
std::shared_ptr<ConnectionBase> MakeConnection(boost::asio::local::stream_protocol::socket socket,
                                               ServerState& state);

}  // namespace web::network
