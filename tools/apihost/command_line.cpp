#include "tools/apihost/command_line.h"

#include <charconv>
#include <system_error>

namespace apihost {
namespace {

// A plain decimal int: an optional '-' and digits, nothing else, in int range.
bool ParseVersion(const std::string& text, int& version) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, version);
    return failure == std::errc() && stop == end;
}

}  // namespace

const char* Usage() {
    return "usage: apihost [--root DIR] [--module FILE]... list\n"
           "       apihost [--root DIR] [--module FILE]... call API VERSION METHOD [PARAMS]\n";
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& parsed, std::string& error) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t next = 0;
    // Options come before the command; everything after it is positional, so
    // an API name or PARAMS may start with "--".
    while (next < args.size() && args[next].compare(0, 2, "--") == 0) {
        const std::string& option = args[next];
        if (option != "--root" && option != "--module") {
            error = "unknown option " + option;
            return false;
        }
        if (next + 1 >= args.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = args[next + 1];
        if (value.empty()) {
            error = option + " needs a non-empty value";
            return false;
        }
        if (option == "--root") {
            parsed.root = value;
        } else {
            parsed.modules.push_back(value);
        }
        next += 2;
    }
    if (next == args.size()) {
        error = "no command given";
        return false;
    }
    const std::string command = args[next++];
    const size_t positional = args.size() - next;
    if (command == "list") {
        if (positional != 0) {
            error = "list takes no arguments";
            return false;
        }
        parsed.command = CommandLine::Command::List;
        return true;
    }
    if (command != "call") {
        error = "unknown command " + command;
        return false;
    }
    if (positional < 3 || positional > 4) {
        error = "call takes API VERSION METHOD and optionally PARAMS";
        return false;
    }
    parsed.command = CommandLine::Command::Call;
    parsed.api = args[next];
    if (!ParseVersion(args[next + 1], parsed.version)) {
        error = "VERSION must be a decimal integer, not \"" + args[next + 1] + "\"";
        return false;
    }
    parsed.method = args[next + 2];
    parsed.hasParams = positional == 4;
    if (parsed.hasParams) parsed.params = args[next + 3];
    return true;
}

}  // namespace apihost
