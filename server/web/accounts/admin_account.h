// The one account, "admin", and its password hash in etc/admin.passwd under
// the root (one yescrypt hash and a newline; mode 0600).
#pragma once

#include <string>
#include <utility>

#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/status.h"

namespace web {

extern const char kAdminUser[];
extern const char kAdminPasswordFile[];  // relative to the root

// Where the hash is kept; tests use one in memory.
class PasswordStore {
public:
    enum class Result { Ok, Missing, Failed };
    virtual ~PasswordStore() = default;
    // Failed: error is the errno behind it.
    virtual Result Read(std::string& hash, int& error) = 0;
    virtual bool Write(const std::string& hash) = 0;
    // Stores hash only when no hash is stored: AlreadyThere otherwise, and
    // nothing changes. Failed: error is the errno behind it.
    virtual tav_support::CreateResult Create(const std::string& hash, int& error) = 0;
};

class PasswordFile final : public PasswordStore {
public:
    explicit PasswordFile(tav_support::RootedPath path) : path_(std::move(path)) {}
    Result Read(std::string& hash, int& error) override;
    // Crash-safe, mode 0600.
    bool Write(const std::string& hash) override;
    tav_support::CreateResult Create(const std::string& hash, int& error) override;

private:
    tav_support::RootedPath path_;
};

class AdminAccount {
public:
    explicit AdminAccount(PasswordStore& store);

    // Whether username is "admin" and password matches the stored hash. The
    // hash is read at each call, so a new password acts from the next login.
    // A wrong user costs the same hash computation as a wrong password, and
    // both compare in constant time, so neither answer nor time tells them
    // apart. No usable stored hash: always false.
    bool Verify(const std::string& username, const std::string& password);

    enum class FirstStart { AlreadySet, Created, Unusable };
    // At the server's start: when no hash is stored, stores the hash of a
    // new random password and hands that password out (Created). The hash
    // is stored only if the store still holds none, so when another writer
    // stored one first, that one stands (AlreadySet) and no password is
    // handed out. A stored text that is not a usable hash is left alone
    // (Unusable): logins fail until a password is set. A failure names the
    // file and its cause.
    tav_support::StatusOr<FirstStart> EnsurePassword(std::string& newPassword);

    // Stores the hash of password; false when it cannot be stored.
    bool SetPassword(const std::string& password);

private:
    PasswordStore& store_;
    // Checked against when no usable hash is stored, so that case takes as
    // long as any other failed login.
    std::string standInHash_;
};

}  // namespace web
