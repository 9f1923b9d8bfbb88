#include "server/web/server_log.h"

#include <unistd.h>

#include "support/files/file_io.h"

namespace web {

void LogLine(const std::string& message) {
    const std::string line = "apihost: " + message + "\n";
    // A log that cannot be written has nowhere to report to.
    (void)tav_support::WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace web
