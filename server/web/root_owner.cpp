/*
 * Trades root's rights for those of the account that owns the root folder. BecomeRootOwner asks
 * who runs and who owns, looks up the account, then changes groups, group id and user id in that
 * order, and last tries to undo it. It reaches the system only through ProcessIdentity, whose
 * system version turns each failed call into its errno value.
 */
#include "server/web/root_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace web {

uid_t SystemProcessIdentity::EffectiveUid() const { return ::geteuid(); }

int SystemProcessIdentity::OwnerOf(const std::string& path, uid_t& owner) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    owner = info.st_uid;
    return 0;
}

std::optional<Account> SystemProcessIdentity::AccountOf(uid_t uid) const {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid is reported as success with found left null, so both are tested. The entry's
    // strings lie in buffer, and Account copies the name before buffer goes.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

int SystemProcessIdentity::JoinGroupsOf(const Account& account) {
    return ::initgroups(account.name.c_str(), account.gid) == 0 ? 0 : errno;
}

int SystemProcessIdentity::SetGroupIds(gid_t gid) { return ::setresgid(gid, gid, gid) == 0 ? 0 : errno; }

int SystemProcessIdentity::SetUserIds(uid_t uid) { return ::setresuid(uid, uid, uid) == 0 ? 0 : errno; }

// The test is a real attempt: if either call succeeds, the process holds root's id again, so the
// caller must not go on.
bool SystemProcessIdentity::CanRegainRoot() { return ::setuid(0) == 0 || ::setgid(0) == 0; }

tav_support::StatusOr<std::optional<std::string>> BecomeRootOwner(const std::string& root,
                                                                  ProcessIdentity& identity) {
    using tav_support::Status;
    // Without root there are no ids to switch; the empty optional means success with nothing to
    // say.
    if (identity.EffectiveUid() != 0) return std::optional<std::string>();
    uid_t owner = 0;
    // A root that is not there yet (or not a folder) is the commands' to
    // make or refuse, as root: there is no owner to act as.
    if (identity.OwnerOf(root, owner) != 0 || owner == 0) return std::optional<std::string>();
    const std::string whose = "the root " + root + " is owned by uid " + std::to_string(owner);
    const std::optional<Account> account = identity.AccountOf(owner);
    if (!account) {
        return Status::Error(whose +
                             ", which has no account (no passwd entry), so apihost run as root cannot act "
                             "as it: give the folder to an account (chown), or run apihost as that uid");
    }
    const std::string as = "cannot act as " + account->name + ", the owner of " + root;
    // Groups go first and the user id last, because changing groups takes the rights that giving
    // up uid 0 removes. A failure after the first step leaves the process partly switched.
    if (const int failed = identity.JoinGroupsOf(*account))
        return Status::FromErrno(as + ": cannot take its groups", failed);
    if (const int failed = identity.SetGroupIds(account->gid))
        return Status::FromErrno(as + ": cannot take its group id " + std::to_string(account->gid), failed);
    if (const int failed = identity.SetUserIds(account->uid))
        return Status::FromErrno(as + ": cannot take its user id " + std::to_string(account->uid), failed);
    if (identity.CanRegainRoot()) return Status::Error(as + ": root's rights could be taken back");
    return std::optional<std::string>("running as " + account->name + ", the owner of " + root);
}

}  // namespace web
