// The connection caps on their own: a peer past its cap and all peers past
// theirs get no slot, a slot ended gives its place back, and IPv6 peers of
// one /64 count as one.
#include "server/web/http/connection_caps.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/web/http/server_state.h"

namespace {

using web::network::ConnectionCaps;
using web::network::ConnectionSlot;
using web::network::PeerKey;

TEST(ConnectionCaps, APeerPastItsCapAndAllPastTheirsGetNoSlotUntilOneEnds) {
    ConnectionCaps caps(2, 5);
    ConnectionCaps::Refusal refusal = ConnectionCaps::Refusal::None;
    std::vector<std::unique_ptr<ConnectionSlot>> held;
    held.push_back(caps.Take("10.0.0.1", refusal));
    held.push_back(caps.Take("10.0.0.1", refusal));
    EXPECT_EQ(caps.Take("10.0.0.1", refusal), nullptr);
    EXPECT_EQ(refusal, ConnectionCaps::Refusal::PeerFull);
    held.push_back(caps.Take("10.0.0.2", refusal));
    held.push_back(caps.Take("", refusal));  // the web server in front counts in all only
    held.push_back(caps.Take("", refusal));
    for (const auto& slot : held) ASSERT_NE(slot, nullptr);
    EXPECT_EQ(caps.Take("10.0.0.3", refusal), nullptr);
    EXPECT_EQ(refusal, ConnectionCaps::Refusal::AllFull);
    held.erase(held.begin());  // a connection of 10.0.0.1 ends
    EXPECT_NE(caps.Take("10.0.0.1", refusal), nullptr);
    EXPECT_EQ(refusal, ConnectionCaps::Refusal::None);
}

TEST(ConnectionCaps, IPv6PeersOfOneSlash64CountAsOnePeer) {
    EXPECT_EQ(PeerKey("2001:db8::1"), PeerKey("2001:db8::ffff:1"));
    EXPECT_NE(PeerKey("2001:db8::1"), PeerKey("2001:db8:0:1::1"));
    EXPECT_EQ(PeerKey("10.0.0.1"), "10.0.0.1");
    EXPECT_NE(PeerKey("10.0.0.1"), PeerKey("10.0.0.2"));
}

}  // namespace
