// The rule every new admin password meets: valid UTF-8, 8 to 256 characters
// counted as code points (so multi-byte characters count once), no control
// character; each refusal says why. And a password the rule allows, even
// 256 four-byte characters, can be hashed and checked.
#include "server/web/accounts/password_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "server/web/accounts/password_hash.h"

namespace {

using web::PasswordProblem;

// Appends the text count times; a count of 0 gives an empty string. The count is of copies, not
// bytes, so Times(kEuro, 8) is 24 bytes long but 8 characters, which lets the tables tell a rule
// that counts bytes from one that counts characters.
std::string Times(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
}

const std::string kEuro = "\xE2\x82\xAC";       // U+20AC, three bytes
// The last test relies on the final byte being 0x91: it swaps it for 0x92 to get another character
// of the same length.
const std::string kEmoji = "\xF0\x9F\x94\x91";  // U+1F511, four bytes

// An empty answer means the password is allowed. The x after an escape such as \xA0 also ends it,
// since x is no hex digit; a letter from a to f there would be read as part of the escape.
TEST(PasswordRule, AllowsValidUtf8Of8To256CharactersWithoutControlCharacters) {
    const struct {
        const char* what;
        std::string password;
    } allowed[] = {
        {"8 ASCII characters", "abcdefgh"},
        {"8 characters, 24 bytes", Times(kEuro, 8)},
        {"256 characters", Times("a", 256)},
        {"256 characters, 1,024 bytes", Times(kEmoji, 256)},
        {"2-byte characters", Times("\xC3\xA9", 8)},
        {"spaces inside and at the ends", " pass word "},
        {"U+00A0 and U+FFFD are no control characters", "\xC2\xA0xxxxxx\xEF\xBF\xBD"},
    };
    for (const auto& row : allowed) EXPECT_EQ(PasswordProblem(row.password), "") << row.what;
}

// The whole reason is compared, so wording and positions are part of what callers get. Positions
// start at 1: the tab in "pass\tword" is character 5, and a broken sequence is reported at its
// first byte, so E2 82 after eight x's is byte 9. Each row breaks one rule only, so the table does
// not settle which reason wins when two apply. The NUL row gives its length, 9, because the
// literal alone would end after "pass".
TEST(PasswordRule, RefusesEachOtherPasswordWithItsReason) {
    const struct {
        const char* what;
        std::string password;
        std::string reason;
    } refused[] = {
        {"empty", "", "the password has 0 characters; it needs at least 8"},
        {"7 characters", "abcdefg", "the password has 7 characters; it needs at least 8"},
        {"7 characters in 28 bytes", Times(kEmoji, 7), "the password has 7 characters; it needs at least 8"},
        {"257 characters", Times("a", 257), "the password has 257 characters; it may have at most 256"},
        {"257 characters in 771 bytes", Times(kEuro, 257),
         "the password has 257 characters; it may have at most 256"},
        {"Latin-1 e acute", "caf\xE9 au lait",
         "the password is not valid UTF-8 (byte 4); the page sends UTF-8 only"},
        {"a stray continuation byte", "\x80xxxxxxxx",
         "the password is not valid UTF-8 (byte 1); the page sends UTF-8 only"},
        {"an overlong slash", "xxxxxxxx\xC0\xAF",
         "the password is not valid UTF-8 (byte 9); the page sends UTF-8 only"},
        {"a surrogate", "xxxxxxxx\xED\xA0\x80",
         "the password is not valid UTF-8 (byte 9); the page sends UTF-8 only"},
        {"past U+10FFFF", "xxxxxxxx\xF4\x90\x80\x80",
         "the password is not valid UTF-8 (byte 9); the page sends UTF-8 only"},
        {"a cut sequence at the end", "xxxxxxxx\xE2\x82",
         "the password is not valid UTF-8 (byte 9); the page sends UTF-8 only"},
        {"a tab", "pass\tword", "the password holds a control character (character 5)"},
        {"a NUL", std::string("pass\0word", 9), "the password holds a control character (character 5)"},
        {"an escape", "\x1B[31mredred", "the password holds a control character (character 1)"},
        {"DEL", "password\x7F", "the password holds a control character (character 9)"},
        {"a C1 control (U+0085)", "password\xC2\x85", "the password holds a control character (character 9)"},
    };
    for (const auto& row : refused) EXPECT_EQ(PasswordProblem(row.password), row.reason) << row.what;
}

TEST(PasswordRule, TheLongestPasswordsItAllowsAreHashedAndCheckedWhole) {
    // The two rows reach the limit of 256 characters with 1,024 and with 256 bytes.
    for (const std::string& longest : {Times(kEmoji, 256), Times("a", 256)}) {
        ASSERT_EQ(PasswordProblem(longest), "");
        const std::string hash = web::HashPassword(longest);
        EXPECT_TRUE(web::PasswordMatches(longest, hash));
        std::string changed = longest;
        // Only the last byte changes and the length stays, so a hash that left out the tail of a
        // long password would still match and fail the test.
        changed.back() = changed.back() == 'a' ? 'b' : '\x92';
        EXPECT_FALSE(web::PasswordMatches(changed, hash));
        EXPECT_FALSE(web::PasswordMatches(longest.substr(0, longest.size() - 1), hash));
    }
}

}  // namespace
