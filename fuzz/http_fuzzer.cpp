// libFuzzer target: arbitrary bytes as what a client sends the web-API
// server. The bytes go through Beast's request parser with the server's
// limits (header 8 KiB, the body limit of the target), and a request that
// parses is turned into a WebRequest and answered by the router on
// in-memory fakes with one live session. The same bytes are also read as a
// Cookie header and as a sessions file.
//
// In the input, "@S" stands for the live session's id and "@T" for its CSRF
// token, so the fuzzer can reach the rules behind the session check. An
// input of odd length is read as sent by the web server in front on its
// Unix socket (its X-Forwarded-For and X-Forwarded-Proto count), one of even
// length as sent by a client on a connection of its own.
//
// As the network layer does, the header is checked for its framing and
// screened before the body is read.
//
// Checks: no body beyond its limit is ever taken; a framing refusal is 400
// or 501, and a sound framing with a Transfer-Encoding reads chunked; the
// screen refuses with 401 only, and lets a request that needs a session
// through only with the live session's cookie; a handler is reached only
// by an /api/ request carrying the live session's cookie, with the right
// method, content type and origin; every answer is one of the statuses the
// router gives, with a JSON body except for 204; a cookie value found never
// holds a ';'; a forwarded address is one IP address in canonical form, and
// a client of its own never sets its address or scheme by a header.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "server/web/http/beast_request.h"
#include "server/web/http/http_fields.h"
#include "server/web/routing/router.h"
#include "server/web/routing/routes.h"
#include "server/web/sessions/session_file.h"
#include "tests/server/web/web_fakes.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

std::string Substituted(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The password store never holds a usable hash, and /login requests are
// not routed: a yescrypt hash costs about 25 ms, far too slow to fuzz.
struct Host {
    web_test::MemoryPasswordStore passwords;
    web::AdminAccount account{passwords};
};

Host& SharedHost() {
    static Host* host = new Host;
    return *host;
}

void CheckCookieReader(const std::string& text) {
    const web::CookieLookup lookup = web::FindCookie(text, web::kSessionCookieName);
    if (lookup.kind == web::CookieLookup::Kind::Found && lookup.value.find(';') != std::string::npos) {
        Fail("a cookie value holds ';'");
    }
    if (lookup.kind != web::CookieLookup::Kind::Found && !lookup.value.empty())
        Fail("a value without a cookie");
}

// One input's server: fresh sessions with one live session, fakes around.
struct Iteration {
    Iteration() { settings.settings.requireCsrfToken = true; }
    web_test::ManualClock clock;
    web_test::RecordingEvents events;
    web_test::RecordingGateway gateway;
    web_test::FixedSettings settings;
    web::SessionService sessions{clock, events, nullptr};
    web::SessionService::NewSession live =
        sessions.Create("admin", "10.0.0.1", "", settings.settings).value();
    web::LoginThrottle throttle{clock};
    web::Router router{gateway, sessions, SharedHost().account, throttle, settings};
};

void Route(Iteration& server, http::request<http::string_body>& parsed, bool fromWebServer) {
    web_test::RecordingGateway& gateway = server.gateway;
    const web::SessionService::NewSession& live = server.live;
    web::WebRequest request;
    std::string problem;
    web::RequestSource source;
    source.webServerInFront = fromWebServer;
    source.peerAddress = "10.0.0.1";
    if (!web::ToWebRequest(parsed, source, request, problem)) return;
    if (fromWebServer) {
        std::string canonical;
        if (!web::CanonicalAddress(request.clientAddress, canonical) || canonical != request.clientAddress)
            Fail("a forwarded address that is not one canonical IP address");
    } else if (request.clientAddress != "10.0.0.1" || request.secure) {
        Fail("a client of its own named its address or scheme");
    }
    if (web::Router::IsLogin(request.target)) return;
    const web::WebRequest sent = request;
    const web::WebResponse response = server.router.Handle(std::move(request));

    static const std::set<int> kStatuses{200, 204, 400, 401, 403, 404, 405, 415, 500};
    if (kStatuses.count(response.status) == 0) Fail("status " + std::to_string(response.status));
    if (response.status != 204 && (response.body.empty() || response.body[0] != '{')) Fail("no JSON body");
    if (gateway.CallCount() == 0) return;
    const web::CookieLookup cookie = web::FindCookie(sent.cookie, web::kSessionCookieName);
    std::string allow;
    const web::Target target = web::ParseTarget(sent.target);
    if (target.route != web::Route::Api) Fail("a handler reached through " + sent.target);
    if (cookie.kind != web::CookieLookup::Kind::Found || cookie.value != live.id)
        Fail("a handler without session");
    if (!web::MethodAllowed(target, sent.method, allow)) Fail("a handler reached by " + sent.method);
    if (sent.method == "POST" && !(sent.hasContentType && web::IsJsonContentType(sent.contentType))) {
        Fail("a POST without JSON content type reached a handler");
    }
    if (sent.method == "POST" && sent.csrfToken != live.csrfToken) Fail("a POST without the token");
    if (sent.hasOrigin && !web::IsOwnOrigin(sent.origin, sent.host, sent.secure))
        Fail("a foreign origin got through");
}

// The checks the network layer makes once the header is in; false when the
// request is refused there and its body never read.
bool HeadPasses(Iteration& server, http::request<http::string_body>& head, bool fromWebServer) {
    if (const std::optional<web::FramingRefusal> refusal = web::CheckFraming(web::FramingOf(head))) {
        if (refusal->status != 400 && refusal->status != 501)
            Fail("framing refused with " + std::to_string(refusal->status));
        return false;
    }
    if (head.count(http::field::transfer_encoding) > 0 && !head.chunked())
        Fail("a sound coding not read as chunked");
    web::WebRequest request;
    std::string problem;
    web::RequestSource source;
    source.webServerInFront = fromWebServer;
    source.peerAddress = "10.0.0.1";
    // The header alone: an eager parser may already hold some of the body.
    http::request<http::string_body> headOnly(head.base());
    if (!web::ToWebRequest(headOnly, source, request, problem)) return false;
    const std::optional<web::WebResponse> screened = server.router.Screen(request);
    if (screened) {
        if (screened->status != 401 || screened->body.empty() || screened->body[0] != '{') {
            Fail("the screen answered " + std::to_string(screened->status));
        }
        return false;
    }
    if (web::NeedsSessionFirst(request.target)) {
        const web::CookieLookup cookie = web::FindCookie(request.cookie, web::kSessionCookieName);
        if (cookie.kind != web::CookieLookup::Kind::Found || cookie.value != server.live.id) {
            Fail("the screen let " + request.target + " through without the live session");
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckCookieReader(input);
    // Any text either reads as sessions or is refused with a reason.
    const tav_support::StatusOr<std::vector<web::Session>> sessions = web::ParseSessions(input);
    if (!sessions.ok() && sessions.status().message().empty())
        Fail("a sessions text refused without a reason");

    Iteration server;
    // Whether the bytes come from the web server in front: the parity of the
    // input's length, which bytes after a whole request leave free to vary.
    const bool fromWebServer = (input.size() & 1) != 0;
    const std::string text =
        Substituted(Substituted(input, "@S", server.live.id), "@T", server.live.csrfToken);

    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(web::kApiBodyLimit);
    parser.eager(true);
    beast::error_code ec;
    std::size_t offset = 0;
    bool limitSet = false;
    while (offset < text.size() && !parser.is_done()) {
        const std::size_t used =
            parser.put(boost::asio::buffer(text.data() + offset, text.size() - offset), ec);
        offset += used;
        if (ec || used == 0) break;
        if (parser.is_header_done() && !limitSet) {
            limitSet = true;
            if (!HeadPasses(server, parser.get(), fromWebServer)) return 0;
            const std::uint64_t limit = web::BodyLimitFor(parser.get().target());
            const auto length = parser.content_length();
            if (length && *length > limit) return 0;  // the server answers 413 here
            parser.body_limit(limit);
        }
    }
    if (!parser.is_done()) return 0;
    http::request<http::string_body> request = parser.release();
    if (request.body().size() > web::BodyLimitFor(request.target())) Fail("a body beyond its limit");
    Route(server, request, fromWebServer);
    return 0;
}
