// One long-running child program watched by a thread of its own: the thread
// forks it (so the child's parent-death signal is tied to a thread that
// lives as long as this object), reads what it writes, waits for its end,
// reaps it and reports it.
//
// The child's standard output and error are one pipe, which the watching
// thread reads as long as anything of the child's group holds it open, and
// hands on line by line; so the child's last words are all in before its end
// is reported.
//
// The child leads a process group of its own. When it ends, whatever is left
// of its group (nginx workers of a master that was killed) is killed before
// the child is reaped, so nothing outlives it. Signals go through a pidfd,
// which can never reach another process that reused the pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/nginx/process/log_lines.h"
#include "support/status.h"

namespace httpd {

class SupervisedChild {
public:
    // Starts argv (argv[0] a path); each line it writes to its standard
    // output or error goes to onLine, on the watching thread, which must not
    // wait there. A failure says why it could not be started.
    static tav_support::StatusOr<std::unique_ptr<SupervisedChild>> Start(
        const std::vector<std::string>& argv, std::function<void(const std::string&)> onLine);
    // Kills the child's group if it still runs, and reaps it.
    ~SupervisedChild();
    SupervisedChild(const SupervisedChild&) = delete;
    SupervisedChild& operator=(const SupervisedChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Sends signal to the child; false once it has ended.
    bool Signal(int signal);
    // True when the child has ended, waiting up to timeout for it.
    bool WaitForExit(std::chrono::milliseconds timeout);
    bool HasExited();
    // The wait status of an ended child.
    int ExitStatus();
    // From now on, onExit(waitStatus) runs on the watching thread when the
    // child ends. False, and no call, when it has already ended.
    bool NotifyExit(std::function<void(int)> onExit);
    // No call from now on; for a caller that ends the child itself.
    void CancelNotify();

private:
    SupervisedChild() = default;
    void Watch(std::vector<std::string> argv, int outputFd, int readFd);
    // Reads the output pipe until the child has ended (pidFd readable).
    void ReadUntilExit(int pidFd, int readFd);
    // Reads what is left in the pipe once the child's group has been
    // killed: until no process holds it open, for a second at most.
    void ReadRest(int readFd);
    // Reads once from readFd; false at its end or on an error.
    bool ReadSome(int readFd);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;  // the fork's outcome is known
    std::string startError_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::function<void(int)> onExit_;
    std::unique_ptr<LineSplitter> output_;  // used by the watching thread only
    std::thread watcher_;
};

}  // namespace httpd
