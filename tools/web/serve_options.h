// The arguments of "apihost serve" and of "apihost passwd":
//   serve [--listen ADDR:PORT] [--no-httpd] [--request-deadline SECONDS]
//   passwd
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct ListenAddress {
    std::string host;  // an IPv4 or IPv6 address, without brackets
    std::uint16_t port = 0;
};

// "127.0.0.1:8443", "[::1]:8443"; port 0 asks the system for a free one.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

struct ServeOptions {
    ListenAddress listen{"127.0.0.1", 8443};
    bool noHttpd = false;
    // The time a client has to send a whole request (header and body) and
    // to take the whole answer.
    int requestDeadlineSeconds = 30;
};

bool ParseServeArguments(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

}  // namespace web
