/*
 * Turns argv into a CommandLine in one pass from left to right: leading options, then the command
 * word, then that command's own arguments. Only "call" has its arguments checked here; those of
 * "serve" and "passwd" are handed on untouched. On failure error holds the reason, and parsed may
 * already be partly filled, so callers must not use it.
 */
#include "tools/apihost/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace apihost {

const char* Usage() {
    return "usage: apihost [--root DIR] [--module FILE]... list\n"
           "       apihost [--root DIR] [--module FILE]... call API VERSION METHOD [PARAMS]\n"
           "       apihost [--root DIR] [--module FILE]... serve [--listen ADDR:PORT] [--no-httpd]\n"
           "                                                     [--request-deadline SECONDS]\n"
           "       apihost [--root DIR] passwd\n";
}

// Accepts an optional minus and decimal digits: "-1" passes, while "+1", " 1" and "1.0" are
// refused. The digits are checked first because strtol would skip leading space and stop quietly
// at trailing text.
bool ParseVersion(const std::string& text, int& version) {
    size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses both "" and a lone "-".
    if (digits == text.size()) return false;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    // strtol leaves errno alone on success, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, 2147483648 converts without ERANGE and is caught only by the
    // INT_MAX comparison.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    version = static_cast<int>(value);
    return true;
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
        // The value is taken as it stands, even when it begins with "--".
        const std::string& value = args[next + 1];
        if (value.empty()) {
            error = option + " needs a non-empty value";
            return false;
        }
        // A repeated --root replaces the earlier one, while each --module adds to the list in the
        // order given.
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
    // next is already past the command, so "call API 1 get {}" leaves 4.
    const size_t positional = args.size() - next;
    if (command == "list") {
        if (positional != 0) {
            error = "list takes no arguments";
            return false;
        }
        parsed.command = CommandLine::Command::List;
        return true;
    }
    if (command == "serve" || command == "passwd") {
        parsed.command = command == "serve" ? CommandLine::Command::Serve : CommandLine::Command::Passwd;
        parsed.commandArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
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
    // Keeps an omitted PARAMS apart from one given as an empty string.
    parsed.hasParams = positional == 4;
    if (parsed.hasParams) parsed.params = args[next + 3];
    return true;
}

}  // namespace apihost
