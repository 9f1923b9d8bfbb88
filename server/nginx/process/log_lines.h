// nginx's output as lines: bytes from its pipe cut into lines, and the last
// lines kept in memory for the message that reports a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace httpd {

// Cuts a byte stream into lines, without their '\n'. A line longer than
// maxLength is handed on in pieces of maxLength, so a writer that never ends
// its line cannot make the splitter hold more than that.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> onLine, size_t maxLength = 4096);

    void Feed(const char* data, size_t size);
    // Hands on what is left of an unfinished last line.
    void Finish();

private:
    std::function<void(const std::string&)> onLine_;
    size_t maxLength_;
    std::string partial_;
};

// The last lines added, up to a count, each with its number: lines added
// after a mark can be asked for later. Safe from any thread.
class RecentLines {
public:
    explicit RecentLines(size_t keep = 64) : keep_(keep) {}

    void Add(const std::string& line);
    // The number the next line will have.
    std::uint64_t Mark() const;
    // The kept lines numbered from mark on, each ended by '\n'.
    std::string Since(std::uint64_t mark) const;
    // Every kept line, each ended by '\n'.
    std::string All() const { return Since(0); }

private:
    const size_t keep_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t next_ = 0;  // the number of the next line
};

}  // namespace httpd
