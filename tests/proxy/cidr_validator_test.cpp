// nimbw3::Validator::IsCIDRValid of the stand-in engine: exactly the IPv4
// and IPv6 addresses that inet_pton reads, each optionally with a plain
// decimal prefix length and no bits set past it; nothing a parser could read
// another way, and no byte that could end a configuration line.
#include <gtest/gtest.h>

#include <string>

#include "host/nimbw3.h"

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
        "255.255.255.255",
        "255.255.255.255/32",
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

}  // namespace
