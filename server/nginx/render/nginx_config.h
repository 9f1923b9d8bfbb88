// Renders nginx's config from the stored settings: pure code, settings and
// deployment values in, config text out. Every stored value written into the
// text must pass the project's own validator and hold nothing that nginx
// reads specially; one refused value refuses the whole config, so a
// hand-edited store can never add a directive or a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/net/listen_address.h"
#include "support/status.h"

namespace httpd {

// The stored settings that shape the config.
struct HttpdSettings {
    std::vector<std::string> trustedProxies;  // CIDR texts of etc/httpd/trusted_proxies.json
    bool frameBlocking = false;               // system.conf "check_frame_options"
    std::vector<std::string> frameSources;    // the "frame-ancestors" sources of the whitelist rule
    bool cspHeader = true;                    // system.conf "csp_header_option"

    bool operator==(const HttpdSettings& other) const;
    bool operator!=(const HttpdSettings& other) const { return !(*this == other); }
};

// Where and how nginx runs: values of this deployment, not of the stores.
// Paths are absolute; they are written quoted, so blanks are fine in them.
struct NginxDeployment {
    explicit NginxDeployment(tav_net::ListenAddress address) : listen(std::move(address)) {}

    tav_net::ListenAddress listen;
    std::string pidFile;
    std::string tempDir;  // the five *_temp_path folders go below it
    std::string certFile;
    std::string keyFile;
    std::string upstreamSocket;  // the web-API server's Unix socket
    std::string controlSocket;   // the local listener of the generation marker
    std::string wwwDir;          // the admin page, served at "/"
    std::string policyFile;      // the included frame and content policy snippet
    std::string workerUser;      // empty: no "user" line, workers run as nginx's starter
    std::string workerGroup;
    int workerProcesses = 2;
    int workerShutdownSeconds = 30;
    std::uint64_t generation = 1;  // answered at /-/generation on the control socket

    // The names a Host may give the interface (tav_net::HostNames::Names());
    // a request naming another gets 421 from a default server.
    std::vector<std::string> serverNames;
    // Strict-Transport-Security on every answer: only for a certificate a
    // browser can trust, never for the self-signed one serve made.
    bool strictTransportSecurity = false;

    // What one client may hold. A worker's slots count its upstream
    // connections too (one per proxied request), so the descriptor limit is
    // twice the slots and a margin for files.
    int workerConnections = 4096;
    int connectionsPerClient = 64;  // requests in flight from one client address
    // A request header must arrive whole within headerTimeoutSeconds. nginx
    // 1.22 cuts an HTTP/2 header block begun and not finished only after the
    // keep-alive timeout and the header timeout together (measured), so both
    // are short: an HTTP/2 header is cut within their sum.
    int headerTimeoutSeconds = 5;
    int keepaliveSeconds = 5;  // an idle connection is closed after it
};

// The two files of one config: the main file includes the policy snippet.
struct RenderedConfig {
    std::string mainText;
    std::string policyText;
};

// The longest Content-Security-Policy value a config may send: a header line
// past 64 KiB is refused by Python's http.client (curl takes 100 KiB, Chromium
// 256 KiB for all headers together). About 1,800 whitelist sites of the form
// https://app123.example-company.com fit; a longer list refuses the config.
constexpr size_t kMaxPolicyBytes = 64000;

// A config, or why none was rendered.
tav_support::StatusOr<RenderedConfig> RenderNginxConfig(const HttpdSettings& settings,
                                                        const NginxDeployment& deployment);

// True when text can stand unquoted as one nginx word that nothing expands:
// printable ASCII without blanks, quotes, ';', '{', '}', '$', '#' or '\'.
bool IsPlainNginxWord(const std::string& text);

// The connection slots of each of workerProcesses nginx workers in front of
// a web-API server that takes upstreamCap connections on its socket at once,
// for a descriptor limit of descriptorLimit (SIZE_MAX: none). A slot holds
// a client or an upstream connection, and a proxied request takes one of
// each: the workers together relay no more requests at once than the
// upstream takes (less the idle connections each keeps open), and a worker's
// descriptor limit (twice the slots and a margin) stays within the one the
// process may have. At least kFewestWorkerConnections, where a small limit
// leaves fewer: a front that drops new clients unanswered is worse than one
// whose upstream answers some of them 503.
constexpr int kFewestWorkerConnections = 1024;
constexpr int kMostWorkerConnections = 65536;
constexpr int kIdleUpstreamConnections = 64;  // upstream "keepalive", per worker
int WorkerConnectionsFor(std::size_t descriptorLimit, std::size_t upstreamCap, int workerProcesses);

// text with every byte outside printable ASCII as \xHH, for messages that
// name a refused value without carrying it raw into a log line.
std::string PrintableText(const std::string& text);

}  // namespace httpd
