/*
 * Builds the front's paths from one root folder and offers helpers that split paths, create
 * folders and express a path relative to a root. Constructing HttpdPaths only joins strings and
 * touches no disk; MakeFolders is what creates folders.
 */
#include "server/nginx/httpd_paths.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace httpd {

// Members are initialised in the order the struct declares them, and many build on earlier ones,
// such as confDir on httpdDir on runDir. Reordering the declarations would read strings not yet
// constructed.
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
      tlsDir(root + "/etc/httpd/tls"),
      certFile(tlsDir + "/cert.pem"),
      keyFile(tlsDir + "/key.pem") {}

std::string HttpdPaths::PolicyFile(std::uint64_t generation) const {
    return confDir + "/policy-" + std::to_string(generation) + ".conf";
}

std::string ParentFolder(const std::string& path) {
    // "/a/b" gives "/a" and "/a" gives "/". "/" gives itself, which MakeFolderAndParents uses to
    // end its recursion.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// True when path is a folder afterwards; else errno says why.
bool MakeFolderAndParents(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT) return false;
    const std::string parent = ParentFolder(path);
    if (parent != path && parent != "." && !MakeFolderAndParents(parent)) return false;
    // Something else may create the folder after the stat above, so EEXIST is a success if a
    // folder is there now. The umask can narrow 0755.
    return ::mkdir(path.c_str(), 0755) == 0 ||
           (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace

tav_support::Status MakeFolders(const std::string& path) {
    if (MakeFolderAndParents(path)) return tav_support::Status::Ok();
    // Saved first, since building the message may change errno.
    const int code = errno;
    return tav_support::Status::FromErrno("cannot make the folder " + path, code);
}

tav_support::RootedPath Rooted(const std::string& root, const std::string& path) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The slash after base keeps "/srv/web2/x" from counting as below "/srv/web". The root itself
    // has no remainder and takes the "/" form below.
    if (!base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        path[base.size()] == '/') {
        return {base, path.substr(base.size() + 1)};
    }
    // Leading slashes are dropped, so "/etc/x" becomes "etc/x" below "/". A path of slashes alone
    // gives an empty remainder, as substr would throw on npos.
    return {"/", path.substr(path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                              : path.find_first_not_of('/'))};
}

}  // namespace httpd
