// Gathers the renderer's settings from the stores under a root:
//   etc/system.conf               "check_frame_options", "csp_header_option"
//   etc/csp/IframeWhitelist.json  the whitelist rule's "frame-ancestors" sources
//   etc/httpd/trusted_proxies.json
// It reads and shapes; whether each value may go into nginx's config is the
// renderer's check.
#pragma once

#include <optional>
#include <string>

#include "server/nginx/render/nginx_config.h"

namespace httpd {

struct StoredSettingsResult {
    std::optional<HttpdSettings> settings;
    std::string error;  // why none could be read
};

// A missing file reads as nothing stored. A file that cannot be read, or
// whose content is not the shape its writer leaves (a hand edit gone wrong),
// is an error: which proxies or sites were meant cannot be told, and the
// caller keeps the config it has.
StoredSettingsResult ReadStoredSettings(const std::string& root);

}  // namespace httpd
