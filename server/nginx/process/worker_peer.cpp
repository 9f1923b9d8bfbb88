/*
 * Decides whether the process at the other end of a Unix socket is a worker of the running nginx
 * master. CheckWorkerPeer takes the peer's pid and uid from the kernel, compares the uid, then has
 * ParentProcess look the pid up in /proc and compares its parent with the master.
 */
#include "server/nginx/process/worker_peer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "support/files/file_io.h"

namespace httpd {

tav_support::StatusOr<pid_t> ParentProcess(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const tav_support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) return tav_support::Status::FromErrno("cannot open " + path);
    char buffer[1024];
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) return tav_support::Status::FromErrno("cannot read " + path);
    // "PID (COMMAND) STATE PPID ...": the command may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    const std::string stat(buffer, static_cast<std::size_t>(got));
    const std::size_t close = stat.rfind(')');
    // Skips the blank after ')' and the state letter. In "42 (a) b) S 7 8" the last ')' is at 8,
    // the search starts at 10 and finds the blank at 11, so the parent's number begins at 12. A
    // text cut short gives npos.
    const std::size_t parentAt = close == std::string::npos ? std::string::npos : stat.find(' ', close + 2);
    if (parentAt == std::string::npos) return tav_support::Status::Error(path + " has no parent field");
    long parent = 0;
    const char* begin = stat.data() + parentAt + 1;
    const char* end = stat.data() + stat.size();
    const auto [stop, error] = std::from_chars(begin, end, parent);
    // A parent of 0 is accepted, as the kernel reports it for a process without a visible parent.
    if (error != std::errc() || stop == begin || parent < 0) {
        return tav_support::Status::Error(path + " has no parent field");
    }
    return static_cast<pid_t>(parent);
}

tav_support::Status CheckWorkerPeer(int socketFd, pid_t masterPid, uid_t workersUid) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return tav_support::Status::FromErrno("cannot read the peer's credentials");
    }
    const std::string who =
        "the peer (pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid) + ")";
    // Needed before the comparison below: ParentProcess can return 0, which would equal a
    // masterPid of 0.
    if (masterPid <= 0) return tav_support::Status::Error(who + " came while nginx does not run");
    if (peer.uid != workersUid) {
        return tav_support::Status::Error(who + " is not nginx's workers' account (uid " +
                                          std::to_string(workersUid) + ")");
    }
    // This is the parent at the time of the read; a worker whose master has exited has been given
    // another parent and is refused.
    tav_support::StatusOr<pid_t> parent = ParentProcess(peer.pid);
    if (!parent.ok()) return parent.status().Prefixed(who + " cannot be placed");
    if (*parent != masterPid) {
        return tav_support::Status::Error(who + " is not a worker of nginx (pid " +
                                          std::to_string(masterPid) + "); its parent is pid " +
                                          std::to_string(*parent));
    }
    return tav_support::Status::Ok();
}

}  // namespace httpd
