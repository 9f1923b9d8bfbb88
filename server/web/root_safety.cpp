#include "server/web/root_safety.h"

namespace web {
namespace {

// The folders below the root that hold stores, locks or the web-API
// server's socket. Below run/ and var/log/ the nginx front makes and checks
// its own.
const char* const kFoldersInUse[] = {"etc", "etc/csp", "etc/httpd", "var", "var/lib", "var/log", "run"};

}  // namespace

tav_support::Status CheckRootHeldByRoot(const std::string& root, const tav_support::PathLstat& lstat) {
    const tav_support::Status held = tav_support::CheckPathHeldBy(root, 0, lstat);
    if (!held.ok()) return held;
    const std::string base = root == "/" ? "" : root;
    for (const char* folder : kFoldersInUse) {
        const tav_support::Status inside = tav_support::CheckPathHeldBy(base + "/" + folder, 0, lstat);
        if (!inside.ok()) return inside;
    }
    return tav_support::Status::Ok();
}

}  // namespace web
