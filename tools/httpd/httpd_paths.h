// Where the nginx front keeps its files under the root.
#pragma once

#include <cstdint>
#include <string>

namespace httpd {

struct HttpdPaths {
    explicit HttpdPaths(const std::string& root);

    std::string root;
    std::string runDir;          // run/
    std::string upstreamSocket;  // run/apihost.sock, the web-API server's socket
    std::string httpdDir;        // run/httpd/
    std::string confDir;         // run/httpd/conf/: nginx.conf and policy-N.conf
    std::string mainConf;
    std::string newMainConf;  // a rendered config while it is checked
    std::string tempDir;      // run/httpd/tmp/: nginx's request and response buffers
    std::string wwwDir;       // run/httpd/www/: the copy of the admin page nginx serves
    std::string pidFile;
    std::string controlSocket;  // the generation marker's listener
    std::string lockFile;       // held while a front runs nginx on this root
    std::string logDir;         // var/log/httpd/
    std::string errorLog;
    std::string accessLog;
    std::string outputLog;  // nginx's standard output and error
    std::string tlsDir;     // etc/httpd/tls/
    std::string certFile;
    std::string keyFile;

    std::string PolicyFile(std::uint64_t generation) const;
};

}  // namespace httpd
