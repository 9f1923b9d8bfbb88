// Passwords and failed logins: yescrypt hashes made and checked through
// libcrypt, refusal of every stored text that is not a sound yescrypt hash,
// the admin account's one answer for a wrong user and a wrong password, the
// first random password, the password file's mode, and the failed-login
// limit per address against a clock moved by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/accounts/password_hash.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;
using web_test::ManualClock;
using web_test::MemoryPasswordStore;

TEST(PasswordHash, IsAYescryptHashThatMatchesOnlyItsPassword) {
    const std::string hash = HashPassword("correct horse");
    EXPECT_EQ(hash.compare(0, 3, "$y$"), 0) << hash;
    EXPECT_TRUE(IsUsableHash(hash));
    EXPECT_TRUE(PasswordMatches("correct horse", hash));
    EXPECT_FALSE(PasswordMatches("correct horsE", hash));
    EXPECT_FALSE(PasswordMatches("", hash));
    EXPECT_NE(HashPassword("correct horse"), hash) << "each hash has its own salt";
}

TEST(PasswordHash, RefusesEveryStoredTextThatIsNotASoundYescryptHash) {
    const std::string good = HashPassword("pw");
    const std::string des = "abJnggxhB/yWI";  // crypt("pw", "ab"), legacy DES
    const std::string sha512 = "$6$saltsalt$" + std::string(86, 'a');
    for (const std::string& bad : {std::string(), des, sha512, std::string("$y$garbage"), std::string("*0"),
                                   good.substr(0, good.size() - 1) + "!", std::string("$y$j9T$"),
                                   std::string("$7$") + good.substr(3)}) {
        EXPECT_FALSE(IsUsableHash(bad)) << bad;
        EXPECT_FALSE(PasswordMatches("pw", bad)) << bad;
    }
}

TEST(AdminAccount, AcceptsOnlyAdminWithItsPasswordAndAnswersWrongUserAndPasswordAlike) {
    MemoryPasswordStore store;
    AdminAccount account(store);
    ASSERT_TRUE(account.SetPassword("s3cret"));
    EXPECT_TRUE(account.Verify("admin", "s3cret"));
    EXPECT_FALSE(account.Verify("admin", "s3cret "));
    EXPECT_FALSE(account.Verify("Admin", "s3cret"));
    EXPECT_FALSE(account.Verify("root", "s3cret"));
    EXPECT_FALSE(account.Verify("", ""));
    // A new password acts from the next check on.
    ASSERT_TRUE(account.SetPassword("other"));
    EXPECT_FALSE(account.Verify("admin", "s3cret"));
    EXPECT_TRUE(account.Verify("admin", "other"));
}

TEST(AdminAccount, RefusesEveryLoginWhileTheStoreHoldsNoUsableHash) {
    MemoryPasswordStore store;
    AdminAccount account(store);
    EXPECT_FALSE(account.Verify("admin", "")) << "no password set";
    store.stored = true;
    store.text = "abJnggxhB/yWI";
    EXPECT_FALSE(account.Verify("admin", "pw")) << "legacy DES hash";
    store.failReads = true;
    EXPECT_FALSE(account.Verify("admin", "pw"));
}

TEST(AdminAccount, MakesARandomFirstPasswordOnlyWhenNoneIsStored) {
    MemoryPasswordStore store;
    AdminAccount account(store);
    std::string first;
    ASSERT_EQ(account.EnsurePassword(first), AdminAccount::FirstStart::Created);
    EXPECT_EQ(first.size(), 24u);
    EXPECT_TRUE(account.Verify("admin", first));

    std::string again;
    EXPECT_EQ(account.EnsurePassword(again), AdminAccount::FirstStart::AlreadySet);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(store.writes, 1);

    store.text = "$y$garbage";
    EXPECT_EQ(account.EnsurePassword(again), AdminAccount::FirstStart::Unusable);
    EXPECT_EQ(store.text, "$y$garbage") << "an unusable hash is left for the operator to look at";
    store.failReads = true;
    EXPECT_EQ(account.EnsurePassword(again), AdminAccount::FirstStart::Failed);
}

TEST(PasswordFile, IsWrittenWithModeOwnerOnlyAndReadBack) {
    test_support::TempRoot root;
    PasswordFile file({root.Path(), kAdminPasswordFile});
    std::string hash;
    EXPECT_EQ(file.Read(hash), PasswordStore::Result::Missing);
    const std::string made = HashPassword("pw");
    ASSERT_TRUE(file.Write(made));
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kAdminPasswordFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(root.Read(kAdminPasswordFile), made + "\n");
    ASSERT_EQ(file.Read(hash), PasswordStore::Result::Ok);
    EXPECT_EQ(hash, made);
    EXPECT_EQ(root.Entries("etc"), std::vector<std::string>{"admin.passwd"}) << "no temporary file left";
}

TEST(LoginThrottle, RefusesAnAddressAfterFiveFailuresUntilTheFiveMinuteWindowHasPassed) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    for (int i = 0; i < 4; ++i) {
        throttle.RecordFailure("10.0.0.1");
        clock.Advance(10);
    }
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << "four failures still allow a fifth try";
    throttle.RecordFailure("10.0.0.1");  // the fifth, 40 s after the first
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 300 - 40);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.2"), 0) << "another address is not refused";
    clock.Advance(259);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 1);
    clock.Advance(1);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << "the first failure has left the window";
    throttle.RecordFailure("10.0.0.1");
    EXPECT_GT(throttle.RetryAfter("10.0.0.1"), 0) << "four failures in the window plus this one";
}

TEST(LoginThrottle, FailuresTooFarApartToHaveFiveInOneWindowNeverBlock) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    // 76 s apart: any 300 s hold at most four.
    for (int i = 0; i < 20; ++i) {
        throttle.RecordFailure("10.0.0.1");
        EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << i;
        clock.Advance(76);
    }
}

}  // namespace
