/*
 * Starts a program on three pipes, feeds it its input, gathers its two outputs and waits for its
 * exit status. One poll loop in the parent serves the pipes until both outputs are closed, and
 * kills the child if a time limit runs out first. Only then is the child reaped, so the output is
 * complete when its status is read.
 */
#include "tests/testing/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/testing/json_helpers.h"

namespace test_support {
namespace {

// Sets the descriptor to -1, which the loop reads as closed, so a second call does nothing.
void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In the child before exec: gives up root's rights for those of user. A
// test that does not run as root keeps its own, which check permissions too.
bool SwitchUser(const RunAs& user) {
    if (::geteuid() != 0) return true;
    // The user goes last: once setuid has given up root, the process may no longer change its
    // groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

}  // namespace

Json::Value ProgramRun::Answer() const { return ParseJsonOrNull(out); }

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
    RunOptions options;
    options.input = input;
    return RunProgram(program, args, options);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    const std::string& input = options.input;
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the child's spare pipe ends at exec. Were it to keep the write end of its
    // own input, it would never see the end of it. The copies dup2 makes on 0, 1 and 2 do not
    // carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argvText, which must not change from here until exec.
    for (std::string& arg : argvText) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Status 126 tells a failed switch from a failed exec, which gives 127.
        if (options.user && !SwitchUser(*options.user)) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    ProgramRun run;
    size_t sent = 0;
    int fds[3] = {in[1], out[0], err[0]};
    // With nothing to send, closing at once gives the child end of file on its first read.
    if (input.empty()) CloseIfOpen(fds[0]);
    char buffer[65536];
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    // Input still unsent does not keep the loop going: a child that has closed both outputs is
    // done with.
    while (fds[1] >= 0 || fds[2] >= 0) {
        // -1 lets poll wait without limit, as it does when no timeout is set or the child has been
        // killed.
        int wait = -1;
        if (options.timeoutSeconds > 0 && !killed) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                // Its pipes close as it dies, which ends this loop.
                ::kill(pid, SIGKILL);
                killed = true;
                run.timedOut = true;
            } else {
                // Poll wakes at the deadline at the latest, and the next round then finds no time
                // left.
                wait = static_cast<int>(left);
            }
        }
        pollfd polled[3];
        int count = 0;
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) polled[count++] = {fds[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
        }
        if (::poll(polled, count, wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int p = 0; p < count; ++p) {
            if (polled[p].revents == 0) continue;
            // Closed pipes are left out of polled, so its index is not that of fds and the
            // descriptor has to be matched back.
            int i = polled[p].fd == fds[0] ? 0 : polled[p].fd == fds[1] ? 1 : 2;
            if (i == 0) {
                ssize_t n = ::write(fds[0], input.data() + sent, input.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                // Closing after the last byte is what tells the child that its input has ended.
                if (n < 0 || sent == input.size()) CloseIfOpen(fds[0]);
            } else {
                ssize_t n = ::read(fds[i], buffer, sizeof buffer);
                if (n > 0) {
                    (i == 1 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    CloseIfOpen(fds[i]);
                }
            }
        }
    }
    // Must come before the wait, or a child still reading its input could keep both sides waiting.
    CloseIfOpen(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL, signal 9, gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace test_support
