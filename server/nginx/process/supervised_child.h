// One long-running child program watched by a thread of its own: the thread
// forks it (so the child's parent-death signal is tied to a thread that
// lives as long as this object), waits for its end, reaps it and reports it.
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

#include "support/status.h"

namespace httpd {

class SupervisedChild {
public:
    // Starts argv (argv[0] a path) with standard output and error appended to
    // outputPath; a failure says why it could not be started.
    static tav_support::StatusOr<std::unique_ptr<SupervisedChild>> Start(const std::vector<std::string>& argv,
                                                                         const std::string& outputPath);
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
    void Watch(std::vector<std::string> argv, int outputFd);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;  // the fork's outcome is known
    std::string startError_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::function<void(int)> onExit_;
    std::thread watcher_;
};

}  // namespace httpd
