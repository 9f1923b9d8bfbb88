/*
 * Counts held connections under one mutex: Take tests both caps before raising either count, and
 * the slot it returns lowers the same counts through Give, so the caps must outlive the slots.
 */
#include "server/web/http/connection_caps.h"

namespace web::network {

ConnectionSlot::~ConnectionSlot() { caps_->Give(peer_); }

std::unique_ptr<ConnectionSlot> ConnectionCaps::Take(const std::string& peer, Refusal& refusal) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before byPeer_ is touched, so a refusal here leaves no new entry behind.
    if (held_ >= inAll_) {
        refusal = Refusal::AllFull;
        return nullptr;
    }
    if (!peer.empty()) {
        std::size_t& fromPeer = byPeer_[peer];
        if (fromPeer >= perPeer_) {
            refusal = Refusal::PeerFull;
            return nullptr;
        }
        ++fromPeer;
    }
    ++held_;
    refusal = Refusal::None;
    return std::make_unique<ConnectionSlot>(*this, peer);
}

void ConnectionCaps::Give(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    --held_;
    if (peer.empty()) return;
    const auto found = byPeer_.find(peer);
    if (found != byPeer_.end() && --found->second == 0) byPeer_.erase(found);
}

}  // namespace web::network
