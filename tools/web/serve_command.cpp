/*
 * Carries the serve command from its arguments to a running server and back to a result code.
 * RunServe checks the arguments, then Serve prepares the root folder, the admin password and the
 * sessions before it opens the port, so a failed step ends the start before any client can
 * connect. Each later object is built from earlier ones and, being a local, is destroyed before
 * them. Run blocks until the server stops, and only then are the sessions flushed.
 */
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "platform/common/file_io.h"
#include "platform/common/root.h"
#include "tools/web/admin_account.h"
#include "tools/web/commands.h"
#include "tools/web/host_stores.h"
#include "tools/web/http_server.h"
#include "tools/web/login_throttle.h"
#include "tools/web/pooled_dispatcher.h"
#include "tools/web/router.h"
#include "tools/web/serve_options.h"
#include "tools/web/server_log.h"
#include "tools/web/session_file.h"
#include "tools/web/session_service.h"

namespace web {
namespace {

constexpr int kStopped = 0;
constexpr int kCannotStart = 1;
constexpr int kBadArguments = 2;

std::string Where(const ListenAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// The admin password at start: made and shown once when none is set.
bool PreparePassword(AdminAccount& account) {
    std::string password;
    switch (account.EnsurePassword(password)) {
        case AdminAccount::FirstStart::AlreadySet:
            return true;
        case AdminAccount::FirstStart::Created:
            LogLine("no admin password was set; the password of \"admin\" is now " + password +
                    " (shown this once; change it with apihost passwd)");
            return true;
        case AdminAccount::FirstStart::Unusable:
            LogLine(std::string(kAdminPasswordFile) +
                    " holds no usable yescrypt hash: every login is refused until apihost passwd sets a "
                    "password");
            return true;
        case AdminAccount::FirstStart::Failed:
            LogLine("cannot read or write " + nimb_platform::UnderRoot(kAdminPasswordFile).Display());
            return false;
    }
    // Reached only by a value outside the enumerators; it counts as a failure.
    return false;
}

int Serve(const ServeOptions& options, ApiGateway& gateway) {
    const std::string root = nimb_platform::RootDirectory();
    std::error_code made;
    std::filesystem::create_directories(root, made);
    // create_directories reports no error for a folder that already exists, so access checks
    // separately that it can be listed, written and entered.
    if (made || ::access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
        LogLine("the root " + root + " is not a folder this process can use");
        return kCannotStart;
    }
    PasswordFile passwordFile(nimb_platform::UnderRoot(kAdminPasswordFile));
    AdminAccount account(passwordFile);
    if (!PreparePassword(account)) return kCannotStart;

    SystemClock clock;
    StoreSettings settings;
    EventLog events;
    SessionFile sessionFile(nimb_platform::UnderRoot(kSessionsFile));
    SessionService sessions(clock, events, &sessionFile);
    // Started before the port opens, so no request meets sessions that are not ready.
    sessions.Start(settings.Read());
    LoginThrottle throttle(clock);
    Router router(gateway, sessions, account, throttle, settings);
    PooledDispatcher dispatcher(router);

    ServerLimits limits;
    limits.requestDeadline = std::chrono::seconds(options.requestDeadlineSeconds);
    // The last argument turns on stopping by signal, which therefore already works while Listen is
    // running.
    HttpServer server(limits, dispatcher, true);
    std::string error;
    if (!server.Listen(options.listen, error)) {
        LogLine(error);
        return kCannotStart;
    }
    // Bound is asked instead of the options because with port 0 only it knows the real port.
    LogLine("serving HTTP on " + Where(server.Bound()) + " (no web server in front)");
    server.Run();
    // Run has returned, so every connection has ended; the settings are read again instead of
    // reusing those from the start.
    sessions.Flush(settings.Read());
    LogLine("stopped");
    return kStopped;
}

}  // namespace

int RunServe(const std::vector<std::string>& args, ApiGateway& gateway) {
    ServeOptions options;
    std::string error;
    if (!ParseServeArguments(args, options, error)) {
        LogLine(error);
        return kBadArguments;
    }
    if (!options.noHttpd) {
        LogLine(
            "serve without --no-httpd puts nginx in front, which this build does not start yet; "
            "run apihost serve --no-httpd to serve HTTP directly");
        return kCannotStart;
    }
    try {
        // An exception out of Run also lands in the catch below, and then the Flush is skipped.
        return Serve(options, gateway);
    } catch (const std::exception& failure) {
        LogLine(std::string("serve cannot go on: ") + failure.what());
        return kCannotStart;
    }
}

}  // namespace web
