// One connection of the network layer, shaped after Beast's asynchronous
// server examples: one object per connection owning its stream, buffer and
// parser, a deadline per request, errors ended where they arise. A template
// on the socket type, instantiated once per type in a translation unit of
// its own (tcp_connection.cpp, unix_connection.cpp): Beast is slow to
// compile, and only those two units include this header.
#pragma once

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "server/web/http/beast_request.h"
#include "server/web/http/server_state.h"
#include "server/web/routing/envelope.h"

namespace web::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using ErrorCode = beast::error_code;

// After an error answer the connection reads and drops what the client
// still sends for this long (or this much), so the client sees the answer
// instead of a reset.
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// The web server in front keeps idle connections to this server open for
// reuse (nginx: 60 s) and, when one it reuses turns out closed, sends a POST
// no second time (502). So on its socket this server waits longer for the
// next request than the web server keeps an idle connection: the one that
// lets go is always the web server. Its requests arrive whole, as it reads
// them from the client before passing them on.
inline constexpr std::chrono::seconds kWebServerIdle{300};

// When the server stops, a request begun but not read whole has this long
// to complete before its connection is dropped: long enough to read what a
// client had sent before the signal (megabytes wait in the socket's
// buffers), short enough that a stop holds for well under a second.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// The headers every answer of a client of its own carries. Over the Unix
// socket the web server in front adds them, so they are not sent twice.
template <class Body>
void AddClientHeaders(http::response<Body>& response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "same-origin");
}

inline bool IsParseError(const ErrorCode& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// One connection: over TCP from a client of its own, or over the Unix socket
// from the web server in front.
template <class Protocol>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Protocol>> {
    static constexpr bool kFromWebServer = std::is_same<Protocol, local>::value;
    using Socket = typename Protocol::socket;
    using std::enable_shared_from_this<Connection<Protocol>>::shared_from_this;

public:
    // An answer on its way out: the message and how far it is written.
    struct Reply {
        explicit Reply(http::response<http::string_body> response)
            : message(std::move(response)), serializer(message) {}
        http::response<http::string_body> message;
        http::response_serializer<http::string_body> serializer;
    };

    Connection(Socket socket, ServerState& state, std::unique_ptr<ConnectionSlot> slot)
        : slot_(std::move(slot)),
          stream_(std::move(socket)),
          buffer_(2 * state.limits.headerLimit),
          deadline_(state.io),
          state_(state),
          timeLimit_(kFromWebServer ? std::max(state.limits.requestDeadline, kWebServerIdle)
                                    : state.limits.requestDeadline) {
        source_.webServerInFront = kFromWebServer;
        if constexpr (!kFromWebServer) source_.peerAddress = PeerAddress(stream_.socket());
        // The thread that answers writes what the socket takes at once
        // (SendAtOnce), which must never wait; the asynchronous operations
        // are not changed by it.
        ErrorCode ignored;
        stream_.socket().non_blocking(true, ignored);
    }

    void Start() override { ReadHeader(); }

    // A stop waits for no slow client (up to the request deadline): a
    // connection waiting for a request ends now, one with a request begun
    // has kStopGrace to complete it (what a client sent whole before the
    // signal is mostly in the socket already), and the drain after a
    // refusal ends. A request in hand is answered, and its connection then
    // closes (ReadHeader, MakeReply).
    void Shutdown() override {
        if (lingering_) return Close();
        if (!reading_) return;
        if (!GotSome()) return Close();
        stopBy_ = std::chrono::steady_clock::now() + kStopGrace;
        StartDeadline(deadline_.expiry());
    }

private:
    void ReadHeader() {
        if (state_.stopping) return Close();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(state_.limits.headerLimit));
        // The largest limit while the header is read; the target's own limit
        // is set once the target is known.
        parser_->body_limit(kApiBodyLimit);
        reading_ = true;
        timedOut_ = false;
        stream_.expires_never();  // the expiry of the last write must not cut this read
        waitBegan_ = std::chrono::steady_clock::now();
        // A client of its own must complete its header sooner than the whole
        // request; the web server in front sends its requests whole.
        StartDeadline(waitBegan_ +
                      (kFromWebServer ? timeLimit_ : std::min(state_.limits.headerDeadline, timeLimit_)));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(ErrorCode ec) {
        if (ec) return OnReadError(ec);
        version_ = parser_->get().version();
        if (std::optional<FramingRefusal> refusal = CheckFraming(FramingOf(parser_->get()))) {
            return Refuse(refusal->status, refusal->detail);
        }
        pending_ = WebRequest();
        std::string problem;
        if (!ToWebRequest(parser_->get(), source_, pending_, problem)) return Refuse(400, problem);
        // Before a byte of the body is read or asked for: a request that
        // would be refused anyway never gets its body in.
        if (std::optional<WebResponse> refusal = state_.dispatcher.Screen(pending_)) {
            return RefuseWith(std::move(*refusal));
        }
        if (!kFromWebServer) StartDeadline(waitBegan_ + timeLimit_);
        const std::uint64_t limit = BodyLimitFor(parser_->get().target());
        const boost::optional<std::uint64_t> length = parser_->content_length();
        if (length && *length > limit) return Refuse(413, "the request body is larger than allowed here");
        parser_->body_limit(limit);
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                              parser_->get().version());
            http::async_write(stream_, *interim,
                              [self = shared_from_this(), interim](ErrorCode ec, std::size_t) {
                                  if (ec) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnBody(ec); });
    }

    // The deadline of a whole request is a timer of its own rather than the
    // stream's expiry, which would close the socket before a 408 could go out.
    // Setting it anew drops the wait set before.
    void StartDeadline(std::chrono::steady_clock::time_point at) {
        if (stopBy_) at = std::min(at, *stopBy_);
        deadline_.expires_at(at);
        deadline_.async_wait([self = shared_from_this()](ErrorCode ec) {
            if (ec || !self->reading_) return;
            self->timedOut_ = true;
            ErrorCode ignored;
            self->stream_.socket().cancel(ignored);
        });
    }

    // Whether any of the request now awaited has come in.
    bool GotSome() const { return buffer_.size() > 0 || (parser_ && parser_->got_some()); }

    void OnReadError(ErrorCode ec) {
        reading_ = false;
        deadline_.cancel();
        if (timedOut_) {
            // Cut by a stop: nobody waits for a refusal.
            if (GotSome() && !stopBy_) return Refuse(408, "the request was not complete within the deadline");
            return Close();
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return Refuse(431, "the request header is larger than allowed");
        }
        if (ec == http::error::body_limit) return Refuse(413, "the request body is larger than allowed here");
        if (IsParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return Refuse(400, "malformed HTTP request");
        }
        Close();  // the client went away, or the server stops
    }

    void OnBody(ErrorCode ec) {
        if (ec) return OnReadError(ec);
        reading_ = false;
        deadline_.cancel();
        http::request<http::string_body> request = parser_->release();
        parser_.reset();
        keepAlive_ = request.keep_alive();
        WebRequest webRequest = std::move(pending_);
        webRequest.body = std::move(request.body());

        // The thread that answers (a pool thread, or this one) serializes the
        // answer and writes what the socket takes at once: nothing else uses
        // the socket until the network thread is handed the connection back,
        // which then writes any rest and reads on. The callback holds the
        // network thread's loop open (work) until then, and hands that hold
        // and the connection over to the network thread: a pool thread lets
        // go of neither, as it could then outlive the loop. Posting through
        // the plain executor keeps no hold on the pool thread either.
        auto work = asio::prefer(state_.io.get_executor(), asio::execution::outstanding_work.tracked);
        state_.dispatcher.Dispatch(
            std::move(webRequest),
            [self = shared_from_this(), work, loop = state_.io.get_executor()](WebResponse response) mutable {
                std::shared_ptr<Reply> reply = self->MakeReply(std::move(response));
                const ErrorCode sent = self->SendAtOnce(*reply);
                asio::post(loop, [self = std::move(self), work = std::move(work), reply = std::move(reply),
                                  sent]() { self->FinishReply(reply, sent); });
            });
    }

    // On the thread that answers.
    std::shared_ptr<Reply> MakeReply(WebResponse answer) const {
        http::response<http::string_body> response(static_cast<http::status>(answer.status), version_);
        for (const auto& header : answer.headers) response.insert(header.first, header.second);
        response.body() = std::move(answer.body);
        if constexpr (!kFromWebServer) AddClientHeaders(response);
        response.keep_alive(keepAlive_ && !state_.stopping);
        response.prepare_payload();
        return std::make_shared<Reply>(std::move(response));
    }

    // Writes as much of reply as the socket takes without waiting.
    ErrorCode SendAtOnce(Reply& reply) {
        ErrorCode ec;
        http::write(stream_.socket(), reply.serializer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        return ec;
    }

    // Back on the network thread: the rest of the answer, if any, goes out
    // within the deadline; then the next request, or the end.
    void FinishReply(const std::shared_ptr<Reply>& reply, ErrorCode sent) {
        if (sent) return Close();
        const auto next = [self = shared_from_this(), reply](ErrorCode ec, std::size_t) {
            if (ec) return self->Close();
            if (!reply->message.keep_alive()) return self->Close();
            self->ReadHeader();
        };
        if (reply->serializer.is_done()) return next({}, 0);
        stream_.expires_after(timeLimit_);
        http::async_write(stream_, reply->serializer, next);
    }

    // Answers a request that goes no further and closes the connection.
    void Refuse(int status, const std::string& detail) {
        reading_ = false;
        auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status),
                                                                            version_ == 10 ? 10 : 11);
        response->set(http::field::content_type, "application/json");
        response->set(http::field::cache_control, "no-store");
        response->body() = ErrorBody(status, detail);
        if constexpr (!kFromWebServer) AddClientHeaders(*response);
        response->keep_alive(false);
        response->prepare_payload();
        Write(std::move(response), true);
    }

    // Answers with the dispatcher's refusal of a request whose body was not
    // read, and closes the connection as Refuse does.
    void RefuseWith(WebResponse answer) {
        reading_ = false;
        deadline_.cancel();
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.status), version_ == 10 ? 10 : 11);
        for (const auto& header : answer.headers) response->insert(header.first, header.second);
        response->body() = std::move(answer.body);
        if constexpr (!kFromWebServer) AddClientHeaders(*response);
        response->keep_alive(false);
        response->prepare_payload();
        Write(std::move(response), true);
    }

    void Write(std::shared_ptr<http::response<http::string_body>> response, bool linger) {
        stream_.expires_after(timeLimit_);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, linger](ErrorCode ec, std::size_t) {
                              if (ec) return self->Close();
                              if (linger) return self->Linger();
                              if (!response->keep_alive()) return self->Close();
                              self->ReadHeader();
                          });
    }

    void Linger() {
        if (state_.stopping) return Close();
        lingering_ = true;
        ErrorCode ignored;
        stream_.socket().shutdown(Socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        Drain();
    }

    void Drain() {
        drain_.resize(64 * 1024);
        stream_.async_read_some(asio::buffer(drain_),
                                [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kLingerBytes) return self->Close();
                                    self->Drain();
                                });
    }

    void Close() {
        reading_ = false;
        lingering_ = false;
        deadline_.cancel();
        ErrorCode ignored;
        stream_.socket().shutdown(Socket::shutdown_both, ignored);
        stream_.close();
    }

    std::unique_ptr<ConnectionSlot> slot_;  // given back when the connection ends
    beast::basic_stream<Protocol> stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer deadline_;
    ServerState& state_;
    const std::chrono::seconds timeLimit_;             // for reading a request, and for writing its answer
    std::chrono::steady_clock::time_point waitBegan_;  // when the wait for the current request began
    // Once the server stops with a request begun: when reading it ends.
    std::optional<std::chrono::steady_clock::time_point> stopBy_;
    WebRequest pending_;  // the current request's head, once read
    RequestSource source_;
    bool reading_ = false;    // waiting for (the rest of) a request
    bool lingering_ = false;  // draining what the client sends after a refusal
    bool timedOut_ = false;   // the request's deadline passed while reading
    bool keepAlive_ = true;
    unsigned version_ = 11;
    std::vector<char> drain_;
    std::size_t drained_ = 0;
};

}  // namespace web::network
