// The paths, methods and statuses of the web-API server, and the command
// line of "serve": tables of accepted and refused forms.
#include "server/web/routing/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/web/serve_options.h"

namespace {

using namespace web;

// Feeds tables of literal inputs to the path parser, the method check, the status mapping and the
// command-line parser, and compares what comes back. The tests share no state, but the method
// table goes through ParseTarget first, so a parsing mistake shows up there too. In the tables a
// failed EXPECT lets the later rows run and streams text that identifies the row. Where a parsed
// option is read through the arrow operator, an ASSERT on ok() comes first, because a failed parse
// holds no options to read.
TEST(ParseTarget, ReadsEachRouteAndRefusesMalformedApiPaths) {
    const struct {
        std::string target;
        // The two kinds of refusal are kept apart: "/api" and malformed paths below "/api/" give
        // BadApiPath, while "/apix/X/4/get" is merely Unknown. A query is accepted on plain routes
        // such as "/login?next=/", but "/api/X/4/get?timeout=30" is a BadApiPath.
        Route route;
        std::string api;
        // The version must fit a signed 32-bit int written as plain digits with an optional minus:
        // 2147483647 passes, 2147483648 is refused, and so are "+4", "v4" and "4.0".
        int version;
        std::string method;
    } cases[] = {
        {"/login", Route::Login, "", 0, ""},
        {"/login?next=/", Route::Login, "", 0, ""},
        {"/logout", Route::Logout, "", 0, ""},
        {"/session", Route::Session, "", 0, ""},
        {"/session/live", Route::SessionLive, "", 0, ""},
        {"/account/password", Route::AccountPassword, "", 0, ""},
        {"/sessions", Route::Sessions, "", 0, ""},
        {"/sessions?x=1", Route::Sessions, "", 0, ""},
        {"/sessions/0123456789ab/end", Route::SessionEnd, "", 0, ""},
        {"/account/password/", Route::Unknown, "", 0, ""},
        {"/account", Route::Unknown, "", 0, ""},
        {"/sessions/", Route::Unknown, "", 0, ""},
        {"/sessions/end", Route::Unknown, "", 0, ""},
        {"/sessions//end", Route::Unknown, "", 0, ""},
        {"/sessions/a/b/end", Route::Unknown, "", 0, ""},
        {"/sessions/0123456789ab", Route::Unknown, "", 0, ""},
        {"/sessions/0123456789ab/end/", Route::Unknown, "", 0, ""},
        {"/events", Route::Events, "", 0, ""},
        {"/events?before=12&limit=5", Route::Events, "", 0, ""},
        {"/events/", Route::Unknown, "", 0, ""},
        {"/api/NIMB.Core.Security.TAV/4/get", Route::Api, "NIMB.Core.Security.TAV", 4, "get"},
        {"/api/X/-1/set", Route::Api, "X", -1, "set"},
        {"/api/X/2147483647/get", Route::Api, "X", 2147483647, "get"},
        {"/api/X/2147483648/get", Route::BadApiPath, "", 0, ""},
        {"/api/X/4.0/get", Route::BadApiPath, "", 0, ""},
        {"/api/X/+4/get", Route::BadApiPath, "", 0, ""},
        {"/api/X/v4/get", Route::BadApiPath, "", 0, ""},
        {"/api/X/4/get/", Route::BadApiPath, "", 0, ""},
        {"/api/X/4", Route::BadApiPath, "", 0, ""},
        {"/api//4/get", Route::BadApiPath, "", 0, ""},
        {"/api/X/4/get?timeout=30", Route::BadApiPath, "", 0, ""},
        {"/api/", Route::BadApiPath, "", 0, ""},
        {"/api", Route::BadApiPath, "", 0, ""},
        {"/", Route::Unknown, "", 0, ""},
        {"/login/", Route::Unknown, "", 0, ""},
        {"/LOGIN", Route::Unknown, "", 0, ""},
        {"/apix/X/4/get", Route::Unknown, "", 0, ""},
        {"http://host/login", Route::Unknown, "", 0, ""},
        {"*", Route::Unknown, "", 0, ""},
    };
    // The api and method are compared for every row, so a refused path must leave both empty.
    // "/api/X/4/get/" may not hand back "X" and "get" although those parts could be read.
    for (const auto& c : cases) {
        const Target target = ParseTarget(c.target);
        EXPECT_EQ(target.route, c.route) << c.target;
        EXPECT_EQ(target.api, c.api) << c.target;
        EXPECT_EQ(target.method, c.method) << c.target;
        // The 0 in the version column of the other rows is only a filler, since the version is
        // compared for Api rows alone.
        if (c.route == Route::Api) {
            EXPECT_EQ(target.version, c.version) << c.target;
        }
        // The expected handle is written out here because the table has a single SessionEnd
        // target. A row with another handle would need its own column.
        if (c.route == Route::SessionEnd) {
            EXPECT_EQ(target.handle, "0123456789ab") << c.target;
        }
        // A malformed API path must come with an explanation, but its wording is left open here.
        if (c.route == Route::BadApiPath) {
            EXPECT_FALSE(target.problem.empty()) << c.target;
        }
    }
}

// Method names are matched with their case, so "get" is refused where "GET" passes, and HEAD is
// refused even on a path that takes GET. An API "get" takes GET and POST, an API "set" POST only.
TEST(MethodAllowed, LetsOnlyAGetOfTheApiThroughGetAndAllowsNoOtherMethods) {
    const struct {
        std::string target;
        std::string method;
        bool allowed;
        // The expected list is the same whether the method passes or not, and it is compared as
        // text, so "GET, POST" fixes the order and the separator too.
        std::string allow;
    } cases[] = {
        {"/login", "POST", true, "POST"},
        {"/login", "GET", false, "POST"},
        {"/logout", "GET", false, "POST"},
        {"/session", "GET", true, "GET"},
        {"/session", "POST", false, "GET"},
        {"/session/live", "GET", true, "GET"},
        {"/session/live", "POST", false, "GET"},
        {"/events?limit=5", "GET", true, "GET"},
        {"/events", "POST", false, "GET"},
        {"/api/X/1/get", "GET", true, "GET, POST"},
        {"/api/X/1/get", "POST", true, "GET, POST"},
        {"/api/X/1/set", "GET", false, "POST"},
        {"/api/X/1/set", "POST", true, "POST"},
        {"/api/X/1/get", "HEAD", false, "GET, POST"},
        {"/api/X/1/set", "PUT", false, "POST"},
        {"/session", "DELETE", false, "GET"},
        {"/api/X/1/get", "get", false, "GET, POST"},
        {"/account/password", "POST", true, "POST"},
        {"/account/password", "GET", false, "POST"},
        {"/sessions", "GET", true, "GET"},
        {"/sessions", "POST", false, "GET"},
        {"/sessions/0123456789ab/end", "POST", true, "POST"},
        {"/sessions/0123456789ab/end", "GET", false, "POST"},
    };
    for (const auto& c : cases) {
        // Declared anew for each row, so a list left by the row before cannot satisfy the
        // comparison below.
        std::string allow;
        EXPECT_EQ(MethodAllowed(ParseTarget(c.target), c.method, allow), c.allowed)
            << c.method << " " << c.target;
        EXPECT_EQ(allow, c.allow) << c.method << " " << c.target;
    }
}

// For an ErrorAnswer the status depends on the code: 3800 gives 400, while 117 and 1 give 500. The
// other kinds are checked with code 0.
TEST(HttpStatusFor, MapsEachKindOfAnswerToItsStatus) {
    using tav_request::CallStatus;
    const struct {
        CallStatus kind;
        int code;
        int status;
    } cases[] = {
        {CallStatus::SuccessAnswer, 0, 200}, {CallStatus::ErrorAnswer, 3800, 400},
        {CallStatus::ErrorAnswer, 117, 500}, {CallStatus::ErrorAnswer, 1, 500},
        {CallStatus::ParamsRefused, 0, 400}, {CallStatus::NoRow, 0, 404},
        {CallStatus::HandlerFault, 0, 500},
    };
    for (const auto& c : cases) {
        // Only the kind and the code are filled in, the rest keeps its defaults. That matters for
        // 3800, which becomes 422 instead of 400 when a set transaction answers for a config the
        // web server refused.
        tav_request::CallOutcome outcome;
        outcome.status = c.kind;
        outcome.errorCode = c.code;
        EXPECT_EQ(HttpStatusFor(outcome), c.status) << static_cast<int>(c.kind) << " " << c.code;
    }
}

TEST(ParseServeArguments, ReadsTheOptionsAndNamesWhatIsWrong) {
    const tav_support::StatusOr<ServeOptions> options =
        ParseServeArguments({"--no-httpd", "--listen", "[::1]:9000", "--request-deadline", "5"});
    ASSERT_TRUE(options.ok()) << options.status().message();
    EXPECT_TRUE(options->noHttpd);
    // The brackets only separate an IPv6 address from its port: "[::1]:9000" splits into host
    // "::1" and port 9000.
    EXPECT_EQ(options->listen.Host(), "::1");
    EXPECT_EQ(options->listen.Port(), 9000);
    EXPECT_EQ(options->requestDeadlineSeconds, 5);

    // An empty argument list is valid, so these expectations pin the defaults. Changing one
    // changes what a bare "serve" does.
    const tav_support::StatusOr<ServeOptions> defaults = ParseServeArguments({});
    ASSERT_TRUE(defaults.ok()) << defaults.status().message();
    EXPECT_FALSE(defaults->noHttpd);
    EXPECT_EQ(defaults->listen.Host(), "127.0.0.1");
    EXPECT_EQ(defaults->listen.Port(), 8443);
    EXPECT_EQ(defaults->pageDir, "");
    EXPECT_EQ(defaults->nginxProgram, "nginx");

    const tav_support::StatusOr<ServeOptions> withNginx =
        ParseServeArguments({"--www", "page", "--nginx", "/opt/nginx/sbin/nginx"});
    ASSERT_TRUE(withNginx.ok()) << withNginx.status().message();
    EXPECT_EQ(withNginx->pageDir, "page");
    EXPECT_EQ(withNginx->nginxProgram, "/opt/nginx/sbin/nginx");

    // Port 0 goes through only together with --no-httpd. The refused table below has the same port
    // without that option.
    const tav_support::StatusOr<ServeOptions> anyPort =
        ParseServeArguments({"--no-httpd", "--listen", "0.0.0.0:0"});
    ASSERT_TRUE(anyPort.ok()) << anyPort.status().message();
    EXPECT_EQ(anyPort->listen.Port(), 0);

    const struct {
        std::vector<std::string> args;
        // A fragment the message must contain, not the whole message, so the text around it may
        // change freely.
        std::string named;
    } refused[] = {
        {{"--listen"}, "--listen needs a value"},
        {{"--frobnicate"}, "unknown argument --frobnicate"},
        {{"--request-deadline", "0"}, "--request-deadline"},
        {{"--request-deadline", "3601"}, "--request-deadline"},
        {{"--listen", "nowhere"}, "nowhere"},
        {{"--listen", "127.0.0.1:08443"}, "--listen takes ADDR:PORT"},
        {{"--no-httpd", "--listen", "010.0.0.1:8443"}, "not \"010.0.0.1:8443\""},
        {{"--www"}, "--www needs a value"},
        {{"--nginx", ""}, "--nginx needs a value"},
        {{"--no-httpd", "--www", "page"}, "--no-httpd leaves out"},
        {{"--nginx", "nginx", "--no-httpd"}, "--no-httpd leaves out"},
        {{"--listen", "127.0.0.1:0"}, "port 0 is for --no-httpd only"},
    };
    for (const auto& c : refused) {
        const tav_support::StatusOr<ServeOptions> parsed = ParseServeArguments(c.args);
        EXPECT_FALSE(parsed.ok()) << c.named;
        EXPECT_NE(parsed.status().message().find(c.named), std::string::npos) << parsed.status().message();
    }
}

// The option may be repeated, and the names keep the order they were given in. Normal form means
// lower case, with an IPv6 address put in brackets: "2001:DB8::5" becomes "[2001:db8::5]".
TEST(ParseServeArguments, TakesEachServerNameInItsNormalFormAndRefusesWhatIsNoName) {
    const tav_support::StatusOr<ServeOptions> options = ParseServeArguments(
        {"--server-name", "Admin.Example.com", "--server-name", "10.0.0.5", "--server-name", "2001:DB8::5"});
    ASSERT_TRUE(options.ok()) << options.status().message();
    EXPECT_EQ(options->serverNames,
              (std::vector<std::string>{"admin.example.com", "10.0.0.5", "[2001:db8::5]"}));
    // Unlike --www and --nginx, a server name may be combined with --no-httpd.
    EXPECT_TRUE(ParseServeArguments({"--no-httpd", "--server-name", "box7"}).ok());
    for (const char* bad :
         {"", "a b", "a;b", "*.example.com", "host:8443", "http://host", "-x.com", "10.0.1"}) {
        const tav_support::StatusOr<ServeOptions> parsed = ParseServeArguments({"--server-name", bad});
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_NE(parsed.status().message().find("--server-name takes a host name"), std::string::npos)
            << parsed.status().message();
    }
    // With no value at all only the refusal is checked, not the message.
    EXPECT_FALSE(ParseServeArguments({"--server-name"}).ok());
}

TEST(ParseServeArguments, TakesAReadyFileBehindNginxAndAloneButNeverAnEmptyPath) {
    const tav_support::StatusOr<ServeOptions> defaults = ParseServeArguments({});
    ASSERT_TRUE(defaults.ok()) << defaults.status().message();
    EXPECT_EQ(defaults->readyFile, "") << "no ready file unless asked for";

    const std::vector<std::string> accepted[] = {
        {"--ready-file", "run/ready.json"},
        {"--no-httpd", "--listen", "127.0.0.1:0", "--ready-file", "run/ready.json"},
        {"--ready-file", "run/ready.json", "--www", "page"},
    };
    for (const auto& args : accepted) {
        const tav_support::StatusOr<ServeOptions> options = ParseServeArguments(args);
        ASSERT_TRUE(options.ok()) << options.status().message();
        EXPECT_EQ(options->readyFile, "run/ready.json");
    }

    // A missing value and an empty one must end in the same message, also when another option
    // comes first.
    const std::vector<std::string> refused[] = {
        {"--ready-file"},
        {"--ready-file", ""},
        {"--no-httpd", "--ready-file"},
    };
    for (const auto& args : refused) {
        const tav_support::StatusOr<ServeOptions> options = ParseServeArguments(args);
        EXPECT_FALSE(options.ok()) << args.size();
        EXPECT_NE(options.status().message().find("--ready-file needs a value"), std::string::npos)
            << options.status().message();
    }
}

}  // namespace
