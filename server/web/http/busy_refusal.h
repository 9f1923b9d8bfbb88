// The answer to a connection from the web server in front that comes past
// the cap in all: 503 with Retry-After, a JSON error like every refusal,
// instead of a close the web server would pass on as 502 with a page of its
// own. The web server opens one upstream connection per request it relays
// at once, so a burst (a hundred logins) can outnumber the cap of a process
// with few descriptors. The connection holds its descriptor only until the
// answer is out and the web server lets go, for kHold at most, and only so
// many are answered at once; past that one is closed as before.
#pragma once

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace web::network {

class BusyRefusals {
public:
    static constexpr std::size_t kMostAtOnce = 16;
    static constexpr std::chrono::milliseconds kHold{500};
    static constexpr int kRetryAfterSeconds = 2;

    // Answers socket 503 and closes it, or closes it at once when kMostAtOnce
    // answers are under way; false then. Network thread only.
    bool Answer(boost::asio::local::stream_protocol::socket socket);

private:
    // Shared with the answers under way, each of which counts itself.
    std::shared_ptr<std::size_t> underWay_ = std::make_shared<std::size_t>(0);
};

}  // namespace web::network
