// The settings of the last config nginx accepted, kept beside the config
// (run/httpd/accepted-settings.json) so that a start whose stores
// render a config nginx refuses can serve the policy nginx last served,
// rendered for this start's own deployment (names, certificate, paths).
//
//   AcceptedSettingsFile kept(paths);
//   kept.Save(settings);                        // after "nginx -t" took them
//   StatusOr<std::optional<HttpdSettings>> last = kept.Load();
#pragma once

#include <optional>
#include <string>

#include "server/nginx/httpd_paths.h"
#include "server/nginx/render/nginx_config.h"
#include "support/status.h"

namespace httpd {

class AcceptedSettingsFile {
public:
    explicit AcceptedSettingsFile(const HttpdPaths& paths);

    // Replaces the kept settings crash-safe: a crash leaves the old ones or
    // the new ones, never a mix.
    tav_support::Status Save(const HttpdSettings& settings) const;
    // The kept settings; none when nothing was kept yet. A file that is not
    // what Save writes is an error that says so.
    tav_support::StatusOr<std::optional<HttpdSettings>> Load() const;

    const std::string& Path() const { return path_; }

private:
    std::string root_;
    std::string path_;
};

// The policy a start falls back to when nothing nginx accepted is kept:
// no trusted proxy, frames from the interface's own origin only, the CSP
// header on.
HttpdSettings StrictestSettings();

}  // namespace httpd
