/*
 * Reads the kernel's I/O counters for this process and subtracts one reading from another. A
 * measurement takes Now() before and after the work, then subtracts the earlier reading and
 * ProbeCost() from the later one.
 */
#include "bench/io_counters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tav_bench {
namespace {

// The name includes the colon and space, so the number starts right after it: "syscr: 12" yields
// 12.
std::uint64_t Field(const char* text, const char* name) {
    const char* at = std::strstr(text, name);
    if (at == nullptr) throw std::runtime_error(std::string("no ") + name + " in /proc/self/io");
    return std::strtoull(at + std::strlen(name), nullptr, 10);
}

// Stops at 0 because unsigned subtraction would wrap: 5 minus 7 would become a huge count when the
// probe cost exceeds what was measured.
std::uint64_t Minus(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

}  // namespace

IoCounters IoCounters::Now() {
    // Plain system calls, no stream: the probe should cost the same each time.
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open /proc/self/io");
    char text[512];
    // Leaves one byte for the terminator that strstr in Field relies on.
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) throw std::runtime_error("cannot read /proc/self/io");
    text[got] = '\0';
    IoCounters counters;
    counters.readBytes = Field(text, "rchar: ");
    counters.writeBytes = Field(text, "wchar: ");
    counters.readCalls = Field(text, "syscr: ");
    counters.writeCalls = Field(text, "syscw: ");
    return counters;
}

IoCounters IoCounters::operator-(const IoCounters& earlier) const {
    IoCounters difference;
    difference.readCalls = Minus(readCalls, earlier.readCalls);
    difference.writeCalls = Minus(writeCalls, earlier.writeCalls);
    difference.readBytes = Minus(readBytes, earlier.readBytes);
    difference.writeBytes = Minus(writeBytes, earlier.writeBytes);
    return difference;
}

IoCounters ProbeCost() {
    const IoCounters first = IoCounters::Now();
    const IoCounters second = IoCounters::Now();
    return second - first;
}

}  // namespace tav_bench
