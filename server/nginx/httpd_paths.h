// Where the nginx front keeps its files under the root.
#pragma once

#include <cstdint>
#include <string>

#include "support/files/root.h"
#include "support/status.h"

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
    std::string tlsDir;         // etc/httpd/tls/
    std::string certFile;
    std::string keyFile;

    std::string PolicyFile(std::uint64_t generation) const;
};

// The folder that holds path: "/" for a file at the top, "." for a bare name.
std::string ParentFolder(const std::string& path);

// Makes the folder path and its missing parents (mode 0755). Ok when path
// is a folder afterwards; a failure names path and the errno behind it.
tav_support::Status MakeFolders(const std::string& path);

// path in the form the platform's file helpers take: below root when it lies
// there (so nothing below the root is reached through a symlink), else below
// "/".
tav_support::RootedPath Rooted(const std::string& root, const std::string& path);

}  // namespace httpd
