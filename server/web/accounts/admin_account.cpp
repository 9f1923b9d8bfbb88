/*
 * Checks the admin's login against a stored password hash and sets that password, on a first start
 * to a random one. PasswordFile keeps the hash as a line in a file, and AdminAccount goes through
 * the PasswordStore it is given, reading it afresh for each login, so a changed password counts
 * from the next attempt.
 */
#include "server/web/accounts/admin_account.h"

#include "server/web/accounts/password_hash.h"
#include "server/web/server_log.h"
#include "server/web/sessions/random_token.h"
#include "support/files/file_io.h"

namespace web {

const char kAdminUser[] = "admin";
const char kAdminPasswordFile[] = "etc/admin.passwd";

namespace {

// 18 random bytes: 24 characters of base64url, 144 bits.
constexpr std::size_t kFirstPasswordBytes = 18;

}  // namespace

PasswordStore::Result PasswordFile::Read(std::string& hash, int& error) {
    std::string text;
    switch (tav_support::ReadWholeFile(path_, text, error)) {
        case tav_support::ReadResult::Missing:
            return Result::Missing;
        case tav_support::ReadResult::Failed:
            return Result::Failed;
        case tav_support::ReadResult::Ok:
            break;
    }
    // Takes off the one newline that Write and Create add. An empty file still gives Ok with an
    // empty hash, which is left to IsUsableHash to judge.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    hash = text;
    return Result::Ok;
}

bool PasswordFile::Write(const std::string& hash) {
    return tav_support::ReplaceFileAtomically(path_, hash + "\n", 0600);
}

tav_support::CreateResult PasswordFile::Create(const std::string& hash, int& error) {
    return tav_support::CreateFileExclusively(path_, hash + "\n", 0600, error);
}

AdminAccount::AdminAccount(PasswordStore& store) : store_(store), standInHash_(HashPassword(NewToken())) {}

bool AdminAccount::Verify(const std::string& username, const std::string& password) {
    std::string hash;
    int error = 0;
    const PasswordStore::Result read = store_.Read(hash, error);
    const bool usable = read == PasswordStore::Result::Ok && IsUsableHash(hash);
    if (!usable) {
        LogLine(read == PasswordStore::Result::Missing
                    ? "login refused: no admin password is set"
                    : "login refused: " + std::string(kAdminPasswordFile) + " holds no usable yescrypt hash");
    }
    const bool userMatches = ConstantTimeEquals(username, kAdminUser);
    const bool passwordMatches = PasswordMatches(password, usable ? hash : standInHash_);
    return usable && userMatches && passwordMatches;
}

tav_support::StatusOr<AdminAccount::FirstStart> AdminAccount::EnsurePassword(std::string& newPassword) {
    std::string hash;
    int error = 0;
    switch (store_.Read(hash, error)) {
        case PasswordStore::Result::Ok:
            // A stored hash that cannot be used is reported and left in place, not replaced by a
            // new password.
            return IsUsableHash(hash) ? FirstStart::AlreadySet : FirstStart::Unusable;
        case PasswordStore::Result::Failed:
            return tav_support::Status::FromErrno("cannot read " + std::string(kAdminPasswordFile), error);
        case PasswordStore::Result::Missing:
            break;
    }
    const std::string password = Base64Url(RandomBytes(kFirstPasswordBytes));
    switch (store_.Create(HashPassword(password), error)) {
        case tav_support::CreateResult::Created:
            // The plain password is handed out only here, since the store gets just its hash; on
            // the other paths newPassword stays as it was.
            newPassword = password;
            return FirstStart::Created;
        case tav_support::CreateResult::AlreadyThere:
            // Another writer (apihost passwd) stored a password meanwhile.
            return FirstStart::AlreadySet;
        case tav_support::CreateResult::Failed:
            break;
    }
    return tav_support::Status::FromErrno("cannot write " + std::string(kAdminPasswordFile), error);
}

bool AdminAccount::SetPassword(const std::string& password) { return store_.Write(HashPassword(password)); }

}  // namespace web
