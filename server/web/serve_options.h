// The arguments of "apihost serve" and of "apihost passwd":
//   serve [--listen ADDR:PORT] [--server-name NAME]... [--www DIR] [--nginx PROGRAM]
//         [--request-deadline SECONDS] [--ready-file PATH]
//   serve --no-httpd [--listen ADDR:PORT] [--server-name NAME]... [--request-deadline SECONDS]
//         [--ready-file PATH]
//   passwd
#pragma once

#include <string>
#include <vector>

#include "server/net/host_names.h"
#include "server/net/listen_address.h"
#include "support/status.h"

namespace web {

struct ServeOptions {
    // "127.0.0.1:8443", "[::1]:8443" (see tav_net::ListenAddress); port 0
    // asks the system for a free one.
    tav_net::ListenAddress listen = tav_net::ListenAddress::Ipv4Loopback(8443);
    bool noHttpd = false;
    // Names a request's Host may give besides the listen address's own (and,
    // with nginx, the certificate's): host names or addresses, in their
    // normal form (tav_net::HostNames::Normal).
    std::vector<std::string> serverNames;
    // With nginx in front: the admin page's folder (empty: the default, the
    // share/www folder beside the program's), and the nginx program (a name
    // looked up on PATH, then in /usr/sbin and /sbin, or a path).
    std::string pageDir;
    std::string nginxProgram = "nginx";
    // The time a client has to send a whole request (header and body) and
    // to take the whole answer.
    int requestDeadlineSeconds = 30;
    // Where to write {"listen":"ADDR:PORT","pid":N} once serve serves (empty:
    // nowhere), so a script or a test waits for that file instead of reading
    // the log; "listen" is the address bound, the port a port 0 asked for too.
    std::string readyFile;
};

// Reads args, or says what is wrong with them; --www and --nginx name what
// nginx in front needs and are refused with --no-httpd, and port 0 (a port
// the system picks) is taken only with --no-httpd: nginx must be told its
// port.
tav_support::StatusOr<ServeOptions> ParseServeArguments(const std::vector<std::string>& args);

// The names a Host may give serve --no-httpd: the listen address's and the
// --server-name ones. With nginx in front, NginxFront::Names() adds the
// certificate's; either goes to the web-API server's Host check as Matcher().
tav_net::HostNames NamesWithoutNginx(const ServeOptions& options);

}  // namespace web
