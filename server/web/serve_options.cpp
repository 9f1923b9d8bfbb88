#include "server/web/serve_options.h"

#include <arpa/inet.h>

namespace web {
namespace {

bool ParseNumber(const std::string& text, long maximum, long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

bool IsAddress(const std::string& host, bool v6) {
    unsigned char buffer[16];
    return ::inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), buffer) == 1;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    error =
        "--listen takes ADDR:PORT (an IPv4 address, or an IPv6 address in brackets), not \"" + text + "\"";
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    bool v6 = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        v6 = true;
    }
    long port = 0;
    if (!IsAddress(host, v6) || !ParseNumber(text.substr(colon + 1), 65535, port)) return false;
    address.host = host;
    address.port = static_cast<std::uint16_t>(port);
    error.clear();
    return true;
}

bool ParseServeArguments(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
    bool namesNginxParts = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--no-httpd") {
            options.noHttpd = true;
            continue;
        }
        if (option != "--listen" && option != "--request-deadline" && option != "--www" &&
            option != "--nginx" && option != "--ready-file") {
            error = "serve: unknown argument " + option;
            return false;
        }
        if (i + 1 == args.size()) {
            error = "serve: " + option + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (option == "--listen") {
            if (!ParseListenAddress(value, options.listen, error)) return false;
        } else if (option == "--ready-file") {
            if (value.empty()) {
                error = "serve: --ready-file needs a value";
                return false;
            }
            options.readyFile = value;
        } else if (option == "--www" || option == "--nginx") {
            if (value.empty()) {
                error = "serve: " + option + " needs a value";
                return false;
            }
            (option == "--www" ? options.pageDir : options.nginxProgram) = value;
            namesNginxParts = true;
        } else {
            long seconds = 0;
            if (!ParseNumber(value, 3600, seconds) || seconds < 1) {
                error = "serve: --request-deadline takes whole seconds from 1 to 3600, not \"" + value + "\"";
                return false;
            }
            options.requestDeadlineSeconds = static_cast<int>(seconds);
        }
    }
    if (options.noHttpd && namesNginxParts) {
        error = "serve: --www and --nginx are for nginx in front, which --no-httpd leaves out";
        return false;
    }
    if (!options.noHttpd && options.listen.port == 0) {
        error = "serve: nginx needs a port of 1 to 65535 in --listen (port 0 is for --no-httpd only)";
        return false;
    }
    return true;
}

}  // namespace web
