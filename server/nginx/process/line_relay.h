// Passes lines on to a descriptor (the host's standard error), each marked
// with whose they are, from a thread of its own.
//
// Pass never waits for the descriptor: lines wait in a bounded queue, and
// past its limit new lines are left out and counted, the count written once
// there is room again. So a standard error that nobody reads (a full pipe, a
// stopped terminal) never stalls the thread that reads nginx's pipe, and so
// never stalls nginx, whose processes block on a full pipe of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace httpd {

class LineRelay {
public:
    // Lines go to fd, which the relay does not own, each after mark unless
    // it begins with mark already, control bytes written as \xHH; at most
    // queueLimit bytes wait.
    LineRelay(int fd, std::string mark, size_t queueLimit = 256 << 10);
    // Writes what still waits while the descriptor takes it (for up to a
    // second without progress), then ends the thread.
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    void Pass(const std::string& line);
    // Each line of text, as Pass.
    void PassLines(const std::string& text);

private:
    void Run();
    // The waiting lines, as one text, in pieces the descriptor takes without
    // waiting once it is writable. Called with mutex_ held.
    std::string TakeBatch();
    // Writes text once fd is writable; false when fd failed, or stayed full
    // for a second while the relay stops.
    bool WriteWhenWritable(const std::string& text);

    const int fd_;
    const std::string mark_;
    const size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;  // marked lines with their '\n'
    size_t queuedBytes_ = 0;
    std::uint64_t leftOut_ = 0;  // lines not queued since the last report
    std::atomic<bool> stopping_{false};
    std::thread writer_;
};

}  // namespace httpd
