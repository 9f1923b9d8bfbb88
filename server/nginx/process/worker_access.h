// Who nginx's workers run as, and making what they must reach reachable to
// them alone. When the host runs as root, nginx's master stays root (it
// binds the port and reads the TLS key, which stays mode 0600) and its
// workers run as Debian's www-data; every folder and file the workers need
// gets group www-data and no access for others. Otherwise nginx runs
// entirely as the host's own user and the group is left as it is.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/status.h"

namespace httpd {

struct WorkerAccount {
    std::string user;
    std::string group;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account of the workers: www-data when this process runs as root,
// nothing when nginx runs as this process's user. A failure when root finds
// no www-data account.
tav_support::StatusOr<std::optional<WorkerAccount>> WorkerAccountForThisProcess();

// Gives path the mode, and, with an account, the account's group; a failure
// says why.
tav_support::Status ShareWithWorkers(const std::string& path, mode_t mode,
                                     const std::optional<WorkerAccount>& account);

// Creates the folder (and missing parents, mode 0755 as the umask allows)
// when absent, then shares it as above.
tav_support::Status MakeSharedFolder(const std::string& path, mode_t mode,
                                     const std::optional<WorkerAccount>& account);

// Lets the workers pass through folder: nothing when others may already
// search it or its group is the account's; else its group becomes the
// account's and the group may search it. For the root folder, which the
// workers must pass to reach the sockets and temporary files below it.
tav_support::Status LetWorkersPass(const std::string& folder, const WorkerAccount& account);

// Checks, as the account (in a forked child), that each path is reachable
// with its access() mode. A failure names the first path that is not.
tav_support::Status FirstUnreachable(const WorkerAccount& account,
                                     const std::vector<std::pair<std::string, int>>& paths);

// The web-API server's socket, reachable by nginx alone: mode 0660, and
// group www-data when this process runs as root; a failure says why.
tav_support::Status ShareSocketWithNginx(const std::string& socketPath);

}  // namespace httpd
