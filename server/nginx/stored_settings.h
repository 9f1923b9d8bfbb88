// Gathers the renderer's settings from the stores under a root:
//   etc/system.conf               "check_frame_options", "csp_header_option"
//   etc/csp/IframeWhitelist.json  the whitelist rule's "frame-ancestors" sources
//   etc/httpd/trusted_proxies.json
// It reads each file through the same code as the store that writes it
// (the settings format, the rule text, the proxy list text), and shapes;
// whether each value may go into nginx's config is the renderer's check.
//
// Example:
//   tav_support::StatusOr<HttpdSettings> stored = ReadStoredSettings(root);
//   if (!stored.ok()) KeepRunningConfig(stored.status().message());
//   else Render(*stored);
#pragma once

#include <string>

#include "server/nginx/render/nginx_config.h"
#include "support/status.h"

namespace httpd {

// A missing file reads as nothing stored. A file that cannot be read, or
// whose content is not the shape its writer leaves (a hand edit gone wrong,
// or a text that is not RFC 8259 JSON), is an error that names the file:
// which proxies or sites were meant cannot be told, and the caller keeps the
// config it has.
tav_support::StatusOr<HttpdSettings> ReadStoredSettings(const std::string& root);

}  // namespace httpd
