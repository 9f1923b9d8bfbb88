// Work on a long sequence split into ranges, each on a thread of its own:
// for pure steps only (sorting, checking or writing a long list), never for a
// call into the host or a module.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tav_support {

// Up to four ranges, each of at least kItemsPerRange items: a short
// sequence is one range, worked on the calling thread.
constexpr std::size_t kMaxRanges = 4;
constexpr std::size_t kItemsPerRange = 100000;

// Where each range of [0, count) starts, and the end: ranges of about equal
// length.
inline std::vector<std::size_t> RangeBounds(std::size_t count) {
    std::size_t ranges = std::min(kMaxRanges, count / kItemsPerRange);
    // Asking for the processors costs system calls: only a long sequence asks.
    if (ranges > 1) ranges = std::min<std::size_t>(ranges, std::thread::hardware_concurrency());
    ranges = std::max<std::size_t>(ranges, 1);
    std::vector<std::size_t> bounds;
    for (std::size_t range = 0; range <= ranges; ++range) bounds.push_back(count * range / ranges);
    return bounds;
}

// Runs work(range, begin, end) on every range of bounds, each but the first
// on a thread of its own, and returns once all are done. What a range's work
// throws (a failed allocation) is thrown here once every thread has ended;
// a range for which no thread can be started is worked here.
template <typename Work>
void ForEachRange(const std::vector<std::size_t>& bounds, const Work& work) {
    const std::size_t ranges = bounds.size() - 1;
    std::vector<std::exception_ptr> failures(ranges);
    auto run = [&work, &bounds, &failures](std::size_t range) {
        try {
            work(range, bounds[range], bounds[range + 1]);
        } catch (...) {
            failures[range] = std::current_exception();  // passed on below, on the calling thread
        }
    };
    {
        std::vector<std::thread> started;
        struct JoinAll {
            std::vector<std::thread>& threads;
            ~JoinAll() {
                for (std::thread& thread : threads) thread.join();
            }
        } joinAll{started};
        for (std::size_t range = 1; range < ranges; ++range) {
            try {
                started.emplace_back(run, range);
            } catch (const std::system_error&) {
                run(range);  // no thread to be had: worked here all the same
            }
        }
        run(0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace tav_support
