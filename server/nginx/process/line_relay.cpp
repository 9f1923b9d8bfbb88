#include "server/nginx/process/line_relay.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace httpd {
namespace {

// How long the writer waits for the descriptor between looks at whether the
// relay stops, and how long a stopping relay waits for it in all.
constexpr int kPollMilliseconds = 100;
constexpr auto kStopPatience = std::chrono::seconds(1);

}  // namespace

LineRelay::LineRelay(int fd, std::string mark, size_t queueLimit)
    : fd_(fd), mark_(std::move(mark)), queueLimit_(queueLimit), writer_(&LineRelay::Run, this) {}

LineRelay::~LineRelay() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void LineRelay::Pass(const std::string& line) {
    std::string marked = line.compare(0, mark_.size(), mark_) == 0 ? "" : mark_;
    // nginx logs parts of requests as they came; a control byte a client
    // sent must not reach the operator's terminal as itself.
    for (const char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            marked += "\\x";
            marked += kHex[byte >> 4];
            marked += kHex[byte & 0xf];
        } else {
            marked += c;
        }
    }
    marked += '\n';
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queuedBytes_ + marked.size() > queueLimit_) {
            ++leftOut_;
            return;
        }
        queuedBytes_ += marked.size();
        queue_.push_back(std::move(marked));
    }
    changed_.notify_one();
}

void LineRelay::PassLines(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) Pass(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string LineRelay::TakeBatch() {
    std::string batch;
    if (leftOut_ > 0) {
        batch = mark_ + "(" + std::to_string(leftOut_) +
                " lines left out here: standard error was not read fast enough)\n";
        leftOut_ = 0;
    }
    // Whole lines up to PIPE_BUF bytes, which a pipe or socket that polls
    // writable takes at once; one longer line goes alone.
    while (!queue_.empty() && (batch.empty() || batch.size() + queue_.front().size() <= PIPE_BUF)) {
        batch += queue_.front();
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
    }
    return batch;
}

bool LineRelay::WriteWhenWritable(const std::string& text) {
    size_t written = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (written < text.size()) {
        pollfd polled{fd_, POLLOUT, 0};
        const int ready = ::poll(&polled, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            if ((polled.revents & (POLLERR | POLLNVAL)) != 0) return false;
            const size_t piece = std::min<size_t>(text.size() - written, PIPE_BUF);
            const ssize_t wrote = ::write(fd_, text.data() + written, piece);
            if (wrote < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (wrote > 0) {
                written += static_cast<size_t>(wrote);
                lastProgress = std::chrono::steady_clock::now();
            }
        }
        if (stopping_ && std::chrono::steady_clock::now() - lastProgress > kStopPatience) return false;
    }
    return true;
}

void LineRelay::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty() || leftOut_ > 0; });
        if (queue_.empty() && leftOut_ == 0) return;  // stopping, and all written
        const std::string batch = TakeBatch();
        lock.unlock();
        const bool written = WriteWhenWritable(batch);
        lock.lock();
        // A descriptor that failed takes nothing more; what waits is dropped
        // so that a stop does not wait for it. There is nowhere to say so.
        if (!written) {
            if (stopping_) return;
            leftOut_ += queue_.size();
            queue_.clear();
            queuedBytes_ = 0;
        }
    }
}

}  // namespace httpd
