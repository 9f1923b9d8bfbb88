// Runs the built apihost, with the built module as its default module, on a
// root of the test's own. Only tests that link tav_testing_programs (and so
// wait for apihost and the module to be built) may use it.
#pragma once

#include <string>
#include <vector>

#include "tests/testing/run_program.h"

namespace test_support {

// apihost --root ROOT ARGS..., with the built module as its default module.
ProgramRun RunApihost(const std::string& root, const std::vector<std::string>& args,
                      const std::string& input = "");
ProgramRun RunApihost(const std::string& root, const std::vector<std::string>& args,
                      const RunOptions& options);

// apihost --root ROOT call API VERSION METHOD PARAMS.
ProgramRun CallApi(const std::string& root, const std::string& api, int version, const std::string& method,
                   const std::string& params = "{}");

}  // namespace test_support
