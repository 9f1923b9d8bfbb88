// apihost run as root on a root folder that another account owns acts as
// that account, for good, before it reads or writes anything there: what it
// writes then belongs to the account the service runs as, and the stores
// are opened with no more rights than their owner has. A root owned by root
// (or missing) leaves the process as it is; an owner uid without an
// account is refused, since its groups cannot be known.
//
//   web::SystemProcessIdentity identity;
//   auto became = web::BecomeRootOwner("/var/lib/nimb", identity);
//   // ok with "running as nimb, the owner of /var/lib/nimb", or ok with
//   // nothing to say, or a failure that says why
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/status.h"

namespace web {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The system calls that read and change who this process is; a test stands
// in for them. The int results are 0 or an errno value.
class ProcessIdentity {
public:
    virtual ~ProcessIdentity() = default;
    virtual uid_t EffectiveUid() const = 0;
    // The owner of what path names, following a symlink.
    virtual int OwnerOf(const std::string& path, uid_t& owner) const = 0;
    virtual std::optional<Account> AccountOf(uid_t uid) const = 0;
    // The account's supplementary groups (initgroups), its primary group
    // among them.
    virtual int JoinGroupsOf(const Account& account) = 0;
    // Real, effective and saved ids at once (setresgid, setresuid).
    virtual int SetGroupIds(gid_t gid) = 0;
    virtual int SetUserIds(uid_t uid) = 0;
    // Whether root's uid can be taken back: after a switch for good, never.
    virtual bool CanRegainRoot() = 0;
};

class SystemProcessIdentity final : public ProcessIdentity {
public:
    uid_t EffectiveUid() const override;
    int OwnerOf(const std::string& path, uid_t& owner) const override;
    std::optional<Account> AccountOf(uid_t uid) const override;
    int JoinGroupsOf(const Account& account) override;
    int SetGroupIds(gid_t gid) override;
    int SetUserIds(uid_t uid) override;
    bool CanRegainRoot() override;
};

// Becomes the owner of root when this process runs as root and another uid
// owns it: the line to say ("running as NAME, the owner of ROOT"), nothing
// when there was nothing to do, or a failure naming the uid or the call
// that failed and why (the process must then end).
tav_support::StatusOr<std::optional<std::string>> BecomeRootOwner(const std::string& root,
                                                                  ProcessIdentity& identity);

}  // namespace web
