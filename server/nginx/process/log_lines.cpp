/*
 * Cuts a byte stream into lines, and separately keeps a bounded tail of numbered lines. The
 * splitter takes no lock, so only one thread at a time may use it.
 */
#include "server/nginx/process/log_lines.h"

#include <utility>

namespace httpd {

// A maxLength of 0 becomes 1: Feed compares sizes after adding a byte, so 0 would never match.
LineSplitter::LineSplitter(std::function<void(const std::string&)> onLine, size_t maxLength)
    : onLine_(std::move(onLine)), maxLength_(maxLength > 0 ? maxLength : 1) {}

void LineSplitter::Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            onLine_(partial_);
            partial_.clear();
            continue;
        }
        partial_ += data[i];
        if (partial_.size() == maxLength_) {
            onLine_(partial_);
            partial_.clear();
        }
    }
}

void LineSplitter::Finish() {
    if (partial_.empty()) return;
    onLine_(partial_);
    partial_.clear();
}

void RecentLines::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > keep_) lines_.pop_front();
    ++next_;
}

std::uint64_t RecentLines::Mark() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

std::string RecentLines::Since(std::uint64_t mark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The oldest kept line's number: after 100 lines with 64 kept it is 36, so mark 90 starts at
    // index 54 and mark 10 at index 0.
    const std::uint64_t first = next_ - lines_.size();
    std::string text;
    for (size_t i = mark > first ? static_cast<size_t>(mark - first) : 0; i < lines_.size(); ++i) {
        text += lines_[i];
        text += '\n';
    }
    return text;
}

}  // namespace httpd
