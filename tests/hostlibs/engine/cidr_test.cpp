// nimbw3::Validator::IsCIDRValid of the stand-in engine: exactly the IPv4
// and IPv6 addresses that inet_pton reads, each optionally with a plain
// decimal prefix length and no bits set past it; nothing a parser could read
// another way, and no byte that could end a configuration line. IPv4 and
// IPv6 texts are also checked against an inet_pton-based reading on random
// texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "hostapi/nimbw3.h"

namespace {

TEST(CidrValidator, AcceptsAddressesAndRangesWrittenExactly) {
    const char* accepted[] = {
        "10.0.0.0/8",
        "192.168.1.10",
        "2001:db8::/32",
        "2001:DB8::/32",
        "::1",
        "0.0.0.0/0",
        "0.0.0.0",
        "255.255.255.254",
        "255.255.255.254/31",
        "255.255.255.0/24",
        "192.168.1.0/24",
        "100.64.0.0/10",
        "10.0.0.1/32",
        "10.0.0.0/16",
        "::",
        "::/0",
        "::1/128",
        "fe80::/10",
        "2001:0db8:0000::/48",
        "2001:db8:85a3::8a2e:370:7334",
        "0:0:0:0:0:0:0:1",
        "::ffff:10.0.0.1",
        "::ffff:10.0.0.0/104",
        "::ffff:0.0.0.0/96",
        "::ffff:0:0/96",
        "::ffff:255.255.255.254",
        "1:2:3:4:5:6:7:0",
        "1:2:3:4:5:6::",
        "1:2:3:4:5:6::/128",
        "::2:3:4:5:6:7:8/128",
        // Forms nginx reads only without a prefix (through getaddrinfo).
        "255.255.255.255",
        "::ffff:255.255.255.255",
        "::255.255.255.255",
        "1:2:3:4:5:6:7::",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(nimbw3::Validator::IsCIDRValid(text));
    }
}

TEST(CidrValidator, RefusesEverythingElse) {
    const std::string refused[] = {
        // A prefix past the family's width, or not plain digits.
        "10.0.0.0/33",
        "::1/129",
        "::/0128",
        "10.0.0.0/024",
        "0.0.0.0/00",
        "10.0.0.0/+8",
        "10.0.0.0/-8",
        "10.0.0.0/ 8",
        "10.0.0.0/8 ",
        "10.0.0.0/",
        "10.0.0.0/0x8",
        "10.0.0.0/4294967304",
        "10.0.0.0/8/8",
        // Bits set past the prefix.
        "10.0.0.1/8",
        "192.168.1.10/24",
        "1.2.3.4/8",
        "::1/127",
        "2001:db8::/16",
        "::ffff:10.0.0.1/104",
        // Forms only inet_aton or getaddrinfo read, and leading zeros.
        "010.0.0.1",
        "10.0.0.01",
        "10.00.0.1",
        "0x0a.0.0.1",
        "10.1",
        "10.0.1",
        "167772161",
        "::ffff:010.0.0.1",
        // Not addresses at all.
        "",
        "/8",
        "256.0.0.0",
        "1.2.3.4.5",
        "1.2.3.",
        ".1.2.3",
        "1..2.3",
        "localhost",
        "example.com",
        "unix:/run/proxy.sock",
        "1:2:3:4:5:6:7:8:9",
        "12345::",
        "2001:db8:::1",
        "gggg::",
        // With a prefix, addresses nginx's own parser cannot read:
        // 255.255.255.255 is its "no address", and a "::" at the end may not
        // stand for one group.
        "255.255.255.255/32",
        "::ffff:255.255.255.255/128",
        "::255.255.255.255/128",
        "64:ff9b::255.255.255.255/128",
        "1:2:3:4:5:6:7::/128",
        // Zone ids, brackets, blanks and separators.
        "fe80::1%eth0",
        "fe80::1%1",
        "[::1]",
        "[::1]/128",
        " 10.0.0.0/8",
        "10.0.0.0 /8",
        "10.0.0.0\t/8",
        "10.0.0.0/8\n",
        "10.0.0.0/8\r",
        "10.0.0.0/8;",
        "10.0.0.0/8,192.168.0.0/16",
        "10.0.0.0/8#",
        "10.0.0.0/8\"",
        "\xef\xbc\x91.0.0.0",
        // Bytes hidden past a NUL, which a C parser would never see.
        std::string("10.0.0.1\0", 9),
        std::string("10.0.0.1\0/8", 11),
        std::string("::1\0evil", 8),
        std::string("\0", 1),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(nimbw3::Validator::IsCIDRValid(text));
    }
}

TEST(CidrValidator, AcceptsEveryPrefixLengthUpToTheFamilysWidth) {
    for (int prefix = 0; prefix <= 32; ++prefix) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(nimbw3::Validator::IsCIDRValid("0.0.0.0/" + std::to_string(prefix)));
        // The highest bit the prefix keeps is allowed; one more bit past it is not.
        if (prefix > 0) {
            unsigned value = 1u << (32 - prefix);
            std::string kept = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
                               std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
            EXPECT_TRUE(nimbw3::Validator::IsCIDRValid(kept + "/" + std::to_string(prefix)));
        }
        if (prefix < 32) {
            unsigned value = 1u << (31 - prefix);
            std::string past = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
                               std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
            EXPECT_FALSE(nimbw3::Validator::IsCIDRValid(past + "/" + std::to_string(prefix)));
        }
    }
    for (int prefix = 0; prefix <= 128; ++prefix) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(nimbw3::Validator::IsCIDRValid("::/" + std::to_string(prefix)));
    }
    EXPECT_TRUE(nimbw3::Validator::IsCIDRValid("::1/128"));
    EXPECT_TRUE(nimbw3::Validator::IsCIDRValid("8000::/1"));
    EXPECT_FALSE(nimbw3::Validator::IsCIDRValid("8000::/0"));
    EXPECT_TRUE(nimbw3::Validator::IsCIDRValid("2001:db8:8000::/33"));
    EXPECT_FALSE(nimbw3::Validator::IsCIDRValid("2001:db8:8000::/32"));
}

// What the validator must answer for a text with no ':' before its first
// '/', read the plain way: the address through inet_pton (after refusing
// any byte but digits and dots, and octets with a leading zero), then the
// prefix as plain decimal up to 32 with no bits set past it.
bool ReferenceIPv4(const std::string& text) {
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (address.empty() || address.find_first_not_of("0123456789.") != std::string::npos) return false;
    for (size_t at = 0; at < address.size(); at = address.find('.', at) + 1) {
        if (address[at] == '0' && at + 1 < address.size() && address[at + 1] != '.') return false;
        if (address.find('.', at) == std::string::npos) break;
    }
    unsigned char bytes[4];
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1) return false;
    if (slash == std::string::npos) return true;
    if (address == "255.255.255.255") return false;  // nginx's "no address"
    const std::string prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 2 || prefix.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    if (prefix.size() > 1 && prefix[0] == '0') return false;
    const int length = std::stoi(prefix);
    if (length > 32) return false;
    const uint32_t value =
        (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return length == 32 || (value & (~uint32_t{0} >> length)) == 0;
}

// One time in three, up to two edits of text at random places: a byte
// erased, or one of edits inserted or put in its place.
void EditRandomly(std::string& text, const std::string& edits, std::mt19937& random) {
    auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    for (int n = pick(3) == 0 ? pick(3) : 0; n > 0 && !text.empty(); --n) {
        const size_t at = static_cast<size_t>(pick(static_cast<int>(text.size())));
        switch (pick(3)) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, edits[static_cast<size_t>(pick(static_cast<int>(edits.size())))]);
                break;
            default:
                text[at] = edits[static_cast<size_t>(pick(static_cast<int>(edits.size())))];
        }
    }
}

// Near-valid dotted quads and ranges: octets up to 999, some with leading
// zeros, prefixes up to 40, then a few random edits of the bytes that
// matter to the reading.
std::string RandomIPv4Text(std::mt19937& random) {
    auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    std::string text;
    const int octets = pick(10) == 0 ? 3 + pick(3) : 4;
    for (int i = 0; i < octets; ++i) {
        if (i != 0) text += '.';
        if (pick(12) == 0) text += '0';
        text += std::to_string(pick(4) == 0 ? pick(1000) : pick(pick(2) == 0 ? 256 : 4));
    }
    if (pick(2) == 0) {
        text += '/';
        if (pick(12) == 0) text += '0';
        text += std::to_string(pick(41));
    }
    const std::string edits = std::string("0123456789./x ") + std::string(1, '\0');
    EditRandomly(text, edits, random);
    return text;
}

TEST(CidrValidator, AnswersEveryIPv4TextAsTheInetPtonReadingDoes) {
    std::mt19937 random(7);
    size_t accepted = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::string text = RandomIPv4Text(random);
        if (text.find(':') != std::string::npos) continue;
        const bool expected = ReferenceIPv4(text);
        accepted += expected ? 1 : 0;
        ASSERT_EQ(expected, nimbw3::Validator::IsCIDRValid(text)) << ::testing::PrintToString(text);
    }
    // Both answers must be well represented for the comparison to mean anything.
    EXPECT_GT(accepted, 30000u);
    EXPECT_LT(accepted, 270000u);
}

// The same for a text with a ':' before its first '/': only hex digits,
// ':' and '.' in the address, no leading zero in a dotted tail, inet_pton's
// IPv6 reading, then a prefix up to 128 with no bits set past it.
bool ReferenceIPv6(const std::string& text) {
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (address.empty() || address.size() >= INET6_ADDRSTRLEN ||
        address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
        return false;
    }
    const std::string tail = address.substr(address.rfind(':') + 1);
    if (tail.find('.') != std::string::npos) {
        for (size_t at = 0;; at = tail.find('.', at) + 1) {
            if (tail[at] == '0' && at + 1 < tail.size() && tail[at + 1] >= '0' && tail[at + 1] <= '9')
                return false;
            if (tail.find('.', at) == std::string::npos) break;
        }
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    if (slash == std::string::npos) return true;
    // With a prefix, what nginx's parser cannot read: the tail
    // 255.255.255.255, and seven groups followed by "::" (eight colons, the
    // last two at the end).
    if (tail == "255.255.255.255") return false;
    const bool endsWithGap = address.size() > 2 && address.compare(address.size() - 2, 2, "::") == 0;
    if (endsWithGap && std::count(address.begin(), address.end(), ':') == 8) return false;
    const std::string prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    if (prefix.size() > 1 && prefix[0] == '0') return false;
    const int length = std::stoi(prefix);
    if (length > 128) return false;
    for (int bit = length; bit < 128; ++bit) {
        if (bytes[bit / 8] & (0x80 >> (bit % 8))) return false;
    }
    return true;
}

// Near-valid IPv6 texts: one to nine groups of up to five hex digits, some
// runs of colons, sometimes a dotted tail and a prefix up to 130, then a few
// random edits.
std::string RandomIPv6Text(std::mt19937& random) {
    auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    const std::string hex = "0123456789abcdefABCDEF";
    std::string text;
    const int groups = 1 + pick(9);
    const int gapAt = pick(3) == 0 ? -1 : pick(groups + 1);
    for (int i = 0; i < groups; ++i) {
        if (i == gapAt)
            text += pick(10) == 0 ? ":::" : "::";
        else if (i != 0)
            text += ':';
        const int digits = pick(8) == 0 ? 0 : 1 + pick(pick(6) == 0 ? 5 : 4);
        for (int d = 0; d < digits; ++d) text += hex[static_cast<size_t>(pick(pick(2) == 0 ? 2 : 22))];
    }
    if (gapAt == groups) text += "::";
    if (pick(5) == 0) {
        text += pick(3) == 0 ? "::" : ":";
        for (int i = 0; i < 4; ++i)
            text += (i != 0 ? "." : "") + std::to_string(pick(4) == 0 ? pick(300) : pick(3));
    }
    if (pick(2) == 0) text += "/" + std::to_string(pick(131));
    const std::string edits = std::string("0aF:./g% ") + std::string(1, '\0');
    EditRandomly(text, edits, random);
    return text;
}

TEST(CidrValidator, AnswersEveryIPv6TextAsTheInetPtonReadingDoes) {
    std::mt19937 random(11);
    size_t compared = 0;
    size_t accepted = 0;
    for (int i = 0; i < 400000; ++i) {
        const std::string text = RandomIPv6Text(random);
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon > text.find('/')) continue;
        ++compared;
        const bool expected = ReferenceIPv6(text);
        accepted += expected ? 1 : 0;
        ASSERT_EQ(expected, nimbw3::Validator::IsCIDRValid(text)) << ::testing::PrintToString(text);
    }
    EXPECT_GT(accepted, compared / 10);
    EXPECT_LT(accepted, compared - compared / 10);
}

}  // namespace
