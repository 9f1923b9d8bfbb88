/*
 * Derives each path of the nginx front from the root by joining strings; nothing is created or
 * checked on disk.
 */
#include "tools/httpd/httpd_paths.h"

namespace httpd {

// Members are initialised in their declaration order, and later ones build on earlier ones, so the
// header must keep each folder ahead of its contents. Root "/srv" gives mainConf
// "/srv/run/httpd/conf/nginx.conf".
HttpdPaths::HttpdPaths(const std::string& rootFolder)
    : root(rootFolder),
      runDir(root + "/run"),
      upstreamSocket(runDir + "/apihost.sock"),
      httpdDir(runDir + "/httpd"),
      confDir(httpdDir + "/conf"),
      mainConf(confDir + "/nginx.conf"),
      newMainConf(confDir + "/nginx.conf.new"),
      tempDir(httpdDir + "/tmp"),
      wwwDir(httpdDir + "/www"),
      pidFile(httpdDir + "/nginx.pid"),
      controlSocket(httpdDir + "/control.sock"),
      lockFile(httpdDir + "/.lock"),
      logDir(root + "/var/log/httpd"),
      errorLog(logDir + "/error.log"),
      accessLog(logDir + "/access.log"),
      outputLog(logDir + "/nginx.out"),
      tlsDir(root + "/etc/httpd/tls"),
      certFile(tlsDir + "/cert.pem"),
      keyFile(tlsDir + "/key.pem") {}

// Generation 7 gives "policy-7.conf" in confDir.
std::string HttpdPaths::PolicyFile(std::uint64_t generation) const {
    return confDir + "/policy-" + std::to_string(generation) + ".conf";
}

}  // namespace httpd
