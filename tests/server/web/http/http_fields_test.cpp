// The pure texts of the web host: base64url and tokens, the constant-time
// compare, SHA-256, the session cookie reader and writer, the content type
// and origin checks, the client address form. Each table holds accepted and
// refused forms alike.
#include "server/web/http/http_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/web/sessions/digest.h"
#include "server/web/sessions/random_token.h"

namespace {

using namespace web;

// Three bytes give four characters, and a shorter rest gives only the characters it needs: "f" is
// "Zg", without "==". The last row reaches the two characters that differ from plain base64: FB FF
// would be "+/8=" there and is "-_8" here.
TEST(Base64Url, EncodesTheStandardVectorsWithoutPadding) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Url(c.bytes), c.text) << c.text;
}

// 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits a
// character, rounded up.
TEST(Tokens, AreFortyThreeUrlSafeCharactersAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string token = NewToken();
        EXPECT_EQ(token.size(), 43u);
        EXPECT_TRUE(IsTokenText(token)) << token;
        // insert reports false in second when the set already holds the token, which is how a
        // repeat is caught.
        EXPECT_TRUE(seen.insert(token).second) << "repeated " << token;
    }
}

// The first three texts have the wrong length: 0, 42 and 44. The others keep 43 characters and end
// in one outside the alphabet, so a check of length alone would let them through. The last of them
// is a NUL, which must count as a character and not end the text.
TEST(Tokens, TextOfAnotherFormIsNoToken) {
    const std::string good = NewToken();
    for (const std::string& bad :
         {std::string(), good.substr(1), good + "A", good.substr(1) + "=", good.substr(1) + "+",
          good.substr(1) + "/", good.substr(1) + " ", std::string(42, 'A') + std::string(1, '\0')}) {
        EXPECT_FALSE(IsTokenText(bad)) << bad;
    }
}

// Only the answers are checked; nothing here measures time.
TEST(ConstantTimeEquals, TellsEqualFromUnequalAtEveryPositionAndLength) {
    const std::string token = NewToken();
    EXPECT_TRUE(ConstantTimeEquals(token, token));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    for (std::size_t i = 0; i < token.size(); ++i) {
        std::string changed = token;
        // An 'A' becomes 'B' and anything else 'A', so the byte differs whatever the random token
        // holds there.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(ConstantTimeEquals(token, changed)) << i;
    }
    EXPECT_FALSE(ConstantTimeEquals(token, token.substr(0, 42)));
    // A compare that stopped at a NUL, as C string functions do, would call these two equal.
    EXPECT_FALSE(ConstantTimeEquals(token + '\0', token));
    EXPECT_FALSE(ConstantTimeEquals("", "a"));
}

TEST(Sha256Hex, GivesTheStandardDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The name must match whole and in its own case, and the value is all that follows the first
// equals sign, so "NIMBSESSID=a=b" gives "a=b" and "a=NIMBSESSID=abc" belongs to the cookie a. An
// empty value is still Found, unlike a name without an equals sign. Two session cookies are
// Repeated even when their values agree, and no value is handed out.
TEST(FindCookie, FindsTheSessionCookieAmongOthersAndRefusesARepeatedOne) {
    using Kind = CookieLookup::Kind;
    const struct {
        std::string header;
        Kind kind;
        std::string value;
    } cases[] = {
        {"", Kind::Absent, ""},
        {"NIMBSESSID=abc", Kind::Found, "abc"},
        {"a=1; NIMBSESSID=abc; b=2", Kind::Found, "abc"},
        {"a=1;NIMBSESSID=abc;b=2", Kind::Found, "abc"},
        {"  NIMBSESSID = abc  ", Kind::Found, "abc"},
        {"NIMBSESSID=", Kind::Found, ""},
        {"NIMBSESSID=a=b", Kind::Found, "a=b"},
        {"XNIMBSESSID=abc", Kind::Absent, ""},
        {"NIMBSESSIDX=abc", Kind::Absent, ""},
        {"nimbsessid=abc", Kind::Absent, ""},
        {"NIMBSESSID", Kind::Absent, ""},
        {"a=NIMBSESSID=abc", Kind::Absent, ""},
        {";;;", Kind::Absent, ""},
        {"NIMBSESSID=abc; NIMBSESSID=def", Kind::Repeated, ""},
        {"NIMBSESSID=abc; NIMBSESSID=abc", Kind::Repeated, ""},
    };
    for (const auto& c : cases) {
        const CookieLookup lookup = FindCookie(c.header, kSessionCookieName);
        EXPECT_EQ(lookup.kind, c.kind) << c.header;
        EXPECT_EQ(lookup.value, c.value) << c.header;
    }
}

// Browsers hold a Secure cookie back from plain HTTP, so the mark follows the connection's scheme.
TEST(SessionCookie, IsHttpOnlyStrictOnTheWholeSiteAndSecureOnlyOverHttps) {
    EXPECT_EQ(SessionCookie("ID", false), "NIMBSESSID=ID; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(SessionCookie("ID", true), "NIMBSESSID=ID; Path=/; HttpOnly; SameSite=Strict; Secure");
    // Max-Age=0 makes the browser drop the cookie. It does so only for the same name and path, so
    // Path=/ must stay the same as in SessionCookie.
    EXPECT_EQ(ClearedSessionCookie(false), "NIMBSESSID=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

// The part before the semicolon is compared whole, without regard to case or surrounding spaces. A
// test of the beginning alone would also take "application/jsonx" and
// "application/json-patch+json".
TEST(IsJsonContentType, TakesApplicationJsonWithParametersInAnyCase) {
    const struct {
        std::string value;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"Application/JSON", true},
        {"application/json; charset=utf-8", true},
        {" application/json ;charset=UTF-8", true},
        {"", false},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/json-patch+json", false},
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data; boundary=x", false},
        {"text/json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsJsonContentType(c.value), c.json) << c.value;
}

TEST(IsOwnOrigin, TakesOnlyTheSchemeAndHostTheClientAskedFor) {
    const struct {
        std::string origin;
        std::string host;
        bool secure;
        bool own;
    } cases[] = {
        {"http://127.0.0.1:8443", "127.0.0.1:8443", false, true},
        {"HTTP://LOCALHOST:8443", "localhost:8443", false, true},
        {"https://127.0.0.1:8443", "127.0.0.1:8443", true, true},
        {"https://127.0.0.1:8443", "127.0.0.1:8443", false, false},
        {"http://127.0.0.1:8443", "127.0.0.1:8443", true, false},
        {"http://127.0.0.1:8444", "127.0.0.1:8443", false, false},
        {"http://localhost:8443", "127.0.0.1:8443", false, false},
        {"http://evil.example", "127.0.0.1:8443", false, false},
        {"null", "127.0.0.1:8443", false, false},
        {"", "127.0.0.1:8443", false, false},
        {"http://", "", false, false},
        {"http://127.0.0.1:8443/", "127.0.0.1:8443", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsOwnOrigin(c.origin, c.host, c.secure), c.own) << c.origin;
}

TEST(CanonicalAddress, TakesExactlyOneIpAddressInItsStandardForm) {
    const struct {
        std::string text;
        bool address;
        std::string canonical;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"9.9.9.9", true, "9.9.9.9"},
        {"::1", true, "::1"},
        {"2001:DB8:0:0:0:0:0:1", true, "2001:db8::1"},
        {"::ffff:192.0.2.7", true, "192.0.2.7"},  // an IPv4 client of an IPv6 listener
        {"::ffff:c000:207", true, "192.0.2.7"},
        {"", false, ""},
        {"1.1.1.1, 9.9.9.9", false, ""},  // a list: nobody chose one
        {"9.9.9.9:1234", false, ""},
        {"[::1]", false, ""},
        {"fe80::1%eth0", false, ""},
        {" 9.9.9.9", false, ""},
        {"9.9.9.9 ", false, ""},
        {"09.9.9.9", false, ""},
        {"9.9.9", false, ""},
        {"unknown", false, ""},
        {"localhost", false, ""},
        {std::string("9.9.9.9\0", 8), false, ""},
        {std::string(100, '1'), false, ""},
    };
    for (const auto& c : cases) {
        // The starting text is no address, so a call that returned true without writing its result
        // would fail the compare below. What a refused text leaves here is not checked.
        std::string canonical = "unchanged";
        EXPECT_EQ(CanonicalAddress(c.text, canonical), c.address) << c.text;
        if (c.address) {
            EXPECT_EQ(canonical, c.canonical) << c.text;
        }
    }
}

}  // namespace
