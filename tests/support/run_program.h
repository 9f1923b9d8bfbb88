// Runs a program with arguments and optional standard input, and collects
// its exit status and output. Used to drive the reference host end to end.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
    int exitCode = -1;   // the exit status, or 128 + signal number
    std::string out;     // standard output
    std::string err;     // standard error
    // Standard output parsed as one JSON value (null when it is not JSON).
    Json::Value Answer() const;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");

// apihost --root ROOT ARGS..., with the built module as its default module.
ProgramRun RunApihost(const std::string& root, const std::vector<std::string>& args,
                      const std::string& input = "");

// apihost --root ROOT call API VERSION METHOD PARAMS.
ProgramRun CallApi(const std::string& root, const std::string& api, int version,
                   const std::string& method, const std::string& params = "{}");

}  // namespace test_support
