// The server's listeners and its start and stop, on Asio alone: the
// connections, which compile Beast's HTTP code, are units of their own
// (connection.h), so that no single unit holds up the build.
#include "server/web/http/http_server.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "server/web/http/busy_refusal.h"
#include "server/web/http/server_state.h"
#include "server/web/http/throttled_log.h"

namespace web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using ErrorCode = boost::system::error_code;
using network::ConnectionBase;
using network::ConnectionCaps;
using network::ConnectionSlot;
using network::ServerState;
using network::ThrottledLog;

// How long the listener waits after a failed accept (out of descriptors and
// the like) before it tries again, rather than spinning.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// Accepts connections of one socket type until closed.
template <class Protocol>
class Listener {
    static constexpr bool kTcp = std::is_same<Protocol, tcp>::value;

public:
    explicit Listener(ServerState& state) : state_(state), acceptor_(state.io), retryTimer_(state.io) {}

    typename Protocol::acceptor& Acceptor() { return acceptor_; }
    void SetPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }

    // Keeps one accept pending: each completion starts the next, at once or through the retry
    // timer. Once stopping is set the chain is not renewed, so it leaves io no more work.
    void Accept() {
        acceptor_.async_accept([this](ErrorCode ec, typename Protocol::socket socket) {
            // Close() ends the pending accept with an error; testing stopping first keeps that
            // from being logged as a failure and retried.
            if (state_.stopping) return;
            if (ec) {
                failedAccepts_.Line("accept failed: " + ec.message());
                retryTimer_.expires_after(kAcceptRetry);
                retryTimer_.async_wait([this](ErrorCode timerError) {
                    // The timer may already have expired when Close() cancels it, and its handler
                    // then arrives without an error, so stopping is tested as well.
                    if (!timerError && !state_.stopping) Accept();
                });
                return;
            }
            Serve(std::move(socket));
            Accept();
        });
    }

    void Close() {
        ErrorCode ignored;
        acceptor_.close(ignored);
        retryTimer_.cancel();
    }

private:
    // Starts a connection on socket, or closes it at once when its peer may
    // not be served or a cap is full.
    void Serve(typename Protocol::socket socket) {
        // Stays empty on the Unix socket, so that connections from there count toward the cap in
        // all and not toward a peer's.
        std::string peer;
        if constexpr (kTcp) {
            peer = network::PeerKey(network::PeerAddress(socket));
        } else if (peerCheck_) {
            const tav_support::Status allowed = peerCheck_(socket.native_handle());
            if (!allowed.ok())
                return Drop(socket, "refused a connection on the socket: " + allowed.message());
        }
        ConnectionCaps::Refusal refusal = ConnectionCaps::Refusal::None;
        std::unique_ptr<ConnectionSlot> slot = state_.caps.Take(peer, refusal);
        if (!slot) {
            if (refusal == ConnectionCaps::Refusal::PeerFull) {
                return Drop(socket, "refused a connection from " + peer + ": it holds " +
                                        std::to_string(state_.caps.PerPeer()) + " connections already");
            }
            const std::string full =
                std::to_string(state_.caps.InAll()) + " connections are open, the most this server holds";
            if constexpr (!kTcp) {
                if (busy_.Answer(std::move(socket)))
                    return refusedPeers_.Line("answered 503 to the web server: " + full);
            }
            return Drop(socket, "refused a connection: " + full);
        }
        ErrorCode ignored;
        if constexpr (kTcp) socket.set_option(tcp::no_delay(true), ignored);
        std::shared_ptr<ConnectionBase> connection =
            network::MakeConnection(std::move(socket), state_, std::move(slot));
        // The list holds weak pointers, so it keeps no ended connection alive. Sweeping out the
        // expired ones at each new connection keeps it from growing with every connection ever
        // served.
        state_.connections.remove_if([](const std::weak_ptr<ConnectionBase>& c) { return c.expired(); });
        state_.connections.push_back(connection);
        connection->Start();
    }

    void Drop(typename Protocol::socket& socket, const std::string& why) {
        refusedPeers_.Line(why);
        ErrorCode ignored;
        socket.close(ignored);
    }

    ServerState& state_;
    typename Protocol::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    PeerCheck peerCheck_;
    ThrottledLog failedAccepts_;
    ThrottledLog refusedPeers_;
    network::BusyRefusals busy_;  // the socket behind the web server only
};

// An unlimited or unreadable limit counts as 1 << 20, 1048576, which ConnectionCapFor turns into
// its upper bound of 65536.
std::size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The file mode a new socket gets is the process's umask applied to 0777;
// the umask is narrowed while it is bound, so that no one else may connect
// before its owner settles the mode.
class NarrowUmask {
public:
    explicit NarrowUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~NarrowUmask() { ::umask(previous_); }
    NarrowUmask(const NarrowUmask&) = delete;
    NarrowUmask& operator=(const NarrowUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace

// A limit of 1024 reserves 64 + 128 = 192 and leaves a cap of 832; a limit of 80 reserves 74,
// leaves fewer than 16 and so gets 16.
std::size_t ConnectionCapFor(std::size_t descriptorLimit) {
    // Each connection holds one descriptor; the reserve keeps the process's
    // own files, an accept that is then refused, and the module working.
    const std::size_t reserve = 64 + descriptorLimit / 8;
    constexpr std::size_t kFewest = 16;
    constexpr std::size_t kMost = 1 << 16;
    // Also guards the subtraction below: the sizes are unsigned, so a reserve above the limit
    // would wrap round to a huge number.
    if (descriptorLimit < reserve + kFewest) return kFewest;
    return std::min(descriptorLimit - reserve, kMost);
}

struct HttpServer::Impl {
    Impl(const ServerLimits& limits, RequestDispatcher& dispatcher, bool catchSignals,
         std::function<void()> onSignal)
        : state(limits, dispatcher,
                limits.connectionsInAll != 0 ? limits.connectionsInAll : ConnectionCapFor(DescriptorLimit())),
          tcpListener(state),
          socketListener(state),
          onSignal(std::move(onSignal)) {
        if (catchSignals) {
            signals.emplace(state.io, SIGINT, SIGTERM);
            signals->async_wait([this](ErrorCode ec, int) {
                if (ec) return;
                // The member is meant here; the bare name would be the constructor's parameter,
                // already moved from.
                if (this->onSignal) return this->onSignal();
                BeginStop();
            });
        }
    }

    // Reached from the signal handler or through Stop's post, so it runs on the thread inside Run
    // and cannot overlap the accept handlers that change state.connections. A second call does
    // nothing.
    void BeginStop() {
        if (state.stopping) return;
        state.stopping = true;
        tcpListener.Close();
        socketListener.Close();
        ErrorCode ignored;
        // A signal wait left pending would keep io.run() from returning.
        if (signals) signals->cancel(ignored);
        for (const std::weak_ptr<ConnectionBase>& weak : state.connections) {
            if (std::shared_ptr<ConnectionBase> connection = weak.lock()) connection->Shutdown();
        }
    }

    // Comes first among the members: the listeners and the signal set are built on state.io and
    // must be destroyed before it.
    ServerState state;
    Listener<tcp> tcpListener;
    Listener<local> socketListener;
    bool listensOnTcp = false;
    bool listensOnSocket = false;
    std::function<void()> onSignal;
    std::optional<asio::signal_set> signals;
};

HttpServer::HttpServer(const ServerLimits& limits, RequestDispatcher& dispatcher, bool catchSignals,
                       std::function<void()> onSignal)
    : impl_(std::make_unique<Impl>(limits, dispatcher, catchSignals, std::move(onSignal))) {}

// Defined here, where Impl is complete; unique_ptr could not delete it from the header, which just
// declares it.
HttpServer::~HttpServer() = default;

// Each step up to listen runs only if the ones before it succeeded, so ec keeps the first error,
// beginning with a host that is not an address literal.
tav_support::Status HttpServer::Listen(const tav_net::ListenAddress& address) {
    ErrorCode ec;
    const asio::ip::address host = asio::ip::make_address(address.Host(), ec);
    const std::string where = address.ToString();
    tcp::acceptor& acceptor = impl_->tcpListener.Acceptor();
    if (!ec) {
        const tcp::endpoint endpoint(host, address.Port());
        acceptor.open(endpoint.protocol(), ec);
        // Must precede bind: it lets a restarted server take its port while connections of the
        // last run linger in TIME_WAIT.
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        ErrorCode ignored;
        acceptor.close(ignored);
        return tav_support::Status::Error("cannot listen on " + where + ": " + ec.message());
    }
    impl_->listensOnTcp = true;
    return tav_support::Status::Ok();
}

tav_net::ListenAddress HttpServer::Bound() const {
    ErrorCode ec;
    const tcp::endpoint endpoint = impl_->tcpListener.Acceptor().local_endpoint(ec);
    tav_support::StatusOr<tav_net::ListenAddress> bound =
        tav_net::ListenAddress::FromParts(endpoint.address().to_string(), endpoint.port());
    // Listen binds address literals only, and asio writes one back.
    if (!bound.ok()) throw std::logic_error("the bound address: " + bound.status().message());
    return std::move(bound).value();
}

tav_support::Status HttpServer::ListenOnSocket(const std::string& path, PeerCheck peerCheck) {
    ErrorCode ec;
    local::acceptor& acceptor = impl_->socketListener.Acceptor();
    // Leaves room for the terminating null, and turns what the endpoint's constructor would throw
    // into a Status.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return tav_support::Status::Error("cannot listen on " + path +
                                          ": the path is too long for a Unix socket");
    const local::endpoint endpoint(path);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // 0777 without 0117 is 0660. The umask belongs to the whole process, so files other
        // threads create meanwhile are narrowed too; the block ends right after bind to keep that
        // time short.
        const NarrowUmask privateMode(0117);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        ErrorCode ignored;
        acceptor.close(ignored);
        return tav_support::Status::Error("cannot listen on " + path + ": " + ec.message());
    }
    // In place before Run starts accepting, so clients queued since listen are checked as well.
    impl_->socketListener.SetPeerCheck(std::move(peerCheck));
    impl_->listensOnSocket = true;
    return tav_support::Status::Ok();
}

// Starts just the listeners that were opened, since an accept on a closed one would fail and be
// retried every 100 ms. Then blocks until io has no work left.
void HttpServer::Run() {
    if (impl_->listensOnTcp) impl_->tcpListener.Accept();
    if (impl_->listensOnSocket) impl_->socketListener.Accept();
    impl_->state.io.run();
}

void HttpServer::Stop() {
    // Only queues the stop, which may not have begun when Stop returns. impl is a raw pointer, so
    // the server must outlive the handler; a stop posted before Run is carried out once io.run()
    // starts.
    asio::post(impl_->state.io, [impl = impl_.get()] { impl->BeginStop(); });
}

}  // namespace web
