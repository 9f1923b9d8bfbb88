// The connections one peer address and all peers together may hold at once.
// A connection takes a slot when accepted and gives it back when it ends
// (its slot is destroyed with it); past a cap there is no slot, and the
// listener closes the new connection at once. Without the caps, a client
// holding a thousand idle connections would use up the descriptors and no
// one else could be served.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace web::network {

class ConnectionCaps;

// One connection's share of the caps, given back on destruction.
class ConnectionSlot {
public:
    ConnectionSlot(ConnectionCaps& caps, std::string peer) : caps_(&caps), peer_(std::move(peer)) {}
    ~ConnectionSlot();
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    ConnectionCaps* caps_;
    std::string peer_;
};

class ConnectionCaps {
public:
    ConnectionCaps(std::size_t perPeer, std::size_t inAll) : perPeer_(perPeer), inAll_(inAll) {}

    enum class Refusal { None, PeerFull, AllFull };
    // A slot for a new connection from peer (its address, an IPv6 one by its
    // /64; "" for the web server in front, which counts in all only), or
    // null with the cap that is full.
    std::unique_ptr<ConnectionSlot> Take(const std::string& peer, Refusal& refusal);

    std::size_t PerPeer() const { return perPeer_; }
    std::size_t InAll() const { return inAll_; }

private:
    friend class ConnectionSlot;
    void Give(const std::string& peer);

    const std::size_t perPeer_;
    const std::size_t inAll_;
    // Connections end on the network thread, but their last owner may be
    // dropped elsewhere at stop; the counts take a lock of their own.
    std::mutex mutex_;
    std::size_t held_ = 0;
    std::unordered_map<std::string, std::size_t> byPeer_;
};

}  // namespace web::network
