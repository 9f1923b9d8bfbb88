// Runs a piece of a test in a forked child process, for what must not touch
// the test process itself (resource limits) or must run in several processes
// at once (writers racing on one file).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <vector>

namespace settings_test {

// The child's exit status, or -1 when it did not exit normally.
inline int WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a child that exits with body's result (0..255); its status.
inline int RunInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(body());
    return WaitForChild(pid);
}

// Runs body in a child that is killed after seconds (its status is then
// -1): for calls that might hang, so that a hang fails the test instead of
// stopping it.
inline int RunInChildWithin(unsigned seconds, const std::function<int()>& body) {
    return RunInChild([seconds, &body] {
        ::alarm(seconds);
        return body();
    });
}

// In a child: gives up root's rights for those of nobody (65534), so that
// file permissions count. A process that is not root keeps its own rights,
// which permissions bind already. False when the switch failed.
inline bool DropToUnprivilegedUser() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Runs each body in its own child; the children wait at a gate until all are
// started, so they really run at the same time. The exit statuses in order.
inline std::vector<int> RunInChildrenAtOnce(const std::vector<std::function<int()>>& bodies) {
    int gate[2];
    if (::pipe(gate) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(gate[0]);
            ::close(gate[1]);  // lets the children started so far run
            for (pid_t child : children) WaitForChild(child);
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            // Blocks until the parent closes the gate's write end.
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(body());
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    for (pid_t child : children) statuses.push_back(WaitForChild(child));
    return statuses;
}

}  // namespace settings_test
