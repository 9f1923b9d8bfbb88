#include "server/nginx/render/nginx_config.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hostapi/csp_rule.h"
#include "hostapi/nimbw3.h"
#include "server/net/host_names.h"
#include "support/stored_names.h"
#include "support/text/hex.h"

namespace httpd {
namespace {

// The policy that allows only the interface's own origin.
const char kBasePolicy[] = "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";
const char kSelfSource[] = "'self'";
// The web-API server's 401 for a request without a session cookie, for a
// question about the session that came back without its refusal.
const char kNoSessionBody[] = R"({"ok":false,"error":{"code":401,"detail":"no session"}})";
// The answer to a request the web-API server could not be reached for.
const char kUpstreamShortBody[] =
    R"({"ok":false,"error":{"code":503,"detail":"the web-API server is busy; try again shortly"}})";
std::string UpstreamShortPage(const std::string& indent) {
    return indent + "error_page 500 502 504 =503 @upstream_short;\n";
}

bool EqualsIgnoringCase(const std::string& text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return true;
}

// A deployment path goes into the config between double quotes, where
// blanks, ';', '{' and '}' stand as themselves; a quote or backslash would
// end or escape the string, '$' expands a variable in "root", and a control
// byte has no place in a path. Relative paths would depend on nginx's prefix.
bool IsQuotablePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char byte : path) {
        if (byte < 0x20 || byte == 0x7f || byte == '"' || byte == '\\' || byte == '$') return false;
    }
    return true;
}

// User and group names as Debian's adduser makes them.
bool IsAccountName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool lower = c >= 'a' && c <= 'z';
        const bool tail = std::isdigit(c) || c == '-' || c == '_';
        if (!(lower || c == '_' || (i > 0 && tail))) return false;
    }
    return true;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Ok when the deployment can be rendered, else why not.
tav_support::Status CheckDeployment(const NginxDeployment& d) {
    using tav_support::Status;
    const struct {
        const char* name;
        const std::string& path;
    } paths[] = {
        {"pid file", d.pidFile},
        {"temporary folder", d.tempDir},
        {"certificate", d.certFile},
        {"certificate key", d.keyFile},
        {"upstream socket", d.upstreamSocket},
        {"control socket", d.controlSocket},
        {"page folder", d.wwwDir},
        {"policy file", d.policyFile},
    };
    for (const auto& entry : paths) {
        if (!IsQuotablePath(entry.path)) {
            return Status::Error(
                std::string("the ") + entry.name + " path \"" + PrintableText(entry.path) +
                "\" cannot be written into nginx's config (it must be absolute, without quotes, "
                "backslashes, '$' or control bytes)");
        }
    }
    if (d.workerUser.empty() != d.workerGroup.empty())
        return Status::Error("a worker user needs a worker group");
    if (!d.workerUser.empty() && !(IsAccountName(d.workerUser) && IsAccountName(d.workerGroup))) {
        return Status::Error("the worker user or group name is not an account name");
    }
    if (d.workerProcesses < 1 || d.workerProcesses > 64)
        return Status::Error("worker processes must be 1 to 64");
    if (d.workerShutdownSeconds < 1)
        return Status::Error("the worker shutdown timeout must be at least one second");
    if (d.workerConnections < 16 || d.workerConnections > 65536)
        return Status::Error("worker connections must be 16 to 65536");
    if (d.connectionsPerClient < 1 || d.connectionsPerClient > d.workerConnections)
        return Status::Error("the connections of one client must be 1 to the worker connections");
    if (d.headerTimeoutSeconds < 1 || d.headerTimeoutSeconds > 300)
        return Status::Error("the header timeout must be 1 to 300 seconds");
    if (d.keepaliveSeconds < 1 || d.keepaliveSeconds > 300)
        return Status::Error("the keep-alive timeout must be 1 to 300 seconds");
    if (d.serverNames.empty()) return Status::Error("no server name: every request would get 421");
    for (const std::string& name : d.serverNames) {
        if (tav_net::HostNames::Normal(name, true) != name || !IsPlainNginxWord(name)) {
            return Status::Error("the server name \"" + PrintableText(name) +
                                 "\" is not a host name or address");
        }
    }
    return Status::Ok();
}

// The sources that go after 'self' in frame-ancestors, or why one is refused.
// A stored 'self' is already the list's first source and is left out.
tav_support::StatusOr<std::string> CheckedFrameSources(const std::vector<std::string>& sources) {
    std::string rendered;
    const NIMB::TAV::CspRule validator(tav_support::stored::kWhitelistRule, false);
    for (const std::string& source : sources) {
        if (EqualsIgnoringCase(source, kSelfSource)) continue;
        if (!validator.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source) || !IsPlainNginxWord(source)) {
            return tav_support::Status::Error("the stored frame-ancestors source \"" + PrintableText(source) +
                                              "\" is refused");
        }
        rendered += ' ';
        rendered += source;
    }
    return rendered;
}

tav_support::Status CheckProxies(const std::vector<std::string>& proxies) {
    for (const std::string& proxy : proxies) {
        if (!nimbw3::Validator::IsCIDRValid(proxy) || !IsPlainNginxWord(proxy)) {
            return tav_support::Status::Error("the stored trusted proxy \"" + PrintableText(proxy) +
                                              "\" is refused");
        }
    }
    return tav_support::Status::Ok();
}

// The Content-Security-Policy of every answer (empty: none) and whether
// X-Frame-Options goes with it.
struct FramePolicy {
    std::string csp;
    bool frameOptions = false;
};

FramePolicy FramePolicyFor(const HttpdSettings& settings, const std::string& frameSources) {
    FramePolicy policy;
    if (settings.cspHeader) {
        policy.csp = kBasePolicy;
        if (settings.frameBlocking) {
            policy.csp += std::string("; frame-ancestors ") + kSelfSource + frameSources;
            // X-Frame-Options cannot name other sites; it only adds to an
            // empty list, where it says the same as frame-ancestors 'self'.
            policy.frameOptions = frameSources.empty();
        }
    } else {
        policy.frameOptions = settings.frameBlocking;
    }
    return policy;
}

// nginx refuses a config word (a quoted string included) past about 4 KiB,
// so a long policy is cut into parts of at most this many bytes, each the
// value of a variable, and the one header's value joins the variables. Every
// byte of the policy is plain (validated sources), so a cut may fall
// anywhere.
const size_t kPolicyPartBytes = 2000;

// The variables that hold the policy's parts, in order; none when the policy
// fits one word.
std::vector<std::string> PolicyParts(const std::string& csp) {
    std::vector<std::string> parts;
    if (csp.size() <= kPolicyPartBytes) return parts;
    for (size_t start = 0; start < csp.size(); start += kPolicyPartBytes)
        parts.push_back(csp.substr(start, kPolicyPartBytes));
    return parts;
}

std::string PolicyPartVariable(size_t index) { return "$content_policy_" + std::to_string(index + 1); }

// The http-level maps that hold a long policy's parts (a map's value is
// computed when a header needs it, so every answer has it, an error answered
// before any rewrite too).
std::string PolicyPartMaps(const std::vector<std::string>& parts) {
    if (parts.empty()) return std::string();
    std::string t = "\n    # The parts of the Content-Security-Policy, joined in its one header.\n";
    for (size_t i = 0; i < parts.size(); ++i)
        t += "    map $scheme " + PolicyPartVariable(i) + " { default \"" + parts[i] + "\"; }\n";
    return t;
}

// The policy snippet: the only add_header lines of the whole config, all
// with "always" so that error answers carry them too. An add_header whose
// value is empty sends nothing, which Cache-Control's map relies on.
std::string PolicyText(const FramePolicy& policy, const std::vector<std::string>& parts,
                       bool strictTransportSecurity) {
    std::string text =
        "# The frame and content policy of every answer, rendered from the stored settings.\n"
        "# Included once at server level; no location has an add_header of its own, so\n"
        "# every answer carries these lines, error answers too.\n";
    if (!policy.csp.empty()) {
        std::string value;
        if (parts.empty()) value = policy.csp;
        for (size_t i = 0; i < parts.size(); ++i) value += PolicyPartVariable(i);
        text += "add_header Content-Security-Policy \"" + value + "\" always;\n";
    }
    if (policy.frameOptions) text += "add_header X-Frame-Options \"SAMEORIGIN\" always;\n";
    if (policy.csp.empty() && !policy.frameOptions)
        text += "# The stored settings ask for no frame or content policy.\n";
    text += "add_header X-Content-Type-Options \"nosniff\" always;\n";
    text += "add_header Referrer-Policy \"same-origin\" always;\n";
    text += "add_header Cache-Control $no_store always;\n";
    // Set only where a question about the session refused a cookie.
    text += "add_header Set-Cookie $session_cookie always;\n";
    if (strictTransportSecurity)
        text += "add_header Strict-Transport-Security \"max-age=31536000\" always;\n";
    return text;
}

// The headers the web-API server gets, written wherever proxy_set_header
// stands (a block with any proxy_set_header of its own inherits none): the
// one computed client address, never what the client sent, and the Host the
// browser sent, port included ($host drops it), to compare Origin with.
std::string ForwardedHeaders(const std::string& indent) {
    std::string t;
    t += indent + "proxy_set_header Connection \"\";\n";
    t += indent + "proxy_set_header Host $http_host;\n";
    t += indent + "proxy_set_header X-Forwarded-For $remote_addr;\n";
    t += indent + "proxy_set_header X-Forwarded-Proto $scheme;\n";
    return t;
}

// A location that asks the web-API server about the request's session, by
// GET and without the body, which nginx has not read and must not wait for.
std::string SessionQuestion(const std::string& indent) {
    std::string t;
    // The request's own location checked its Content-Length against its
    // limit already; the question carries no body, so it has no limit.
    t += indent + "client_max_body_size 0;\n";
    t += indent + "proxy_method GET;\n";
    t += indent + "proxy_pass_request_body off;\n";
    t += ForwardedHeaders(indent);
    t += indent + "proxy_set_header Content-Length \"\";\n";
    return t;
}

// The TLS lines both servers of the listen address share: a client that
// names no known host still gets the interface's own certificate.
std::string TlsLines(const NginxDeployment& d) {
    std::string t;
    t += "        ssl_certificate " + Quoted(d.certFile) + ";\n";
    t += "        ssl_certificate_key " + Quoted(d.keyFile) + ";\n";
    t += "        ssl_protocols TLSv1.2 TLSv1.3;\n";
    return t;
}

// The locations that serve a live session only. A request whose body could
// be large is asked about first (auth_request, with the header alone, in the
// named location of its body limit), so without a session it is refused
// before nginx reads, buffers or stores any of its body. Any other goes
// straight on: nginx holds its at most 64k in memory, and the web-API
// server refuses it from its header.
const struct {
    const char* location;
    const char* bodyLimit;  // empty: the server's 64k
    const char* askFirst;   // the named location that asks first
} kSessionLocations[] = {
    {"/api/", "64m", "@api_session_first"}, {"/account/", "", "@session_first"},
    {"= /sessions", "", "@session_first"},  {"/sessions/", "", "@session_first"},
    {"= /events", "", "@session_first"},    {"= /trial", "", "@session_first"},
    {"/trial/", "", "@session_first"},
};

// The named locations that ask first, and their body limits.
const struct {
    const char* name;
    const char* bodyLimit;  // empty: the server's 64k
} kAskFirstLocations[] = {
    {"@api_session_first", "64m"},
    {"@session_first", ""},
};

// Whether a request is asked about first, from its protocol, Transfer-Encoding
// and Content-Length: "" for a body of at most 64 KiB declared by
// Content-Length, and for no body on HTTP/1.x (neither field); 1 for a body
// of unknown length (chunked, HTTP/2 without content-length, which nginx
// reads as chunked) or declared longer, and for anything it does not know.
// A length with leading zeros is asked first too.
const char kSmallLength[] =
    "(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-6])";

std::string MainText(const HttpdSettings& settings, const NginxDeployment& d, const std::string& policyMaps) {
    const std::string generation = std::to_string(d.generation);
    const std::string listen = d.listen.ToString();
    const std::string perClient = std::to_string(d.connectionsPerClient);
    std::string t;
    t += "# nginx config of the web host, generation " + generation + ", rendered from the stored\n";
    t += "# settings. Do not edit: the next reload replaces it.\n";
    if (!d.workerUser.empty()) t += "user " + d.workerUser + " " + d.workerGroup + ";\n";
    t += "worker_processes " + std::to_string(d.workerProcesses) + ";\n";
    t += "worker_shutdown_timeout " + std::to_string(d.workerShutdownSeconds) + "s;\n";
    t += "# Each proxied client connection takes an upstream connection as well.\n";
    t += "worker_rlimit_nofile " + std::to_string(2 * d.workerConnections + 256) + ";\n";
    t += "pid " + Quoted(d.pidFile) + ";\n";
    // nginx's error log is its standard error, which the host passes on as
    // its own; nothing under the root grows with the traffic.
    t += "error_log stderr notice;\n";
    t += "events { worker_connections " + std::to_string(d.workerConnections) + "; }\n";
    t += "\nhttp {\n";
    // No access log: at the http level it holds for every server and
    // location below, none of which sets one of its own.
    t += "    access_log off;\n";
    const char* temps[][2] = {{"client_body", "body"},
                              {"proxy", "proxy"},
                              {"fastcgi", "fastcgi"},
                              {"uwsgi", "uwsgi"},
                              {"scgi", "scgi"}};
    for (const auto& temp : temps) {
        t += std::string("    ") + temp[0] + "_temp_path " + Quoted(d.tempDir + "/" + temp[1]) + ";\n";
    }
    t += "    server_tokens off;\n";
    t += "    absolute_redirect off;\n";
    t += "    charset utf-8;\n";
    t += "    default_type application/octet-stream;\n";
    t += "    types {\n";
    t += "        text/html html htm;\n";
    t += "        text/css css;\n";
    t += "        text/javascript js mjs;\n";
    t += "        application/json json;\n";
    t += "        text/plain txt;\n";
    t += "        image/svg+xml svg;\n";
    t += "        image/png png;\n";
    t += "        image/x-icon ico;\n";
    t += "    }\n";
    t += "\n    # Slow clients: a request header must arrive whole, and a body may pause, only\n";
    t += "    # this long; an HTTP/2 header block begun and not finished is cut after the\n";
    t += "    # keep-alive and header timeouts together. Requests in flight are counted by\n";
    t += "    # client address (after realip); a connection that has sent no whole header\n";
    t += "    # yet is not, which the timeouts bound instead.\n";
    const std::string headerTimeout = std::to_string(d.headerTimeoutSeconds) + "s";
    t += "    client_header_timeout " + headerTimeout + ";\n";
    t += "    client_body_timeout " + headerTimeout + ";\n";
    t += "    keepalive_timeout " + std::to_string(d.keepaliveSeconds) + "s;\n";
    t += "    limit_conn_zone $binary_remote_addr zone=per_client:10m;\n";
    t += "    limit_conn_status 503;\n";
    t += "\n    # Cache-Control of the policy snippet: no-store on what the web-API server\n";
    t += "    # answers and on every error, nginx's own included; nothing on the page's files.\n";
    t += "    map $status $error_no_store {\n";
    t += "        ~^[45] no-store;\n";
    t += "        default \"\";\n";
    t += "    }\n";
    t += "    map $uri $no_store {\n";
    t += "        \"~^/(api/|account/|sessions|trial|events$|login$|logout$|session$|session/live$)\" "
         "no-store;\n";
    t += "        default $error_no_store;\n";
    t += "    }\n";
    t += "    map $session_refusal $session_refusal_body {\n";
    t += "        \"\" '" + std::string(kNoSessionBody) + "';\n";
    t += "        default $session_refusal;\n";
    t += "    }\n";
    t += "\n    # 1 where a request that needs a session is asked about before its body is\n";
    t += "    # read: a body of unknown length, or one declared above 64 KiB.\n";
    t += "    map \"$server_protocol:$http_transfer_encoding:$http_content_length\" $session_first {\n";
    t += std::string("        \"~^HTTP/1\\.[01]::") + kSmallLength + "?$\" \"\";\n";
    t += std::string("        \"~^HTTP/2\\.0::") + kSmallLength + "$\" \"\";\n";
    t += "        default 1;\n";
    t += "    }\n";
    t += policyMaps;
    t += "\n    upstream apihost {\n";
    t += "        server " + Quoted("unix:" + d.upstreamSocket) + ";\n";
    // Idle connections kept per worker: a request that needs a session
    // takes the upstream twice (the question, then the request), and 16
    // made 32 clients open new connections (measured 14% fewer answers).
    t += "        keepalive " + std::to_string(kIdleUpstreamConnections) + ";\n";
    t += "    }\n";

    t += "\n    # A Host that names none of the interface's names (a page of another site whose\n";
    t += "    # name was made to point here) is refused before anything is served.\n";
    t += "    server {\n";
    t += "        listen " + listen + " ssl http2 default_server;\n";
    t += TlsLines(d);
    t += "        limit_conn per_client " + perClient + ";\n";
    t += "        include " + Quoted(d.policyFile) + ";\n";
    t += "        default_type application/json;\n";
    t += "        location / {\n";
    t += "            return 421 '{\"ok\":false,\"error\":{\"code\":421,\"detail\":"
         "\"the Host names no name of this interface\"}}\\n';\n";
    t += "        }\n";
    t += "    }\n";

    t += "\n    server {\n";
    t += "        listen " + listen + " ssl http2;\n";
    t += "        server_name";
    for (const std::string& name : d.serverNames) t += " " + name;
    t += ";\n";
    t += TlsLines(d);
    t += "\n        # The client address: taken from X-Forwarded-For only when the connection\n";
    t += "        # comes from a trusted proxy, walking from the right past trusted hops.\n";
    for (const std::string& proxy : settings.trustedProxies) t += "        set_real_ip_from " + proxy + ";\n";
    t += "        real_ip_header X-Forwarded-For;\n";
    t += "        real_ip_recursive on;\n";
    t += "        limit_conn per_client " + perClient + ";\n";
    t += "\n        include " + Quoted(d.policyFile) + ";\n";
    t += "\n        # For every proxied location without proxy_set_header of its own.\n";
    t += "        proxy_http_version 1.1;\n";
    t += ForwardedHeaders("        ");
    t += "        proxy_hide_header Content-Security-Policy;\n";
    t += "        proxy_hide_header X-Frame-Options;\n";
    t += "        proxy_hide_header Cache-Control;\n";
    t += "\n        client_max_body_size 64k;\n";
    t += "        # A body of up to 64k, the only kind passed on without asking first, is\n";
    t += "        # held in memory, never written to the temporary folder.\n";
    t += "        client_body_buffer_size 64k;\n";
    t += "        root " + Quoted(d.wwwDir) + ";\n";
    t += "        location / { }\n";
    t += "        location = /login { proxy_pass http://apihost; }\n";
    t += "        location = /logout { proxy_pass http://apihost; }\n";
    t += "        location = /session { proxy_pass http://apihost; }\n";
    for (const auto& session : kSessionLocations) {
        t += std::string("        location ") + session.location + " {\n";
        if (*session.bodyLimit != '\0')
            t += std::string("            client_max_body_size ") + session.bodyLimit + ";\n";
        // The 401 of the question in the named location is an error page of
        // its own after this one.
        t += "            recursive_error_pages on;\n";
        t += std::string("            error_page 418 = ") + session.askFirst + ";\n";
        t += "            if ($session_first) { return 418; }\n";
        // Its own error_page hides the server's, so it names this one too.
        t += UpstreamShortPage("            ");
        t += "            proxy_pass http://apihost;\n";
        t += "        }\n";
    }
    for (const auto& askFirst : kAskFirstLocations) {
        t += std::string("        location ") + askFirst.name + " {\n";
        if (*askFirst.bodyLimit != '\0')
            t += std::string("            client_max_body_size ") + askFirst.bodyLimit + ";\n";
        t += "            auth_request /-/session-live;\n";
        t += "            auth_request_set $session_refusal $upstream_http_x_session_refusal;\n";
        t += "            auth_request_set $session_cookie $upstream_http_set_cookie;\n";
        t += "            proxy_pass http://apihost;\n";
        t += "        }\n";
    }
    t += "\n        # 204 for a live session, 401 otherwise; asked once per request.\n";
    t += "        location = /-/session-live {\n";
    t += "            internal;\n";
    t += SessionQuestion("            ");
    t += "            proxy_pass http://apihost/session/live;\n";
    t += "        }\n";
    t += "        # nginx's own 500 (a session question that found no upstream connection), 502\n";
    t += "        # and 504 say the web-API server could not take the request now: 503, which a\n";
    t += "        # client may retry, as the server's own answer past its connection cap.\n";
    t += UpstreamShortPage("        ");
    t += "        location @upstream_short {\n";
    t += "            default_type application/json;\n";
    t += std::string("            return 503 '") + kUpstreamShortBody + "\\n';\n";
    t += "        }\n";
    t += "        # A request without a live session gets the web-API server's own 401: its JSON\n";
    t += "        # body, which the question's answer carries in a header, and the cookie\n";
    t += "        # cleared when one was sent. A return discards the body unread.\n";
    t += "        error_page 401 @session_refused;\n";
    t += "        location @session_refused {\n";
    t += "            default_type application/json;\n";
    t += "            return 401 \"$session_refusal_body\\n\";\n";
    t += "        }\n";
    t += "    }\n";

    t += "\n    # Local only: tells the host which config the workers serve with.\n";
    t += "    server {\n";
    t += "        listen " + Quoted("unix:" + d.controlSocket) + ";\n";
    t += "        location = /-/generation { return 200 \"" + generation + "\"; }\n";
    t += "        location / { return 404; }\n";
    t += "    }\n";
    t += "}\n";
    return t;
}

}  // namespace

bool HttpdSettings::operator==(const HttpdSettings& other) const {
    return trustedProxies == other.trustedProxies && frameBlocking == other.frameBlocking &&
           frameSources == other.frameSources && cspHeader == other.cspHeader;
}

int WorkerConnectionsFor(std::size_t descriptorLimit, std::size_t upstreamCap, int workerProcesses) {
    constexpr std::size_t kFileMargin = 256;  // as worker_rlimit_nofile's
    const std::size_t workers = workerProcesses < 1 ? 1 : static_cast<std::size_t>(workerProcesses);
    std::size_t slots = kMostWorkerConnections;
    if (descriptorLimit != SIZE_MAX)
        slots = descriptorLimit > kFileMargin ? (descriptorLimit - kFileMargin) / 2 : 0;
    const std::size_t relayed = upstreamCap / workers;
    const std::size_t relayedSlots =
        relayed > kIdleUpstreamConnections ? 2 * (relayed - kIdleUpstreamConnections) : 0;
    if (relayedSlots < slots) slots = relayedSlots;
    if (slots < kFewestWorkerConnections) return kFewestWorkerConnections;
    if (slots > kMostWorkerConnections) return kMostWorkerConnections;
    return static_cast<int>(slots);
}

bool IsPlainNginxWord(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char byte : text) {
        if (byte <= 0x20 || byte >= 0x7f) return false;
        if (std::strchr(";'\"{}$#\\", byte) != nullptr) return false;
    }
    return true;
}

std::string PrintableText(const std::string& text) {
    std::string out;
    for (unsigned char byte : text) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            tav_support::AppendHexEscape("\\x", byte, out);
        }
    }
    return out;
}

tav_support::StatusOr<RenderedConfig> RenderNginxConfig(const HttpdSettings& settings,
                                                        const NginxDeployment& deployment) {
    const tav_support::Status deployable = CheckDeployment(deployment);
    if (!deployable.ok()) return deployable;
    const tav_support::Status proxies = CheckProxies(settings.trustedProxies);
    if (!proxies.ok()) return proxies;
    // Sources are written only where a policy carries them; a refused one
    // refuses the config only then.
    std::string frameSources;
    if (settings.cspHeader && settings.frameBlocking) {
        tav_support::StatusOr<std::string> checked = CheckedFrameSources(settings.frameSources);
        if (!checked.ok()) return checked.status();
        frameSources = std::move(checked).value();
    }
    const FramePolicy policy = FramePolicyFor(settings, frameSources);
    if (policy.csp.size() > kMaxPolicyBytes) {
        return tav_support::Status::Error("the whitelist's " + std::to_string(settings.frameSources.size()) +
                                          " sources make a Content-Security-Policy of " +
                                          std::to_string(policy.csp.size()) + " bytes, more than the " +
                                          std::to_string(kMaxPolicyBytes) +
                                          " that every common client takes in one header");
    }
    const std::vector<std::string> parts = PolicyParts(policy.csp);
    return RenderedConfig{MainText(settings, deployment, PolicyPartMaps(parts)),
                          PolicyText(policy, parts, deployment.strictTransportSecurity)};
}

}  // namespace httpd
