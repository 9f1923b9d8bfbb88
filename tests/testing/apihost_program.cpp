/*
 * Builds apihost command lines and hands them to RunProgram. Both RunApihost forms put --root and
 * the root ahead of the caller's arguments, and CallApi goes through the one that takes an input
 * string.
 */
#include "tests/testing/apihost_program.h"

namespace test_support {

ProgramRun RunApihost(const std::string& root, const std::vector<std::string>& args,
                      const std::string& input) {
    std::vector<std::string> all{"--root", root};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(TAV_APIHOST_PATH, all, input);
}

ProgramRun RunApihost(const std::string& root, const std::vector<std::string>& args,
                      const RunOptions& options) {
    std::vector<std::string> all{"--root", root};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(TAV_APIHOST_PATH, all, options);
}

ProgramRun CallApi(const std::string& root, const std::string& api, int version, const std::string& method,
                   const std::string& params) {
    // With no third argument only the overload with a default input fits, so the program gets an
    // empty standard input.
    return RunApihost(root, {"call", api, std::to_string(version), method, params});
}

}  // namespace test_support
