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
#include <string>

#include "server/web/http/connection_caps.h"
#include "server/web/http/http_server.h"

namespace web::network {

// What the server keeps of each connection, whatever its socket type.
class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Reads the first request.
    virtual void Start() = 0;
    // The server stops: a connection waiting for a request, or for the rest
    // of one, ends now; one with a request in hand answers it first.
    virtual void Shutdown() = 0;
};

// Lives on the network thread, but for stopping, which the threads that
// answer read as well.
struct ServerState {
    ServerState(const ServerLimits& limits, RequestDispatcher& dispatcher, std::size_t connectionsInAll)
        : limits(limits), dispatcher(dispatcher), caps(limits.connectionsPerPeer, connectionsInAll) {}
    boost::asio::io_context io{1};
    ServerLimits limits;
    RequestDispatcher& dispatcher;
    ConnectionCaps caps;
    std::atomic<bool> stopping{false};
    std::list<std::weak_ptr<ConnectionBase>> connections;
};

// The address of a TCP socket's peer, an IPv4-mapped IPv6 address as IPv4;
// "" when it cannot be read.
inline std::string PeerAddress(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    boost::asio::ip::address address = socket.remote_endpoint(ec).address();
    if (ec) return "";
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// What the per-peer cap counts a TCP peer by: its address, an IPv6 one by
// its /64, which a single client may hold whole.
inline std::string PeerKey(const std::string& address) {
    boost::system::error_code ec;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6()) return address;
    boost::asio::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// A connection over a socket just accepted, not yet started: over TCP from a
// client of its own, or over the Unix socket from the web server in front.
// It holds slot, its share of the connection caps, until it ends.
std::shared_ptr<ConnectionBase> MakeConnection(boost::asio::ip::tcp::socket socket, ServerState& state,
                                               std::unique_ptr<ConnectionSlot> slot);
std::shared_ptr<ConnectionBase> MakeConnection(boost::asio::local::stream_protocol::socket socket,
                                               ServerState& state, std::unique_ptr<ConnectionSlot> slot);

}  // namespace web::network
