/*
 * Reads the arguments in one pass from left to right and stops at the first bad one with a message
 * for the operator. Rules that join several options wait until the pass is over, because options
 * may come in any order. A repeated option replaces its earlier value, except that server names
 * add up. The Host names for serving without nginx are then built from the finished options.
 */
#include "server/web/serve_options.h"

#include <utility>

namespace web {
namespace {

// Takes decimal digits only, so a sign or a space fails. The cap of nine digits keeps value at
// 999999999 or less, which fits a 32-bit long, so the sum cannot overflow before it is compared
// with maximum. On false, value may already be overwritten.
bool ParseNumber(const std::string& text, long maximum, long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

tav_support::Status Refused(std::string message) { return tav_support::Status::Error(std::move(message)); }

}  // namespace

tav_support::StatusOr<ServeOptions> ParseServeArguments(const std::vector<std::string>& args) {
    ServeOptions options;
    bool namesNginxParts = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--no-httpd") {
            options.noHttpd = true;
            continue;
        }
        if (option != "--listen" && option != "--request-deadline" && option != "--www" &&
            option != "--nginx" && option != "--ready-file" && option != "--server-name") {
            return Refused("serve: unknown argument " + option);
        }
        // Must come before the ++i below, which would otherwise read past the end. The next
        // argument is taken as the value whatever it looks like: "--ready-file --no-httpd" names a
        // file "--no-httpd" and leaves nginx on.
        if (i + 1 == args.size()) return Refused("serve: " + option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--listen") {
            tav_support::StatusOr<tav_net::ListenAddress> listen = tav_net::ListenAddress::Parse(value);
            if (!listen.ok()) {
                return Refused(
                    "--listen takes ADDR:PORT (an IPv4 address, or an IPv6 address in brackets), not \"" +
                    value + "\"");
            }
            options.listen = std::move(listen).value();
        } else if (option == "--server-name") {
            const std::optional<std::string> name = tav_net::HostNames::Normal(value);
            if (!name) {
                return Refused(
                    "serve: --server-name takes a host name (such as admin.example.com) or an "
                    "address (10.0.0.5, [2001:db8::5]), not \"" +
                    value + "\"");
            }
            options.serverNames.push_back(*name);
        } else if (option == "--ready-file") {
            if (value.empty()) return Refused("serve: --ready-file needs a value");
            options.readyFile = value;
        } else if (option == "--www" || option == "--nginx") {
            if (value.empty()) return Refused("serve: " + option + " needs a value");
            (option == "--www" ? options.pageDir : options.nginxProgram) = value;
            // A flag is needed because nginxProgram has a default, so the field alone cannot show
            // that --nginx was given.
            namesNginxParts = true;
        } else {
            // Only --request-deadline gets here; an option added to the list above needs its own
            // branch, or its value is read as seconds.
            long seconds = 0;
            if (!ParseNumber(value, 3600, seconds) || seconds < 1) {
                return Refused("serve: --request-deadline takes whole seconds from 1 to 3600, not \"" +
                               value + "\"");
            }
            options.requestDeadlineSeconds = static_cast<int>(seconds);
        }
    }
    if (options.noHttpd && namesNginxParts)
        return Refused("serve: --www and --nginx are for nginx in front, which --no-httpd leaves out");
    if (!options.noHttpd && options.listen.Port() == 0)
        return Refused("serve: nginx needs a port of 1 to 65535 in --listen (port 0 is for --no-httpd only)");
    return options;
}

tav_net::HostNames NamesWithoutNginx(const ServeOptions& options) {
    tav_net::HostNames names =
        tav_net::HostNames::For(options.listen, tav_net::ThisMachine(options.listen.IsWildcard()));
    for (const std::string& name : options.serverNames) names.Add(name);
    return names;
}

}  // namespace web
