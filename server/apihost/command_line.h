// The command line of the reference host:
//   apihost [--root DIR] [--module FILE]... list
//   apihost [--root DIR] [--module FILE]... call API VERSION METHOD [PARAMS]
//   apihost [--root DIR] [--module FILE]... serve [SERVE OPTIONS]
//   apihost [--root DIR] passwd
//   apihost --help
#pragma once

#include <string>
#include <vector>

#include "server/apihost/default_paths.h"
#include "support/status.h"

namespace apihost {

struct CommandLine {
    enum class Command { List, Call, Help, Serve, Passwd };

    Command command = Command::List;
    // Empty when --root was not given.
    std::string root;
    // The --module files in the order given; empty when none was given.
    std::vector<std::string> modules;
    // For call only.
    std::string api;
    int version = 0;
    std::string method;
    bool hasParams = false;
    std::string params;  // the PARAMS argument as given ("-": standard input)
    // For serve and passwd: the arguments after the command, read by the
    // web host.
    std::vector<std::string> commandArgs;
};

// Parses argv[1..argc-1]. On a bad command line returns a failed Status
// that says why.
tav_support::StatusOr<CommandLine> ParseCommandLine(int argc, const char* const* argv);

// The two-line synopsis, for a bad command line.
const char* Usage();

// The whole usage that --help prints, naming the defaults as given.
std::string Help(const DefaultsWording& defaults);

}  // namespace apihost
