#include "server/nginx/render/nginx_config.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "hostapi/csp_rule.h"
#include "hostapi/nimbw3.h"
#include "support/stored_names.h"
#include "support/text/hex.h"

namespace httpd {
namespace {

// The policy that allows only the interface's own origin.
const char kBasePolicy[] = "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";
const char kSelfSource[] = "'self'";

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
        {"error log", d.errorLog},
        {"access log", d.accessLog},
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

// The policy snippet: the only add_header lines of the whole config, all
// with "always" so that error answers carry them too.
std::string PolicyText(const HttpdSettings& settings, const std::string& frameSources) {
    std::string csp;
    bool frameOptions = false;
    if (settings.cspHeader) {
        csp = kBasePolicy;
        if (settings.frameBlocking) {
            csp += std::string("; frame-ancestors ") + kSelfSource + frameSources;
            // X-Frame-Options cannot name other sites; it only adds to an
            // empty list, where it says the same as frame-ancestors 'self'.
            frameOptions = frameSources.empty();
        }
    } else {
        frameOptions = settings.frameBlocking;
    }

    std::string text =
        "# The frame and content policy of every answer, rendered from the stored settings.\n"
        "# Included once at server level; no location has an add_header of its own, so\n"
        "# every answer carries these lines, error answers too.\n";
    if (!csp.empty()) text += "add_header Content-Security-Policy \"" + csp + "\" always;\n";
    if (frameOptions) text += "add_header X-Frame-Options \"SAMEORIGIN\" always;\n";
    if (csp.empty() && !frameOptions) text += "# The stored settings ask for no policy header.\n";
    return text;
}

std::string MainText(const HttpdSettings& settings, const NginxDeployment& d) {
    const std::string generation = std::to_string(d.generation);
    std::string t;
    t += "# nginx config of the web host, generation " + generation + ", rendered from the stored\n";
    t += "# settings. Do not edit: the next reload replaces it.\n";
    if (!d.workerUser.empty()) t += "user " + d.workerUser + " " + d.workerGroup + ";\n";
    t += "worker_processes " + std::to_string(d.workerProcesses) + ";\n";
    t += "worker_shutdown_timeout " + std::to_string(d.workerShutdownSeconds) + "s;\n";
    t += "pid " + Quoted(d.pidFile) + ";\n";
    t += "error_log " + Quoted(d.errorLog) + " notice;\n";
    t += "events { worker_connections 1024; }\n";
    t += "\nhttp {\n";
    t += "    access_log " + Quoted(d.accessLog) + ";\n";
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
    t += "\n    upstream apihost {\n";
    t += "        server " + Quoted("unix:" + d.upstreamSocket) + ";\n";
    t += "        keepalive 16;\n";
    t += "    }\n";

    t += "\n    server {\n";
    t += "        listen " + d.listen.ToString() + " ssl http2;\n";
    t += "        ssl_certificate " + Quoted(d.certFile) + ";\n";
    t += "        ssl_certificate_key " + Quoted(d.keyFile) + ";\n";
    t += "        ssl_protocols TLSv1.2 TLSv1.3;\n";
    t += "\n        # The client address: taken from X-Forwarded-For only when the connection\n";
    t += "        # comes from a trusted proxy, walking from the right past trusted hops.\n";
    for (const std::string& proxy : settings.trustedProxies) t += "        set_real_ip_from " + proxy + ";\n";
    t += "        real_ip_header X-Forwarded-For;\n";
    t += "        real_ip_recursive on;\n";
    t += "\n        include " + Quoted(d.policyFile) + ";\n";
    t += "\n        # Set here for every proxied location (a location with any proxy_set_header\n";
    t += "        # of its own would inherit none of these). The web-API server gets the one\n";
    t += "        # computed client address, never what the client sent, and the Host the\n";
    t += "        # browser sent, port included ($host drops it), to compare Origin with.\n";
    t += "        proxy_http_version 1.1;\n";
    t += "        proxy_set_header Connection \"\";\n";
    t += "        proxy_set_header Host $http_host;\n";
    t += "        proxy_set_header X-Forwarded-For $remote_addr;\n";
    t += "        proxy_set_header X-Forwarded-Proto $scheme;\n";
    t += "        proxy_hide_header Content-Security-Policy;\n";
    t += "        proxy_hide_header X-Frame-Options;\n";
    t += "\n        client_max_body_size 64k;\n";
    t += "        root " + Quoted(d.wwwDir) + ";\n";
    t += "        location / { }\n";
    t += "        location /api/ { client_max_body_size 64m; proxy_pass http://apihost; }\n";
    t += "        location = /login { proxy_pass http://apihost; }\n";
    t += "        location = /logout { proxy_pass http://apihost; }\n";
    t += "        location = /session { proxy_pass http://apihost; }\n";
    t += "    }\n";

    t += "\n    # Local only: tells the host which config the workers serve with.\n";
    t += "    server {\n";
    t += "        listen " + Quoted("unix:" + d.controlSocket) + ";\n";
    t += "        access_log off;\n";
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
    return RenderedConfig{MainText(settings, deployment), PolicyText(settings, frameSources)};
}

}  // namespace httpd
