/*
 * Turns the program's arguments into a CommandLine and holds the usage and help texts.
 * ParseCommandLine takes options up to the first argument that is not one, then reads the command
 * word and treats the rest by command: list allows nothing more, call has its count and version
 * checked, serve and passwd pass theirs on unread. Nothing here prints or exits; a bad command
 * line comes back as a failed Status with the reason. Help begins with the text of Usage, so the
 * synopsis is written once.
 */
#include "server/apihost/command_line.h"

#include <charconv>
#include <string>
#include <system_error>

namespace apihost {
namespace {

// A plain decimal int: an optional '-' and digits, nothing else, in int range.
bool ParseVersion(const std::string& text, int& version) {
    // from_chars skips no white space and takes no '+', and it fails on an empty text or on
    // 2147483648.
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, version);
    // Both tests are needed: "7x" converts without failure, but stops before the end. In that case
    // version is already 7, so it counts only when this returns true.
    return failure == std::errc() && stop == end;
}

}  // namespace

const char* Usage() {
    return "usage: apihost [--root DIR] [--module FILE]... list\n"
           "       apihost [--root DIR] [--module FILE]... call API VERSION METHOD [PARAMS]\n"
           "       apihost [--root DIR] [--module FILE]... serve [--listen ADDR:PORT] [--www DIR]\n"
           "                                      [--server-name NAME]... [--nginx PROGRAM]\n"
           "                                      [--request-deadline SECONDS] [--ready-file PATH]\n"
           "       apihost [--root DIR] [--module FILE]... serve --no-httpd [--listen ADDR:PORT]\n"
           "                                      [--server-name NAME]...\n"
           "                                      [--request-deadline SECONDS] [--ready-file PATH]\n"
           "       apihost [--root DIR] passwd\n"
           "       apihost --help\n";
}

// Adjacent literals merge at compile time, so each '+' marks a place where a default is put in.
// The std::string around Usage() is what makes '+' join text, as two char pointers cannot be
// added.
std::string Help(const DefaultsWording& defaults) {
    // The usage, then what each part does.
    const std::string text =
        std::string(Usage()) +
        "\n"
        "The reference host: loads the modules, takes their method tables and serves\n"
        "one request.\n"
        "\n"
        "  list            print one line per row of the tables: API VERSION METHOD\n"
        "  call            serve one request; its answer goes to standard output as one\n"
        "                  JSON object: {\"ok\":true,\"data\":...} or\n"
        "                  {\"ok\":false,\"error\":{\"code\":...}}, with \"restart_httpd\"\n"
        "                  beside \"ok\" when the module asked for a web server restart\n"
        "  PARAMS          one JSON object, strictly as RFC 8259 writes JSON (no\n"
        "                  comments, trailing commas, leading zeros, '+', byte order\n"
        "                  mark or raw control bytes in strings); \"-\" reads it from\n"
        "                  standard input; absent means {}. Each member is a parameter;\n"
        "                  a member whose value is null asks for the setting's default.\n"
        "  serve           serve the admin page and the API with logins and sessions\n"
        "                  until SIGTERM or SIGINT: nginx in front with HTTPS and HTTP/2\n"
        "                  on --listen (default 127.0.0.1:8443), the API server behind it\n"
        "                  on ROOT/run/apihost.sock; --www DIR: the page (default\n"
        "                  " +
        defaults.page +
        "); --nginx PROGRAM: the nginx\n"
        "                  to run (default nginx on PATH, /usr/sbin, /sbin). --no-httpd:\n"
        "                  plain HTTP on --listen, without nginx in front\n"
        "                  --server-name NAME: a host name or address the Host of a\n"
        "                  request may give, besides the listen address, localhost on\n"
        "                  loopback and the certificate's names; may repeat. Any other\n"
        "                  Host gets 421\n"
        "                  --ready-file PATH: once serving, write {\"listen\",\"pid\"} to\n"
        "                  PATH (replaced whole; removed when serve ends)\n"
        "                  Under systemd (Type=notify) it sends READY=1 at that moment,\n"
        "                  STOPPING=1 at a signal and the reason of a failure as STATUS=\n"
        "  passwd          set the admin password: one line on standard input, or asked\n"
        "                  twice on a terminal\n"
        "  --root DIR      the folder all stored state lives under; default $NIMB_ROOT\n"
        "                  when set and not empty, else " +
        defaults.root +
        "\n"
        "                  Run as root on a DIR another account owns, every command\n"
        "                  acts as that account (its groups and ids, for good)\n"
        "  --module FILE   a module to load, may repeat (the first row that matches\n"
        "                  serves); default " +
        defaults.module +
        "\n"
        "  -h, --help      print this and exit\n"
        "\n"
        "Exit status:\n"
        "  0  a success answer\n"
        "  1  an error answer (3800: parameters refused, nothing stored; 117: storing\n"
        "     a change failed)\n"
        "  2  not served, nothing called: a bad command line, PARAMS not one JSON\n"
        "     object, no row for API VERSION METHOD, a module that cannot be loaded\n"
        "  3  no answer to rely on: an exception escaped the handler or it answered\n"
        "     not exactly once (apihost answers error 500 itself), or the answer could\n"
        "     not be written to standard output; a change may have been stored\n";
    return text;
}

tav_support::StatusOr<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
    CommandLine parsed;
    // Skips the program name; argc must be at least 1 for the range to be valid.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Index of the first argument not yet consumed, in the option loop and after it.
    size_t next = 0;
    // Options come before the command; everything after it is positional, so
    // an API name or PARAMS may start with "--".
    while (next < args.size() && (args[next].compare(0, 2, "--") == 0 || args[next] == "-h")) {
        // A bare "--" also lands here and is refused as unknown, while "-x" or "-" ends the
        // options and is taken for the command.
        const std::string& option = args[next];
        // Help wins over whatever follows, which is not looked at; a bad option before it has
        // already failed.
        if (option == "--help" || option == "-h") {
            parsed.command = CommandLine::Command::Help;
            return parsed;
        }
        // The name is tested before the value, so a mistyped last option is reported as unknown,
        // not as lacking a value.
        if (option != "--root" && option != "--module")
            return tav_support::Status::Error("unknown option " + option);
        if (next + 1 >= args.size()) return tav_support::Status::Error(option + " needs a value");
        // Taken as it stands, even if it looks like an option: --root --help sets the root to
        // "--help".
        const std::string& value = args[next + 1];
        // An empty root would look the same as no --root at all.
        if (value.empty()) return tav_support::Status::Error(option + " needs a non-empty value");
        if (option == "--root") {
            // A repeated --root replaces the earlier one, whereas each --module adds to the list
            // in order.
            parsed.root = value;
        } else {
            parsed.modules.push_back(value);
        }
        next += 2;
    }
    if (next == args.size()) return tav_support::Status::Error("no command given");
    // Steps past the command, so positional counts only what follows: for call A 1 get, next
    // becomes 1 and positional is 3.
    const std::string command = args[next++];
    const size_t positional = args.size() - next;
    if (command == "list") {
        if (positional != 0) return tav_support::Status::Error("list takes no arguments");
        parsed.command = CommandLine::Command::List;
        return parsed;
    }
    // These arguments are copied unchecked, so a mistake among them does not fail here.
    if (command == "serve" || command == "passwd") {
        parsed.command = command == "serve" ? CommandLine::Command::Serve : CommandLine::Command::Passwd;
        parsed.commandArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
        return parsed;
    }
    if (command != "call") return tav_support::Status::Error("unknown command " + command);
    // Must come before the indexing below: three arguments guarantee next + 2, and a fourth
    // guarantees next + 3.
    if (positional < 3 || positional > 4)
        return tav_support::Status::Error("call takes API VERSION METHOD and optionally PARAMS");
    parsed.command = CommandLine::Command::Call;
    parsed.api = args[next];
    if (!ParseVersion(args[next + 1], parsed.version))
        return tav_support::Status::Error("VERSION must be a decimal integer, not \"" + args[next + 1] +
                                          "\"");
    parsed.method = args[next + 2];
    // Kept apart from the text, since an empty PARAMS argument is still given: hasParams is then
    // true and params empty.
    parsed.hasParams = positional == 4;
    if (parsed.hasParams) parsed.params = args[next + 3];
    return parsed;
}

}  // namespace apihost
