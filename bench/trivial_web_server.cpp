// The baseline of the web benchmark: the web host's own network layer
// (Beast, one network thread, the same limits and keep-alive) with a
// trivial dispatcher that answers every request at once, on the network
// thread, with a fixed JSON body of the given size. Comparing apihost serve
// against it shows what the rules, the pools and the module cost. Given
// unix:PATH in place of a port it listens on that Unix socket, as the web-API
// server does behind nginx (the network layer then needs nginx's forwarded
// headers on every request, as there).
//   tav_trivial_web_server PORT|unix:PATH BODY_BYTES
#include <cstdlib>
#include <iostream>
#include <string>

#include "server/web/http/http_server.h"
#include "support/status.h"

namespace {

class FixedAnswer final : public web::RequestDispatcher {
public:
    explicit FixedAnswer(std::size_t size) {
        body_ = "{\"ok\":true,\"data\":\"" + std::string(size > 22 ? size - 22 : 0, 'x') + "\"}\n";
    }
    void Dispatch(web::WebRequest, Done done) override {
        web::WebResponse response;
        response.headers.emplace_back("Content-Type", "application/json");
        response.headers.emplace_back("Cache-Control", "no-store");
        response.body = body_;
        done(std::move(response));
    }

private:
    std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tav_trivial_web_server PORT|unix:PATH BODY_BYTES\n";
        return 2;
    }
    FixedAnswer dispatcher(static_cast<std::size_t>(std::atoi(argv[2])));
    web::HttpServer server(web::ServerLimits{}, dispatcher, true);
    const std::string where = argv[1];
    const std::string unixPrefix = "unix:";
    if (where.compare(0, unixPrefix.size(), unixPrefix) == 0) {
        const std::string path = where.substr(unixPrefix.size());
        const tav_support::Status listening = server.ListenOnSocket(path);
        if (!listening.ok()) {
            std::cerr << listening.message() << "\n";
            return 1;
        }
        std::cerr << "serving HTTP on unix:" << path << "\n";
    } else {
        const tav_support::Status listening = server.Listen(
            tav_net::ListenAddress::Ipv4Loopback(static_cast<std::uint16_t>(std::atoi(argv[1]))));
        if (!listening.ok()) {
            std::cerr << listening.message() << "\n";
            return 1;
        }
        std::cerr << "serving HTTP on 127.0.0.1:" << server.Bound().Port() << "\n";
    }
    server.Run();
    return 0;
}
