// Several clients at once against one server in this process (so
// ThreadSanitizer sees every thread of it): each logs in, then sets its own
// setting through the real module again and again on a keep-alive
// connection, reading it back after each write. Logins run on their pool,
// handlers on theirs, while the network thread serves every connection.
// Every answer must be right and no write may be lost; test.sh runs this
// under ThreadSanitizer as well.
#include "server/web/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/loader/module_set.h"
#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/host_stores.h"
#include "server/web/http/pooled_dispatcher.h"
#include "server/web/routing/module_gateway.h"
#include "server/web/sessions/session_file.h"
#include "server/web/sessions/session_service.h"
#include "support/files/root.h"
#include "support/status.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;

// Runs the whole server over real loopback sockets. InProcessServer builds the chain from module
// table to HTTP server, listens on a port the system picks and runs it on a thread of its own. For
// each row of writers the test starts a thread with one Client, which logs in and then alternates
// set and get for kRounds rounds. These threads share the server's port and the writers table,
// which they only read, and each writes its own slot of failures, so the test needs no lock. They
// are joined before a result is read and before the server is destroyed.
const char kSecurity[] = "/api/NIMB.Core.Security.TAV/4/";

struct Answer {
    int status = 0;
    std::string setCookie;
    std::string body;
};

// A minimal blocking HTTP/1.1 client on one keep-alive connection.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Answer Post(const std::string& path, const std::string& body) {
        std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        // Cookie and token are filled together by LogIn, so the login request itself goes out with
        // neither and later ones carry both.
        if (!cookie_.empty()) request += "Cookie: " + cookie_ + "\r\nX-NIMB-Token: " + token_ + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // send may take only part of the request, so the loop goes on from the first byte not yet
        // taken. MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a
        // SIGPIPE that would end the whole test process.
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
        return Read();
    }

    void LogIn(const std::string& password) {
        const Answer answer = Post("/login", "{\"username\":\"admin\",\"password\":\"" + password + "\"}");
        if (answer.status != 200) throw std::runtime_error("login: " + answer.body);
        // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b". With no
        // semicolon find gives npos, and substr then keeps the whole text.
        cookie_ = answer.setCookie.substr(0, answer.setCookie.find(';'));
        Json::Value data;
        Json::Reader().parse(answer.body, data);
        token_ = data["data"]["csrf_token"].asString();
    }

private:
    // Takes exactly one answer off the front of buffer_, reading more from the socket as needed.
    // Bytes past that answer stay in the buffer for the next call, which a keep-alive connection
    // requires.
    Answer Read() {
        std::size_t headerEnd;
        while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) Fill();
        // The two extra characters keep the line end of the last field. Every line in head then
        // ends in CRLF, so the loop below finds one each time and stops when line reaches
        // head.size().
        const std::string head = buffer_.substr(0, headerEnd + 2);
        Answer answer;
        // In "HTTP/1.1 200 OK" the status starts after the nine characters of "HTTP/1.1 " and is
        // three digits long.
        answer.status = std::stoi(head.substr(9, 3));
        std::size_t length = 0;
        for (std::size_t line = head.find("\r\n") + 2; line < head.size();
             line = head.find("\r\n", line) + 2) {
            const std::string field = head.substr(line, head.find("\r\n", line) - line);
            // 16 and 12 are the lengths of the two prefixes, space included. The match is exact in
            // case, and an answer without a Content-Length is read as having an empty body.
            if (field.compare(0, 16, "Content-Length: ") == 0) length = std::stoul(field.substr(16));
            if (field.compare(0, 12, "Set-Cookie: ") == 0) answer.setCookie = field.substr(12);
        }
        while (buffer_.size() < headerEnd + 4 + length) Fill();
        answer.body = buffer_.substr(headerEnd + 4, length);
        buffer_.erase(0, headerEnd + 4 + length);
        return answer;
    }

    // Blocks until at least one byte arrives. It throws on an error or when the server closes the
    // connection, so the loops in Read cannot spin on a dead socket.
    void Fill() {
        char block[4096];
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n <= 0) throw std::runtime_error("connection closed");
        buffer_.append(block, static_cast<std::size_t>(n));
    }

    int fd_;
    std::string buffer_;
    std::string cookie_;
    std::string token_;
};

// The server of "apihost serve --no-httpd", assembled in this process.
class InProcessServer {
public:
    // The password is stored and the sessions are started before the server listens, so no request
    // can meet a half-prepared account.
    explicit InProcessServer(const std::string& password) {
        if (!account_.SetPassword(password)) throw std::runtime_error("cannot store the password");
        sessions_.Start(settings_.Read());
        // Port 0 lets the system choose a free port, which Port() reads back. Listening happens on
        // the constructing thread, so a failure is thrown to the test and the port is known before
        // any client starts.
        const tav_support::Status listening = server_.Listen(tav_net::ListenAddress::Ipv4Loopback(0));
        if (!listening.ok()) throw std::runtime_error(listening.message());
        // Started last: if a later step threw, the destructor would not run, and destroying a
        // thread that was never joined ends the process.
        thread_ = std::thread([this] { server_.Run(); });
    }
    // Run must have returned before the members go, because its thread uses server_ and everything
    // behind it.
    ~InProcessServer() {
        server_.Stop();
        thread_.join();
    }
    std::uint16_t Port() const { return server_.Bound().Port(); }

private:
    // Static because it runs as a member initializer, before the rest of the object exists.
    static std::unique_ptr<tav_loader::ModuleSet> OpenModule() {
        tav_support::StatusOr<std::unique_ptr<tav_loader::ModuleSet>> opened =
            tav_loader::ModuleSet::Open({TAV_MODULE_PATH});
        if (!opened.ok()) throw std::runtime_error(opened.status().message());
        return std::move(opened).value();
    }

    // Opened before the gateway that serves from its table.
    std::unique_ptr<tav_loader::ModuleSet> modules_ = OpenModule();
    // From here down the order of declaration matters: members are built top to bottom, each from
    // ones above it, and destroyed in reverse, so the server goes before the dispatcher and the
    // dispatcher before the router.
    ModuleGateway gateway_{modules_->Table()};
    SystemClock clock_;
    StoreSettings settings_;
    EventLog events_;
    SessionFile sessionFile_{tav_support::UnderRoot(kSessionsFile)};
    SessionService sessions_{clock_, events_, &sessionFile_};
    PasswordFile passwordFile_{tav_support::UnderRoot(kAdminPasswordFile)};
    AdminAccount account_{passwordFile_};
    LoginThrottle throttle_{clock_};
    Router router_{gateway_, sessions_, account_, throttle_, settings_};
    PooledDispatcher dispatcher_{router_};
    HttpServer server_{ServerLimits{}, dispatcher_, false};
    std::thread thread_;
};

// Each writer has a setting of its own, so a wrong value read back cannot be another client's
// legitimate write.
struct Writer {
    std::string name;
    std::function<std::string(int)> value;  // JSON text of round i
};

TEST(ConcurrentClients, SeveralClientsLogInAndSetAtOnceAndLoseNoWrite) {
    // The temporary root and its environment are set up before the server, whose members work out
    // their file paths while it is built, and they outlive it.
    test_support::TempRoot root;
    test_support::ScopedRootEnv rootEnv(root.Path());
    InProcessServer server("pw");
    // toggle(true) gives true, false, true and so on; toggle(false) starts with false. The value
    // differs from one round to the next, so a lost write shows up as the previous round's value.
    const auto toggle = [](bool first) {
        return [first](int i) { return (i % 2 == 0) == first ? std::string("true") : std::string("false"); };
    };
    const std::vector<Writer> writers{
        {"timeout", [](int i) { return std::to_string(100 + i); }},
        {"enable_csrf_protection", toggle(true)},
        {"restart_clean_session", toggle(false)},
        {"csp_header_option", toggle(false)},
        {"notify_ip_change", toggle(true)},
        {"skip_ip_checking", toggle(true)},
    };
    constexpr int kRounds = 12;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> failures(writers.size());
    std::vector<std::thread> clients;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        // w is copied because the loop goes on changing it; the rest is taken by reference and
        // lives until the joins below.
        clients.emplace_back([&, w] {
            try {
                Client client(server.Port());
                client.LogIn("pw");
                for (int i = 0; i < kRounds; ++i) {
                    const std::string value = writers[w].value(i);
                    const Answer set = client.Post(std::string(kSecurity) + "set",
                                                   "{\"" + writers[w].name + "\": " + value + "}");
                    if (set.status != 200) throw std::runtime_error("set answered " + set.body);
                    const Answer get = client.Post(std::string(kSecurity) + "get", "{}");
                    const Json::Value read = test_support::ParseJsonOrNull(get.body)["data"][writers[w].name];
                    // Compares parsed values, not text, so the spacing of the answer does not
                    // matter.
                    if (get.status != 200 || test_support::ParseJsonOrNull(value) != read) {
                        throw std::runtime_error("round " + std::to_string(i) + " read back " + get.body);
                    }
                }
            } catch (const std::exception& error) {
                // An exception that left the thread's function would end the process, so it is
                // kept as text for the main thread to report.
                failures[w] = writers[w].name + ": " + error.what();
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
