// Passwords and failed logins: yescrypt hashes made and checked through
// libcrypt, refusal of every stored text that is not a sound yescrypt hash,
// the admin account's one answer for a wrong user and a wrong password, the
// first random password, the password file's mode, and the failed-login
// limit per client (an IPv4 address, an IPv6 /64) against a clock moved by
// hand, with each attempt counted before its password is checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/known_login_clients.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/accounts/password_hash.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;
using web_test::ManualClock;
using web_test::MemoryPasswordStore;

TEST(PasswordHash, IsAYescryptHashThatMatchesOnlyItsPassword) {
    // The password is hashed once and this text is reused below, because a second hash of the same
    // password differs. Stored hashes must therefore be checked with PasswordMatches, not by
    // hashing again and comparing texts.
    const std::string hash = HashPassword("correct horse");
    EXPECT_EQ(hash.compare(0, 3, "$y$"), 0) << hash;
    EXPECT_TRUE(IsUsableHash(hash));
    EXPECT_TRUE(PasswordMatches("correct horse", hash));
    EXPECT_FALSE(PasswordMatches("correct horsE", hash));
    EXPECT_FALSE(PasswordMatches("", hash));
    EXPECT_NE(HashPassword("correct horse"), hash) << "each hash has its own salt";
}

// Both functions must refuse each text. Checking IsUsableHash alone would not show that
// PasswordMatches also says no when the password is the right one.
TEST(PasswordHash, RefusesEveryStoredTextThatIsNotASoundYescryptHash) {
    const std::string good = HashPassword("pw");
    const std::string des = "abJnggxhB/yWI";  // crypt("pw", "ab"), legacy DES
    // Has the shape of a SHA-512 crypt hash, with 86 characters after the salt, so it is refused
    // for its method and not for its length.
    const std::string sha512 = "$6$saltsalt$" + std::string(86, 'a');
    // The list runs from other methods to damaged yescrypt: the empty text, libcrypt's failure
    // token "*0", a good hash whose last character becomes "!", which is outside the hash
    // alphabet, a prefix with parameters but neither salt nor digest, and a good hash relabelled
    // with the scrypt prefix "$7$".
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
    // The trailing space counts: passwords are compared as given, without trimming. The user name
    // is likewise case-sensitive.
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
    // The fake's fields are set directly, since SetPassword would store a yescrypt hash. This text
    // is the DES hash of "pw", so the login below is refused even though the password is right.
    store.stored = true;
    store.text = "abJnggxhB/yWI";
    EXPECT_FALSE(account.Verify("admin", "pw")) << "legacy DES hash";
    // A store that cannot be read refuses the login just as one without a usable hash does; Verify
    // has no separate answer for it.
    store.failReads = true;
    EXPECT_FALSE(account.Verify("admin", "pw"));
}

TEST(AdminAccount, MakesARandomFirstPasswordOnlyWhenNoneIsStored) {
    MemoryPasswordStore store;
    AdminAccount account(store);
    std::string first;
    ASSERT_EQ(*account.EnsurePassword(first), AdminAccount::FirstStart::Created);
    EXPECT_EQ(first.size(), 24u);
    EXPECT_TRUE(account.Verify("admin", first));

    // A separate string shows that the second call hands out nothing, where reusing first would
    // hide it behind the earlier password.
    std::string again;
    EXPECT_EQ(*account.EnsurePassword(again), AdminAccount::FirstStart::AlreadySet);
    EXPECT_TRUE(again.empty());
    // Only the first EnsurePassword wrote; the second found a usable hash and left the store
    // alone.
    EXPECT_EQ(store.writes, 1);

    store.text = "$y$garbage";
    EXPECT_EQ(*account.EnsurePassword(again), AdminAccount::FirstStart::Unusable);
    EXPECT_EQ(store.text, "$y$garbage") << "an unusable hash is left for the operator to look at";
    // A failed read must come back as an error and not as "none stored", or a passing I/O fault
    // could replace the admin's password.
    store.failReads = true;
    const auto failed = account.EnsurePassword(again);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.status().message(), "cannot read etc/admin.passwd: " + std::string(std::strerror(EIO)));
}

// EnsurePassword can lose the race between finding no password and storing its own. It then
// reports AlreadySet and leaves the output empty, because the password it generated would not log
// anyone in.
TEST(AdminAccount, HandsOutNoFirstPasswordWhenAnotherWriterStoredOneFirst) {
    MemoryPasswordStore store;
    AdminAccount account(store);
    const std::string theirs = HashPassword("their password");
    store.text = theirs;
    store.storedBeforeCreate = true;
    std::string password;
    EXPECT_EQ(*account.EnsurePassword(password), AdminAccount::FirstStart::AlreadySet);
    EXPECT_TRUE(password.empty()) << "a password that is not the stored one is never shown";
    EXPECT_EQ(store.text, theirs);
    EXPECT_TRUE(account.Verify("admin", "their password"));

    // The other way storing can fail: the create itself ends in ENOSPC. The caller gets the error
    // and again no password, since nothing was stored that would match it.
    MemoryPasswordStore full;
    full.failCreates = true;
    const auto failed = AdminAccount(full).EnsurePassword(password);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.status().message(),
              "cannot write etc/admin.passwd: " + std::string(std::strerror(ENOSPC)));
    EXPECT_TRUE(password.empty());
}

TEST(PasswordFile, CreateStoresOnlyWhenNoFileIsThereAndLeavesNoTemporaryFile) {
    test_support::TempRoot root;
    PasswordFile file({root.Path(), kAdminPasswordFile});
    int error = 0;
    const std::string first = HashPassword("first");
    ASSERT_EQ(file.Create(first, error), tav_support::CreateResult::Created) << std::strerror(error);
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kAdminPasswordFile).c_str(), &info), 0);
    // The mask drops the file-type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The second hash is not written: the file still holds the first one, as the next check shows.
    EXPECT_EQ(file.Create(HashPassword("second"), error), tav_support::CreateResult::AlreadyThere);
    EXPECT_EQ(root.Read(kAdminPasswordFile), first + "\n");
    EXPECT_EQ(root.Entries("etc"), std::vector<std::string>{"admin.passwd"}) << "no temporary file left";
}

TEST(PasswordFile, IsWrittenWithModeOwnerOnlyAndReadBack) {
    test_support::TempRoot root;
    PasswordFile file({root.Path(), kAdminPasswordFile});
    std::string hash;
    int error = 0;
    // A file that is not there is reported as Missing, apart from a read error, so a first start
    // can be told from a fault.
    EXPECT_EQ(file.Read(hash, error), PasswordStore::Result::Missing);
    const std::string made = HashPassword("pw");
    ASSERT_TRUE(file.Write(made));
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kAdminPasswordFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The file holds the hash plus a newline, and Read takes the newline off again: the hash read
    // back equals the one written.
    EXPECT_EQ(root.Read(kAdminPasswordFile), made + "\n");
    ASSERT_EQ(file.Read(hash, error), PasswordStore::Result::Ok);
    EXPECT_EQ(hash, made);
    EXPECT_EQ(root.Entries("etc"), std::vector<std::string>{"admin.passwd"}) << "no temporary file left";
}

// Reserve itself counts a failure at the current time, so no further call is needed for a wrong
// password. The attempts fall at 0, 10, 20, 30 and 40 s, and the wait runs until the oldest of the
// five is 300 s old.
TEST(LoginThrottle, RefusesAnAddressAfterFiveFailuresUntilTheFiveMinuteWindowHasPassed) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(throttle.Reserve("10.0.0.1").Allowed());
        clock.Advance(10);
    }
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << "four failures still allow a fifth try";
    EXPECT_TRUE(throttle.Reserve("10.0.0.1").Allowed());  // the fifth, 40 s after the first
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 300 - 40);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.2"), 0) << "another address is not refused";
    // The clock goes from 40 to 299 s, one second before the attempt made at 0 s leaves the
    // window.
    clock.Advance(259);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 1);
    clock.Advance(1);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << "the first failure has left the window";
    // At 300 s the attempts from 10, 20, 30 and 40 s still count, so this one is the fifth and the
    // address is blocked again until 310 s.
    EXPECT_TRUE(throttle.Reserve("10.0.0.1").Allowed());
    EXPECT_GT(throttle.RetryAfter("10.0.0.1"), 0) << "four failures in the window plus this one";
}

// With attempts at 0, 76, 152 and 228 s, the next one comes at 304 s, when the first has already
// left the window. The count thus never reaches five, however long the series goes on.
TEST(LoginThrottle, FailuresTooFarApartToHaveFiveInOneWindowNeverBlock) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    // 76 s apart: any 300 s hold at most four.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(throttle.Reserve("10.0.0.1").Allowed()) << i;
        EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0) << i;
        clock.Advance(76);
    }
}

TEST(LoginThrottle, AttemptsCountFromTheirStartSoABurstGetsFiveChecksAndThenRetryAfter) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    // Twelve logins from one address arriving together: each takes its
    // place before any password check has ended.
    std::vector<LoginThrottle::Attempt> attempts(12);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and the vector is not resized while they run, so the
    // captured references stay valid and need no lock. Only the throttle is shared.
    for (auto& attempt : attempts) {
        threads.emplace_back([&throttle, &attempt] { attempt = throttle.Reserve("10.0.0.1"); });
    }
    // All threads must be joined before the attempts are read, otherwise the loop below would race
    // with their writes.
    for (std::thread& thread : threads) thread.join();
    std::size_t allowed = 0;
    for (const auto& attempt : attempts) {
        if (attempt.Allowed()) {
            ++allowed;
        } else {
            // The clock stands still, so every counted attempt has age 0 and a refused one must
            // wait the full 300 s.
            EXPECT_EQ(attempt.retryAfter, 300);
        }
    }
    // Exactly five, whatever the thread order. If Reserve looked at the count and added to it in
    // two separate steps, more could slip through.
    EXPECT_EQ(allowed, 5u);
}

TEST(LoginThrottle, AnAttemptGivenBackIsNoFailure) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    // Four failures stay counted, which leaves a single free place. Each round below takes that
    // place and returns it; were one not returned, the next round would be refused.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(throttle.Reserve("10.0.0.1").Allowed());
    // Right passwords (or bodies with no password to check) any number of times.
    for (int i = 0; i < 20; ++i) {
        const LoginThrottle::Attempt attempt = throttle.Reserve("10.0.0.1");
        ASSERT_TRUE(attempt.Allowed()) << i;
        throttle.GiveBack(attempt);
    }
    EXPECT_TRUE(throttle.Reserve("10.0.0.1").Allowed()) << "the fifth wrong guess";
    const LoginThrottle::Attempt refused = throttle.Reserve("10.0.0.1");
    EXPECT_FALSE(refused.Allowed());
    // Giving back a refused attempt must change nothing. If it removed a counted failure, a
    // blocked client could win a new guess with each refusal.
    throttle.GiveBack(refused);
    EXPECT_FALSE(throttle.Reserve("10.0.0.1").Allowed()) << "a refused attempt had no place to give back";
}

TEST(LoginThrottle, CountsAnIpv6ClientByItsSlash64AndAMappedAddressAsItsIpv4Address) {
    const struct {
        const char* address;
        const char* client;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"fe80::1", "fe80::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    // An IPv6 address keeps its first four groups, so 2001:db8:1:2:a:b:c:d becomes
    // 2001:db8:1:2::/64, and ::1 becomes ::/64. Text that does not parse as an address is kept
    // unchanged as its own client.
    for (const auto& row : cases) EXPECT_EQ(LoginClientOf(row.address), row.client) << row.address;

    ManualClock clock;
    LoginThrottle throttle(clock);
    // Five different addresses in one /64 use up one shared budget, so changing the low 64 bits
    // brings no new guesses.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(throttle.Reserve("2001:db8:1:2::" + std::to_string(i)).Allowed()) << i;
    }
    EXPECT_FALSE(throttle.Reserve("2001:db8:1:2:ffff:ffff:ffff:ffff").Allowed()) << "the same /64";
    EXPECT_TRUE(throttle.Reserve("2001:db8:1:3::1").Allowed()) << "the next /64";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(throttle.Reserve("10.0.0.7").Allowed());
    // The failures were counted under the plain IPv4 address, and its mapped form finds the same
    // count.
    EXPECT_GT(throttle.RetryAfter("::ffff:10.0.0.7"), 0);
}

TEST(LoginThrottle, KnowsAClientOnlyAfterItsRightPasswordAndAnIpv6OneByItsSlash64) {
    ManualClock clock;
    LoginThrottle throttle(clock);
    const LoginThrottle::Attempt wrong = throttle.Reserve("2001:db8:1:2::1");
    ASSERT_TRUE(wrong.Allowed());
    EXPECT_FALSE(throttle.LoggedInBefore("2001:db8:1:2::1")) << "a wrong guess makes no client known";
    throttle.GiveBack(wrong);
    EXPECT_FALSE(throttle.LoggedInBefore("2001:db8:1:2::1")) << "nor a login with no password checked";
    // Succeeded takes the attempt that Reserve returned, makes its client known and frees its
    // place, so with the wrong attempt given back earlier no failure is counted at this point.
    throttle.Succeeded(throttle.Reserve("2001:db8:1:2::1"));
    EXPECT_TRUE(throttle.LoggedInBefore("2001:db8:1:2:ffff::9")) << "the same /64";
    EXPECT_FALSE(throttle.LoggedInBefore("2001:db8:1:3::1")) << "the next /64";
    EXPECT_FALSE(throttle.LoggedInBefore("10.0.0.1"));
    // Four places here and one on the next line make up the full five. Had the successful login
    // stayed counted, the fifth would already be refused.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(throttle.Reserve("2001:db8:1:2::1").Allowed());
    EXPECT_TRUE(throttle.Reserve("2001:db8:1:2::1").Allowed()) << "the right password spent no budget";
    EXPECT_FALSE(throttle.Reserve("2001:db8:1:2::1").Allowed()) << "a known client has five guesses too";
}

TEST(KnownLoginClients, ForgetsTheClientWhoseLastRightPasswordIsOldestPastItsCapacity) {
    KnownLoginClients known;
    for (std::size_t i = 0; i < KnownLoginClients::kCapacity; ++i)
        known.Remember("10.1.0." + std::to_string(i));
    known.Remember("10.1.0.0");  // the first one again: now the newest
    known.Remember("10.2.0.0");  // one past the capacity
    EXPECT_TRUE(known.Knows("10.1.0.0"));
    EXPECT_FALSE(known.Knows("10.1.0.1")) << "the oldest is forgotten";
    // Just one client is dropped for the one new entry; the repeated Remember must not have pushed
    // out another.
    EXPECT_TRUE(known.Knows("10.1.0.2"));
    EXPECT_TRUE(known.Knows("10.2.0.0"));
}

}  // namespace
