// Captures the module's system log lines: a test program that links this
// file takes syslog from here instead of the C library. Each line is
// recorded as the call "syslog" with the priority and the formatted text.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tests/fakes/recorder.h"

namespace {

void RecordLine(int priority, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&line[0], line.size() + 1, format, args);
    fakes::Host().Enter("syslog", {std::to_string(priority), line});
}

}  // namespace

extern "C" {

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    RecordLine(priority, format, args);
    va_end(args);
}

// The fortified form that glibc's headers may turn syslog calls into.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    RecordLine(priority, format, args);
    va_end(args);
}

}  // extern "C"
