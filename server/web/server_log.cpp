#include "server/web/server_log.h"

#include <unistd.h>

#include <mutex>

#include "support/files/file_io.h"

namespace web {
namespace {

std::mutex lastLineMutex;
std::string lastLine;

}  // namespace

void LogLine(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(lastLineMutex);
        lastLine = message;
    }
    const std::string line = "apihost: " + message + "\n";
    // A log that cannot be written has nowhere to report to.
    (void)tav_support::WriteAll(STDERR_FILENO, line.data(), line.size());
}

std::string LastLogLine() {
    std::lock_guard<std::mutex> lock(lastLineMutex);
    return lastLine;
}

}  // namespace web
