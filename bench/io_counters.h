// The kernel's I/O accounting of this process (/proc/self/io): how many
// read-type and write-type system calls it made and how many bytes they moved.
// Reading the counters costs one open, a read or two and a close of its own;
// IoProbe measures that cost once so it can be taken off a difference.
#pragma once

#include <cstdint>

namespace tav_bench {

struct IoCounters {
    std::uint64_t readCalls = 0;   // syscr: read, pread, readv, ...
    std::uint64_t writeCalls = 0;  // syscw: write, pwrite, writev, ...
    std::uint64_t readBytes = 0;   // rchar: bytes asked of read-type calls, page cache included
    std::uint64_t writeBytes = 0;  // wchar

    static IoCounters Now();
    IoCounters operator-(const IoCounters& earlier) const;
};

// The counters' own cost: the difference between two back-to-back Now().
IoCounters ProbeCost();

}  // namespace tav_bench
