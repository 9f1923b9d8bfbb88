// Acting as the root's owner, on a fake of the system calls: which roots
// make the process change who it is, the order of the calls (groups before
// the uid, which would forbid them after), and each refusal with its reason.
#include "server/web/root_owner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs web::BecomeRootOwner once for each row of kCases, on a fresh FakeIdentity, and checks both
// its result and the exact list of calls it made. The fake answers lookups from its maps without
// logging them, and logs the calls that would change the process or test its rights. A row that
// must change nothing therefore expects an empty list.
class FakeIdentity final : public web::ProcessIdentity {
public:
    uid_t EffectiveUid() const override { return euid; }
    // Returns 0 or an errno value and sets owner only on success. "/srv/missing" is not in the
    // map, so it gets ENOENT, which the cases expect to count as success with no change.
    int OwnerOf(const std::string& path, uid_t& owner) const override {
        const auto found = owners.find(path);
        if (found == owners.end()) return ENOENT;
        owner = found->second;
        return 0;
    }
    std::optional<web::Account> AccountOf(uid_t uid) const override {
        const auto found = accounts.find(uid);
        if (found == accounts.end()) return std::nullopt;
        return found->second;
    }
    // Logged before the result is returned, so a failing call still appears in calls. The EPERM
    // row relies on this to show that nothing follows it.
    int JoinGroupsOf(const web::Account& account) override {
        calls.push_back("initgroups " + account.name + " " + std::to_string(account.gid));
        return groupsError;
    }
    int SetGroupIds(gid_t gid) override {
        calls.push_back("setresgid " + std::to_string(gid));
        return 0;
    }
    int SetUserIds(uid_t uid) override {
        calls.push_back("setresuid " + std::to_string(uid));
        return 0;
    }
    bool CanRegainRoot() override {
        calls.push_back("regain root");
        return regains;
    }

    uid_t euid = 0;
    // One owner for each path through the code: root itself, an account that exists, and uid 4242,
    // which has no entry in accounts.
    std::map<std::string, uid_t> owners{
        {"/srv/root-owned", 0}, {"/var/lib/nimb", 120}, {"/srv/orphan", 4242}};
    // The uid 120 and the gid 130 differ so that mixing them up would show in the logged calls.
    std::map<uid_t, web::Account> accounts{{120, {"nimb", 120, 130}}};
    int groupsError = 0;
    bool regains = false;
    std::vector<std::string> calls;
};

// The check for regained rights comes last, since it means something only once the ids have been
// given up.
const std::vector<std::string> kSwitch = {"initgroups nimb 130", "setresgid 130", "setresuid 120",
                                          "regain root"};

// A row uses either said or reason: reason is read only when said is nullptr.
struct OwnerCase {
    const char* name;
    uid_t euid;
    const char* root;
    int groupsError;
    bool regains;
    const char* said;    // the line on success, "" for none, nullptr for a refusal
    const char* reason;  // part of the refusal
    std::vector<std::string> calls;
};

const OwnerCase kCases[] = {
    {"not root: nothing changes", 1000, "/var/lib/nimb", 0, false, "", nullptr, {}},
    {"a root owned by root stays root's", 0, "/srv/root-owned", 0, false, "", nullptr, {}},
    {"a root not made yet stays root's", 0, "/srv/missing", 0, false, "", nullptr, {}},
    {"a root another account owns: its groups, then its gid, its uid, for good", 0, "/var/lib/nimb", 0, false,
     "running as nimb, the owner of /var/lib/nimb", nullptr, kSwitch},
    {"an owner without an account is refused before any change",
     0,
     "/srv/orphan",
     0,
     false,
     nullptr,
     "the root /srv/orphan is owned by uid 4242, which has no account",
     {}},
    {"groups that cannot be taken stop before the ids",
     0,
     "/var/lib/nimb",
     EPERM,
     false,
     nullptr,
     "cannot act as nimb, the owner of /var/lib/nimb: cannot take its groups: Operation not permitted",
     {"initgroups nimb 130"}},
    {"root's rights that come back are refused", 0, "/var/lib/nimb", 0, true, nullptr,
     "root's rights could be taken back", kSwitch},
};

TEST(BecomeRootOwner, ActsAsTheOwnerOfTheRootOrSaysWhyNot) {
    for (const OwnerCase& c : kCases) {
        FakeIdentity identity;
        identity.euid = c.euid;
        identity.groupsError = c.groupsError;
        identity.regains = c.regains;
        const tav_support::StatusOr<std::optional<std::string>> became =
            web::BecomeRootOwner(c.root, identity);
        // Compared before the result is looked at, so the calls are checked for refusals too.
        EXPECT_EQ(identity.calls, c.calls) << c.name;
        if (c.said == nullptr) {
            // Stops the whole test, later rows included, because the message below exists only for
            // a refusal.
            ASSERT_FALSE(became.ok()) << c.name;
            EXPECT_NE(became.status().message().find(c.reason), std::string::npos)
                << c.name << ": " << became.status().message();
        } else {
            ASSERT_TRUE(became.ok()) << c.name << ": " << became.status().message();
            // A success without a line is an empty optional, which value_or turns into the "" of
            // the table.
            EXPECT_EQ(became->value_or(""), c.said) << c.name;
        }
    }
}

}  // namespace
