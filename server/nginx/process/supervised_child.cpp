#include "server/nginx/process/supervised_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "server/nginx/process/command.h"

namespace httpd {
namespace {

// Glibc 2.36 declares its pidfd wrappers without C linkage, so C++ cannot
// link them; the system calls are called directly.
int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidFdSendSignal(int pidFd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

}  // namespace

tav_support::StatusOr<std::unique_ptr<SupervisedChild>> SupervisedChild::Start(
    const std::vector<std::string>& argv, const std::string& outputPath) {
    const int outputFd =
        ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (outputFd < 0) {
        const int code = errno;
        return tav_support::Status::FromErrno("cannot open " + outputPath, code);
    }
    std::unique_ptr<SupervisedChild> child(new SupervisedChild());
    try {
        child->watcher_ = std::thread(&SupervisedChild::Watch, child.get(), argv, outputFd);
    } catch (const std::system_error& failure) {
        ::close(outputFd);
        return tav_support::Status::Error(
            std::string("cannot start the thread that watches nginx: ") + failure.what(),
            failure.code().value());
    }
    std::unique_lock<std::mutex> lock(child->mutex_);
    child->changed_.wait(lock, [&child] { return child->started_; });
    if (!child->startError_.empty()) {
        const tav_support::Status failed = tav_support::Status::Error(child->startError_);
        lock.unlock();
        child->watcher_.join();
        return failed;
    }
    lock.unlock();
    return child;
}

void SupervisedChild::Watch(std::vector<std::string> argv, int outputFd) {
    std::vector<char*> pointers;
    for (std::string& text : argv) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        ::close(outputFd);
        std::lock_guard<std::mutex> lock(mutex_);
        startError_ = std::string("pipe failed: ") + std::strerror(errno);
        started_ = true;
        changed_.notify_all();
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The child ends when this thread does, also when the host is
        // killed without a chance to stop it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ExecInChild(pointers.data(), outputFd);
        const int failure = errno;
        (void)!::write(execPipe[1], &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(execPipe[1]);
    ::close(outputFd);
    if (pid < 0) {
        ::close(execPipe[0]);
        std::lock_guard<std::mutex> lock(mutex_);
        startError_ = std::string("fork failed: ") + std::strerror(forkErrno);
        started_ = true;
        changed_.notify_all();
        return;
    }
    // The pipe closes at a successful exec; four bytes are exec's errno.
    int execErrno = 0;
    ssize_t got;
    do {
        got = ::read(execPipe[0], &execErrno, sizeof execErrno);
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    const int pidFd = PidFdOpen(pid);
    const int pidFdErrno = errno;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pid_ = pid;
        pidFd_ = pidFd;
        if (got == static_cast<ssize_t>(sizeof execErrno)) {
            startError_ = "cannot run " + argv[0] + ": " + std::strerror(execErrno);
        } else if (pidFd < 0) {
            startError_ = std::string("pidfd_open failed: ") + std::strerror(pidFdErrno);
            ::kill(pid, SIGKILL);  // not yet reaped, so the pid is still this child's
        }
        started_ = true;
        changed_.notify_all();
    }

    if (pidFd >= 0) {
        pollfd polled{pidFd, POLLIN, 0};
        while (::poll(&polled, 1, -1) < 0 && errno == EINTR) {
        }
    }
    // The child is a zombie now and keeps its pid, and so its group id,
    // until reaped: killing the group cannot reach anything else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::function<void(int)> onExit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
        status_ = status;
        onExit.swap(onExit_);
        changed_.notify_all();
    }
    if (onExit) onExit(status);
}

SupervisedChild::~SupervisedChild() {
    CancelNotify();
    Signal(SIGKILL);
    if (watcher_.joinable()) watcher_.join();
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool SupervisedChild::Signal(int signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_ || pidFd_ < 0) return false;
    return PidFdSendSignal(pidFd_, signal) == 0;
}

bool SupervisedChild::WaitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return exited_; });
}

bool SupervisedChild::HasExited() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exited_;
}

int SupervisedChild::ExitStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool SupervisedChild::NotifyExit(std::function<void(int)> onExit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_) return false;
    onExit_ = std::move(onExit);
    return true;
}

void SupervisedChild::CancelNotify() {
    std::lock_guard<std::mutex> lock(mutex_);
    onExit_ = nullptr;
}

}  // namespace httpd
