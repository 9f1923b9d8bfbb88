/*
 * Sends a fixed 503 answer on a connection the server has no room for, then closes it.
 * BusyRefusals::Answer admits a connection by a shared count and starts a BusyAnswer, which keeps
 * itself alive through the handlers it has pending. The count is a plain integer, so all of this
 * must run on one thread.
 */
#include "server/web/http/busy_refusal.h"

#include <boost/asio/write.hpp>

#include "server/web/routing/envelope.h"

namespace web::network {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using ErrorCode = boost::system::error_code;

namespace {

// Content-Length is taken from the finished body, so the two agree if the message is reworded.
std::string BusyAnswerText() {
    const std::string body =
        ErrorBody(503, "the server holds as many connections as its descriptors allow; try again shortly");
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
           "Retry-After: " +
           std::to_string(BusyRefusals::kRetryAfterSeconds) +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// One refused connection: writes the answer, then reads and drops what the
// web server sent until it closes its end (a close with its request unread
// would reset the connection, and the answer could be lost with it).
class BusyAnswer : public std::enable_shared_from_this<BusyAnswer> {
public:
    BusyAnswer(local::socket socket, std::shared_ptr<std::size_t> underWay)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          underWay_(std::move(underWay)),
          text_(BusyAnswerText()) {
        // Counted from construction to destruction, so a place is free again only when the last
        // pending handler lets go of the object, not at Close.
        ++*underWay_;
    }
    ~BusyAnswer() { --*underWay_; }
    BusyAnswer(const BusyAnswer&) = delete;
    BusyAnswer& operator=(const BusyAnswer&) = delete;

    void Start() {
        timer_.expires_after(BusyRefusals::kHold);
        timer_.async_wait([self = shared_from_this()](ErrorCode ec) {
            // A cancelled wait arrives with an error and is ignored; only a hold time that ran out
            // closes the socket here.
            if (!ec) self->Close();
        });
        asio::async_write(socket_, asio::buffer(text_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec) return self->Close();
                              ErrorCode ignored;
                              // Ends the sending side only: the peer sees the answer is complete,
                              // while reading can go on.
                              self->socket_.shutdown(local::socket::shutdown_send, ignored);
                              self->Drain();
                          });
    }

private:
    // Reads again until an error ends it, either the peer's close or the timer closing the socket.
    // Each round overwrites the same buffer.
    void Drain() {
        drain_.resize(16 * 1024);
        socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) return self->Close();
            self->Drain();
        });
    }

    // Can run twice, as closing the socket ends a pending read with an error that leads back here;
    // the second pass changes nothing. Cancelling the timer releases the reference its handler
    // holds.
    void Close() {
        timer_.cancel();
        ErrorCode ignored;
        socket_.close(ignored);
    }

    local::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<std::size_t> underWay_;
    const std::string text_;
    std::vector<char> drain_;
};

bool BusyRefusals::Answer(local::socket socket) {
    // With 16 answers under way, the next connection is closed without one.
    if (*underWay_ >= kMostAtOnce) {
        ErrorCode ignored;
        socket.close(ignored);
        return false;
    }
    // Start calls shared_from_this, so a shared_ptr must own the object first. The handlers hold
    // it once this temporary is gone.
    std::make_shared<BusyAnswer>(std::move(socket), underWay_)->Start();
    return true;
}

}  // namespace web::network
