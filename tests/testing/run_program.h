// Runs a program with arguments and optional standard input, and collects
// its exit status and output (apihost_program.h runs the built apihost).
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
    int exitCode = -1;      // the exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;  // killed when RunOptions::timeoutSeconds ran out
    // Standard output parsed as one JSON value (null when it is not JSON).
    Json::Value Answer() const;
};

// The user and group a program is run as.
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// An unprivileged user (nobody) for cases that need file permissions to
// count: root passes every permission check.
inline constexpr RunAs kUnprivileged{65534, 65534};

struct RunOptions {
    std::string input;          // standard input
    std::optional<RunAs> user;  // switched to before the program starts, when the test runs as root
    int timeoutSeconds = 0;     // the program is killed (SIGKILL) after this long; 0: no limit
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

}  // namespace test_support
