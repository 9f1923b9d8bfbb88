/*
 * Runs a child program from a dedicated thread that forks it, relays its output, reaps it and
 * reports its end. Start blocks until that thread has published the outcome of fork and exec
 * through started_ and startError_. Afterwards callers and the thread share the exit state and the
 * exit callback under mutex_, with changed_ announcing each change. Output is drained before
 * exited_ is set, so whoever sees the end has already been handed the lines read.
 */
#include "server/nginx/process/supervised_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "server/nginx/process/command.h"
#include "support/files/file_io.h"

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
    const std::vector<std::string>& argv, std::function<void(const std::string&)> onLine) {
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        const int code = errno;
        return tav_support::Status::FromErrno("cannot make the pipe for nginx's output", code);
    }
    std::unique_ptr<SupervisedChild> child(new SupervisedChild());
    child->output_ = std::make_unique<LineSplitter>(std::move(onLine));
    try {
        // From here Watch owns both pipe ends; only when no thread could be made are they closed
        // in this function.
        child->watcher_ =
            std::thread(&SupervisedChild::Watch, child.get(), argv, outputPipe[1], outputPipe[0]);
    } catch (const std::system_error& failure) {
        ::close(outputPipe[0]);
        ::close(outputPipe[1]);
        return tav_support::Status::Error(
            std::string("cannot start the thread that watches nginx: ") + failure.what(),
            failure.code().value());
    }
    // Watch sets started_ on each of its paths, failed ones included, so this wait ends once exec
    // has succeeded or failed.
    std::unique_lock<std::mutex> lock(child->mutex_);
    child->changed_.wait(lock, [&child] { return child->started_; });
    // After a failed exec or pidfd_open Watch still goes on to reap the child, so the join leaves
    // no zombie behind.
    if (!child->startError_.empty()) {
        const tav_support::Status failed = tav_support::Status::Error(child->startError_);
        lock.unlock();
        child->watcher_.join();
        return failed;
    }
    lock.unlock();
    return child;
}

void SupervisedChild::Watch(std::vector<std::string> argv, int outputFd, int readFd) {
    const tav_support::UniqueFd readEnd(readFd);
    // Built before the fork: in a child forked from a process with several threads, allocating
    // memory could block on a lock that another thread held.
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
        // The death signal covers only a parent that dies after prctl. If the host died before it,
        // the child has a new parent by now and must leave by itself.
        if (::getppid() != parent) ::_exit(127);
        ExecInChild(pointers.data(), outputFd);
        const int failure = errno;
        (void)!::write(execPipe[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Saved before the closes, which may change errno. The parent has to drop its write end of
    // execPipe, or the read below would never see that pipe end.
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

    // Without a pidfd the child has been sent SIGKILL already, so the thread goes straight to
    // waiting for its end.
    if (pidFd >= 0) ReadUntilExit(pidFd, readFd);
    // The child is a zombie now and keeps its pid, and so its group id,
    // until reaped: killing the group cannot reach anything else.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped; a plain wait here would free the pid before the group is
    // killed.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    // Comes after the group kill, since a surviving group member could otherwise keep the write
    // end open.
    ReadRest(readFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::function<void(int)> onExit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
        status_ = status;
        // Taken out under the lock but called after its release, so the callback may use methods
        // that lock mutex_, such as ExitStatus. It must not destroy this object, whose destructor
        // joins the very thread it runs on.
        onExit.swap(onExit_);
        changed_.notify_all();
    }
    if (onExit) onExit(status);
}

void SupervisedChild::ReadUntilExit(int pidFd, int readFd) {
    pollfd polled[2] = {{pidFd, POLLIN, 0}, {readFd, POLLIN, 0}};
    for (;;) {
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the wait for the end that follows still blocks until it comes
        }
        // The child's end is looked at before the output, so bytes may still be in the pipe;
        // ReadRest collects them.
        if (polled[0].revents != 0) return;
        // At the pipe's end it is left out of the poll (a negative fd is).
        if (polled[1].revents != 0 && !ReadSome(readFd)) polled[1].fd = -1;
    }
}

void SupervisedChild::ReadRest(int readFd) {
    // One deadline for the whole drain, not one per read. A process that moved to another group
    // survives the kill and could hold the pipe open, and would otherwise delay the exit report
    // without end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd polled{readFd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !ReadSome(readFd)) break;
    }
    output_->Finish();
}

bool SupervisedChild::ReadSome(int readFd) {
    char buffer[4096];
    const ssize_t got = ::read(readFd, buffer, sizeof buffer);
    // An interrupted read counts as no end, so the callers poll again.
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    output_->Feed(buffer, static_cast<size_t>(got));
    return true;
}

// The callback is dropped first, so that the kill below is not reported as an unexpected end.
// Killing the child is enough, as Watch then kills the rest of the group. The pidfd is closed only
// after the join, because the thread polls it until the child ends.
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

// Before the end this is 0, the same as a successful exit, so make sure first that the child has
// exited.
int SupervisedChild::ExitStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

// Checked under the lock with which Watch sets exited_ and takes the callback, so an end cannot
// slip in between the check and the store. A second call replaces the earlier callback.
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
