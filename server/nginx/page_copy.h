// The copy of the admin page that nginx serves. nginx's workers read the
// copy under the root, so the page's own folder (a checkout anywhere, maybe
// under a home folder closed to them) needs no access for them.
#pragma once

#include <optional>
#include <string>

#include "server/nginx/process/worker_access.h"
#include "support/status.h"

namespace httpd {

// Replaces destination with a copy of the folders and regular files of
// source (names starting with "." and symbolic links are left out), folders
// mode 0750 and files 0640, shared with the workers' group; a failure says
// what could not be copied or shared.
tav_support::Status CopyPage(const std::string& source, const std::string& destination,
                             const std::optional<WorkerAccount>& account);

}  // namespace httpd
