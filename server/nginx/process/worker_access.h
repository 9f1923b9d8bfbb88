// Who nginx's workers run as, and making what they must reach reachable to
// them alone. When the host runs as root, nginx's master stays root (it
// binds the port and reads the TLS key, which stays mode 0600) and its
// workers run as the system account nimb-www, which no other service shares;
// every folder and file the workers need gets group nimb-www and no access
// for others. Otherwise nginx runs entirely as the host's own user and the
// group is left as it is.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files/root.h"
#include "support/status.h"

namespace httpd {

struct WorkerAccount {
    std::string user;
    std::string group;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account of the workers: nimb-www when this process runs as root,
// nothing when nginx runs as this process's user. A failure when root finds
// no nimb-www account says how to make it.
tav_support::StatusOr<std::optional<WorkerAccount>> WorkerAccountForThisProcess();

// The account user and its group; a failure says how to make a missing one.
tav_support::StatusOr<WorkerAccount> WorkerAccountNamed(const std::string& user);

// Gives path the mode, and, with an account, the account's group; a failure
// says why.
tav_support::Status ShareWithWorkers(const std::string& path, mode_t mode,
                                     const std::optional<WorkerAccount>& account);

// The same through fd, the open file or folder that shown names.
tav_support::Status ShareOpenedWithWorkers(int fd, const std::string& shown, mode_t mode,
                                           const std::optional<WorkerAccount>& account);

// Opens the folder below its root as tav_support::OpenOwnFolder does (made
// when missing, no symlink followed, refused when another user owns it or,
// run as root, others may write it), then gives it the mode and the
// account's group as above, through its descriptor.
tav_support::Status MakeSharedFolder(const tav_support::RootedPath& folder, mode_t mode,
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

// The mode of a socket or folder that only nginx's workers may reach besides
// this process: mode itself with an account (its group is the workers');
// without one, mode less its group's bits (0660 becomes 0600, 0710 0700),
// since nginx then runs as this process's user and that user's group may
// hold other users.
mode_t ModeForWorkers(mode_t mode, const std::optional<WorkerAccount>& account);

// The web-API server's socket, reachable by nginx alone: mode 0660 and
// group nimb-www when this process runs as root, else 0600; a failure says
// why.
tav_support::Status ShareSocketWithNginx(const std::string& socketPath);

}  // namespace httpd
