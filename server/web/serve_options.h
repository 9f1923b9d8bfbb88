// The arguments of "apihost serve" and of "apihost passwd":
//   serve [--listen ADDR:PORT] [--www DIR] [--nginx PROGRAM] [--request-deadline SECONDS]
//         [--ready-file PATH]
//   serve --no-httpd [--listen ADDR:PORT] [--request-deadline SECONDS] [--ready-file PATH]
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
    // With nginx in front: the admin page's folder (empty: the default, the
    // share/www folder beside the program's), and the nginx program (a name
    // looked up on PATH, then in /usr/sbin and /sbin, or a path).
    std::string pageDir;
    std::string nginxProgram = "nginx";
    // The time a client has to send a whole request (header and body) and
    // to take the whole answer.
    int requestDeadlineSeconds = 30;
    // Where to write {"pid":N,"listen":"ADDR:PORT"} once serve serves (empty:
    // nowhere), so a script or a test waits for that file instead of reading
    // the log; "listen" is the address bound, the port a port 0 asked for too.
    std::string readyFile;
};

// Reads args; --www and --nginx name what nginx in front needs and are
// refused with --no-httpd, and port 0 (a port the system picks) is taken only
// with --no-httpd: nginx must be told its port.
bool ParseServeArguments(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

}  // namespace web
