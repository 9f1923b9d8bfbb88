// The paths, methods and statuses of the web-API server, and the command
// line of "serve": tables of accepted and refused forms.
#include "server/web/routing/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/web/serve_options.h"

namespace {

using namespace web;

TEST(ParseTarget, ReadsEachRouteAndRefusesMalformedApiPaths) {
    const struct {
        std::string target;
        Route route;
        std::string api;
        int version;
        std::string method;
    } cases[] = {
        {"/login", Route::Login, "", 0, ""},
        {"/login?next=/", Route::Login, "", 0, ""},
        {"/logout", Route::Logout, "", 0, ""},
        {"/session", Route::Session, "", 0, ""},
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
    for (const auto& c : cases) {
        const Target target = ParseTarget(c.target);
        EXPECT_EQ(target.route, c.route) << c.target;
        EXPECT_EQ(target.api, c.api) << c.target;
        EXPECT_EQ(target.method, c.method) << c.target;
        if (c.route == Route::Api) {
            EXPECT_EQ(target.version, c.version) << c.target;
        }
        if (c.route == Route::BadApiPath) {
            EXPECT_FALSE(target.problem.empty()) << c.target;
        }
    }
}

TEST(MethodAllowed, LetsOnlyAGetOfTheApiThroughGetAndAllowsNoOtherMethods) {
    const struct {
        std::string target;
        std::string method;
        bool allowed;
        std::string allow;
    } cases[] = {
        {"/login", "POST", true, "POST"},
        {"/login", "GET", false, "POST"},
        {"/logout", "GET", false, "POST"},
        {"/session", "GET", true, "GET"},
        {"/session", "POST", false, "GET"},
        {"/api/X/1/get", "GET", true, "GET, POST"},
        {"/api/X/1/get", "POST", true, "GET, POST"},
        {"/api/X/1/set", "GET", false, "POST"},
        {"/api/X/1/set", "POST", true, "POST"},
        {"/api/X/1/get", "HEAD", false, "GET, POST"},
        {"/api/X/1/set", "PUT", false, "POST"},
        {"/session", "DELETE", false, "GET"},
        {"/api/X/1/get", "get", false, "GET, POST"},
    };
    for (const auto& c : cases) {
        std::string allow;
        EXPECT_EQ(MethodAllowed(ParseTarget(c.target), c.method, allow), c.allowed)
            << c.method << " " << c.target;
        EXPECT_EQ(allow, c.allow) << c.method << " " << c.target;
    }
}

TEST(HttpStatusFor, MapsEachKindOfAnswerToItsStatus) {
    using Kind = ApiCallResult::Kind;
    const struct {
        Kind kind;
        int code;
        int status;
    } cases[] = {
        {Kind::Success, 0, 200},      {Kind::ErrorAnswer, 3800, 400}, {Kind::ErrorAnswer, 117, 500},
        {Kind::ErrorAnswer, 1, 500},  {Kind::BadParams, 0, 400},      {Kind::NoSuchRow, 0, 404},
        {Kind::HandlerFault, 0, 500},
    };
    for (const auto& c : cases) {
        ApiCallResult result;
        result.kind = c.kind;
        result.errorCode = c.code;
        EXPECT_EQ(HttpStatusFor(result), c.status) << static_cast<int>(c.kind) << " " << c.code;
    }
}

TEST(ParseListenAddress, TakesIpv4AndBracketedIpv6WithAPort) {
    const struct {
        std::string text;
        bool ok;
        std::string host;
        int port;
    } cases[] = {
        {"127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:65535", true, "::1", 65535},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"::1:8443", false, "", 0},
        {"localhost:8443", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:84 43", false, "", 0},
        {"[127.0.0.1]:8443", false, "", 0},
    };
    for (const auto& c : cases) {
        ListenAddress address;
        std::string error;
        EXPECT_EQ(ParseListenAddress(c.text, address, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

TEST(ParseServeArguments, ReadsTheOptionsAndNamesWhatIsWrong) {
    ServeOptions options;
    std::string error;
    ASSERT_TRUE(ParseServeArguments({"--no-httpd", "--listen", "[::1]:9000", "--request-deadline", "5"},
                                    options, error))
        << error;
    EXPECT_TRUE(options.noHttpd);
    EXPECT_EQ(options.listen.host, "::1");
    EXPECT_EQ(options.listen.port, 9000);
    EXPECT_EQ(options.requestDeadlineSeconds, 5);

    ServeOptions defaults;
    ASSERT_TRUE(ParseServeArguments({}, defaults, error));
    EXPECT_FALSE(defaults.noHttpd);
    EXPECT_EQ(defaults.listen.host, "127.0.0.1");
    EXPECT_EQ(defaults.listen.port, 8443);
    EXPECT_EQ(defaults.pageDir, "");
    EXPECT_EQ(defaults.nginxProgram, "nginx");

    ServeOptions withNginx;
    ASSERT_TRUE(ParseServeArguments({"--www", "page", "--nginx", "/opt/nginx/sbin/nginx"}, withNginx, error))
        << error;
    EXPECT_EQ(withNginx.pageDir, "page");
    EXPECT_EQ(withNginx.nginxProgram, "/opt/nginx/sbin/nginx");

    const struct {
        std::vector<std::string> args;
        std::string named;
    } refused[] = {
        {{"--listen"}, "--listen needs a value"},
        {{"--frobnicate"}, "unknown argument --frobnicate"},
        {{"--request-deadline", "0"}, "--request-deadline"},
        {{"--request-deadline", "3601"}, "--request-deadline"},
        {{"--listen", "nowhere"}, "nowhere"},
        {{"--www"}, "--www needs a value"},
        {{"--nginx", ""}, "--nginx needs a value"},
        {{"--no-httpd", "--www", "page"}, "--no-httpd leaves out"},
        {{"--nginx", "nginx", "--no-httpd"}, "--no-httpd leaves out"},
        {{"--listen", "127.0.0.1:0"}, "port 0 is for --no-httpd only"},
    };
    for (const auto& c : refused) {
        ServeOptions ignored;
        EXPECT_FALSE(ParseServeArguments(c.args, ignored, error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(ParseServeArguments, TakesAReadyFileBehindNginxAndAloneButNeverAnEmptyPath) {
    std::string error;
    ServeOptions defaults;
    ASSERT_TRUE(ParseServeArguments({}, defaults, error));
    EXPECT_EQ(defaults.readyFile, "") << "no ready file unless asked for";

    const std::vector<std::string> accepted[] = {
        {"--ready-file", "run/ready.json"},
        {"--no-httpd", "--listen", "127.0.0.1:0", "--ready-file", "run/ready.json"},
        {"--ready-file", "run/ready.json", "--www", "page"},
    };
    for (const auto& args : accepted) {
        ServeOptions options;
        ASSERT_TRUE(ParseServeArguments(args, options, error)) << error;
        EXPECT_EQ(options.readyFile, "run/ready.json");
    }

    const std::vector<std::string> refused[] = {
        {"--ready-file"},
        {"--ready-file", ""},
        {"--no-httpd", "--ready-file"},
    };
    for (const auto& args : refused) {
        ServeOptions ignored;
        EXPECT_FALSE(ParseServeArguments(args, ignored, error)) << args.size();
        EXPECT_NE(error.find("--ready-file needs a value"), std::string::npos) << error;
    }
}

}  // namespace
