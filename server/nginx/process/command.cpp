/*
 * Finds programs and runs them as child processes with a clean signal state and few inherited
 * descriptors. RunCommand forks, lets ExecInChild set up the child, collects stdout and stderr
 * through one pipe and then reaps the child. The wait status it stores is what Succeeded and
 * DescribeWaitStatus interpret, a negative one meaning that there is no exit to report.
 */
#include "server/nginx/process/command.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/files/file_io.h"

namespace httpd {

std::optional<std::string> FindProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0) return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    // Added even when PATH is unset. With PATH "/bin", "nginx" is tried as /bin/nginx,
    // /usr/sbin/nginx, then /sbin/nginx.
    folders += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        struct stat info {};
        // Folders pass the X_OK test as well, so the file type is checked too.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool CommandResult::Succeeded() const {
    return waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string DescribeWaitStatus(int waitStatus) {
    if (waitStatus < 0) return "not started";
    if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
    return "wait status " + std::to_string(waitStatus);
}

// Returns only when execv failed, so the caller must end the child itself. Blocked and ignored
// signals survive an exec, which is why both are reset first.
void ExecInChild(char* const argv[], int outputFd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    }
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd >= 0 && nullFd != 0) {
        ::dup2(nullFd, 0);
        ::close(nullFd);
    }
    if (outputFd >= 0) {
        ::dup2(outputFd, 1);
        ::dup2(outputFd, 2);
    }
    // The host's own sockets and files must not live on in nginx.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv);
}

CommandResult RunCommand(const std::vector<std::string>& argv, mode_t umaskValue) {
    CommandResult result;
    if (argv.empty()) return result;
    // execv takes pointers to mutable text, so they point into this copy, which must not change
    // afterwards. Building them before the fork spares the child any allocation.
    std::vector<std::string> texts = argv;
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    tav_support::UniqueFd readEnd(pipeFds[0]);
    tav_support::UniqueFd writeEnd(pipeFds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.output = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::umask(umaskValue);
        ExecInChild(pointers.data(), writeEnd.Get());
        static const char kFailed[] = "exec failed\n";
        (void)!::write(2, kFailed, sizeof kFailed - 1);
        ::_exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    writeEnd.Close();
    char buffer[4096];
    // The pipe is drained before waitpid: a child that filled it would block in write and never
    // exit.
    for (;;) {
        const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // Without a status to collect, the result keeps its initial one and the output read so
        // far.
        if (errno != EINTR) return result;
    }
    result.waitStatus = status;
    return result;
}

}  // namespace httpd
