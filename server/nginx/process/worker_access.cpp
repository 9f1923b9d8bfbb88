/*
 * Finds the account nginx's workers run as, gives files and folders its group and a mode, and
 * tests by trial whether that account reaches given paths. The optional account carries the choice
 * between the two setups: it is filled when the effective user is root and empty otherwise, and an
 * empty one makes the sharing calls set the mode alone. ShareSocketWithNginx chains the lookup,
 * the choice of mode and the sharing for one socket.
 */
#include "server/nginx/process/worker_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "server/nginx/httpd_paths.h"
#include "support/files/file_io.h"
#include "support/files/held_path.h"

namespace httpd {
namespace {

const char kWorkerUser[] = "nimb-www";

tav_support::Status Failure(const char* what, const std::string& path) {
    // Saved first, since building the message may allocate and change errno.
    const int code = errno;
    return tav_support::Status::FromErrno(std::string(what) + " " + path, code);
}

}  // namespace

tav_support::StatusOr<WorkerAccount> WorkerAccountNamed(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return tav_support::Status::Error(
            "there is no user " + user + " for nginx's workers (run as root, nginx's workers run as " +
            "that account of their own, never as root): make it with \"adduser --system --group " +
            "--no-create-home --home /nonexistent --shell /usr/sbin/nologin " + user +
            "\" (./run.sh does when run as root)");
    }
    WorkerAccount account;
    account.user = found->pw_name;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    group groupEntry{};
    group* groupFound = nullptr;
    // This lookup overwrites buffer, which holds the strings found points to. The user name is
    // already copied into account and the gid is read from there, so nothing needs found any more.
    if (::getgrgid_r(account.gid, &groupEntry, buffer.data(), buffer.size(), &groupFound) != 0 ||
        groupFound == nullptr) {
        return tav_support::Status::Error("the group of user " + user + " does not exist");
    }
    account.group = groupFound->gr_name;
    return account;
}

tav_support::StatusOr<std::optional<WorkerAccount>> WorkerAccountForThisProcess() {
    // An empty optional is a success, distinct from the failure below when root finds no account.
    if (::geteuid() != 0) return std::optional<WorkerAccount>();
    tav_support::StatusOr<WorkerAccount> account = WorkerAccountNamed(kWorkerUser);
    if (!account.ok()) return account.status();
    return std::optional<WorkerAccount>(std::move(account).value());
}

tav_support::Status ShareWithWorkers(const std::string& path, mode_t mode,
                                     const std::optional<WorkerAccount>& account) {
    // The uid of -1 keeps the owner. The group changes before the mode, so the group bits of mode
    // are not granted to the former group in between.
    if (account && ::lchown(path.c_str(), static_cast<uid_t>(-1), account->gid) != 0) {
        return Failure("cannot change the group of", path);
    }
    if (::chmod(path.c_str(), mode) != 0) return Failure("cannot set the mode of", path);
    return tav_support::Status::Ok();
}

tav_support::Status ShareOpenedWithWorkers(int fd, const std::string& shown, mode_t mode,
                                           const std::optional<WorkerAccount>& account) {
    if (account && ::fchown(fd, static_cast<uid_t>(-1), account->gid) != 0)
        return Failure("cannot change the group of", shown);
    if (::fchmod(fd, mode) != 0) return Failure("cannot set the mode of", shown);
    return tav_support::Status::Ok();
}

tav_support::Status MakeSharedFolder(const tav_support::RootedPath& folder, mode_t mode,
                                     const std::optional<WorkerAccount>& account) {
    const tav_support::SharedWrite sharedWrite =
        ::geteuid() == 0 ? tav_support::SharedWrite::Refuse : tav_support::SharedWrite::Allow;
    const tav_support::StatusOr<tav_support::UniqueFd> opened =
        tav_support::OpenOwnFolder(folder, sharedWrite);
    if (!opened.ok()) return opened.status();
    // Working on the descriptor keeps the change on the folder that was opened, even if its name
    // comes to point elsewhere meanwhile.
    return ShareOpenedWithWorkers(opened->Get(), folder.Display(), mode, account);
}

tav_support::Status LetWorkersPass(const std::string& folder, const WorkerAccount& account) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return Failure("cannot read the mode of", folder);
    if ((info.st_mode & S_IXOTH) != 0) return tav_support::Status::Ok();
    if (info.st_gid != account.gid && ::chown(folder.c_str(), static_cast<uid_t>(-1), account.gid) != 0) {
        return Failure("cannot change the group of", folder);
    }
    // Adds the one bit to the mode read above, with 07777 dropping the file type: 0700 becomes
    // 0710, while 0750 already has the bit and stays.
    if ((info.st_mode & S_IXGRP) == 0 && ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IXGRP) != 0) {
        return Failure("cannot set the mode of", folder);
    }
    return tav_support::Status::Ok();
}

tav_support::Status FirstUnreachable(const WorkerAccount& account,
                                     const std::vector<std::pair<std::string, int>>& paths) {
    const pid_t pid = ::fork();
    if (pid < 0) return Failure("fork", "failed");
    if (pid == 0) {
        // Raw system calls: after fork only this thread exists, and these
        // change just this process's ids.
        const gid_t groups[] = {account.gid};
        // The order matters: once the uid is given up, the process may no longer change its
        // groups. Replacing the supplementary groups keeps inherited ones from letting a path
        // pass, and the real ids must change too because access() tests with those.
        if (::syscall(SYS_setgroups, 1, groups) != 0 ||
            ::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0 ||
            ::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0) {
            ::_exit(255);
        }
        // The exit status carries the result: 0 when all tried paths pass, else the index plus
        // one, so a failure at paths[2] exits with 3 and the parent names paths[3 - 1]. The bound
        // of 250 keeps these codes within the eight bits of an exit status and apart from 255.
        for (size_t i = 0; i < paths.size() && i < 250; ++i) {
            if (::access(paths[i].first.c_str(), paths[i].second) != 0) ::_exit(static_cast<int>(i + 1));
        }
        ::_exit(0);
    }
    int status = 0;
    // A signal may interrupt the wait; trying again still collects the child and its status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Failure("waitpid", "failed");
    }
    // A child ended by a signal has no exit code to read.
    if (!WIFEXITED(status))
        return tav_support::Status::Error("the access check as " + account.user + " did not finish");
    const int code = WEXITSTATUS(status);
    if (code == 0) return tav_support::Status::Ok();
    if (code == 255)
        return tav_support::Status::Error("cannot take the ids of " + account.user + " for the access check");
    return tav_support::Status::Error("nginx's workers (user " + account.user + ") cannot reach " +
                                      paths[static_cast<size_t>(code - 1)].first +
                                      ": a folder on its way denies them");
}

mode_t ModeForWorkers(mode_t mode, const std::optional<WorkerAccount>& account) {
    return account ? mode : (mode & ~static_cast<mode_t>(S_IRWXG));
}

tav_support::Status ShareSocketWithNginx(const std::string& socketPath) {
    const tav_support::StatusOr<std::optional<WorkerAccount>> account = WorkerAccountForThisProcess();
    if (!account.ok()) return account.status();
    return ShareWithWorkers(socketPath, ModeForWorkers(0660, *account), *account);
}

}  // namespace httpd
