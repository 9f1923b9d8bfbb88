// A log line that may come many times a second under attack (failed
// accepts, refused connections) written at most once a second: the lines
// held back in between are counted and the count goes with the next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace web::network {

class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit ThrottledLog(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

    // Logs line now, or counts it when a line went out less than the
    // interval ago. Network thread only.
    void Line(const std::string& line);

private:
    Clock::duration interval_;
    bool logged_ = false;
    Clock::time_point last_;
    std::size_t held_ = 0;
};

}  // namespace web::network
