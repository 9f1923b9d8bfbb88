// The one listen address of the web host and its nginx front: which texts
// --listen takes and refuses (a leading zero in the port or in an IPv4 part
// included), the normal form each reads as, and that the text it writes
// reads back as the same address.
#include "server/net/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tav_net::ListenAddress;

// One row serves both the parsing test and the round-trip test, so a new row is checked in both.
struct AcceptedCase {
    std::string text;
    std::string host;  // normal form, without brackets
    int port;
    std::string normal;  // ToString
    bool ipv6;
    bool wildcard;
};

// The rows hold both ends of the port range, 0 and 65535. Being a wildcard follows from the
// address and not its spelling: "[0:0::0]" reads as "::" and counts as one. An IPv4-mapped address
// keeps its dotted tail and stays IPv6.
const AcceptedCase kAccepted[] = {
    {"127.0.0.1:8443", "127.0.0.1", 8443, "127.0.0.1:8443", false, false},
    {"0.0.0.0:0", "0.0.0.0", 0, "0.0.0.0:0", false, true},
    {"127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1:0", false, false},
    {"0.0.0.0:443", "0.0.0.0", 443, "0.0.0.0:443", false, true},
    {"127.0.0.1:65535", "127.0.0.1", 65535, "127.0.0.1:65535", false, false},
    {"[::1]:65535", "::1", 65535, "[::1]:65535", true, false},
    {"[::1]:8443", "::1", 8443, "[::1]:8443", true, false},
    {"[0:0::0]:8443", "::", 8443, "[::]:8443", true, true},
    {"[2001:DB8::1]:1", "2001:db8::1", 1, "[2001:db8::1]:1", true, false},
    {"[::ffff:10.0.0.1]:80", "::ffff:10.0.0.1", 80, "[::ffff:10.0.0.1]:80", true, false},
};

TEST(ListenAddress, TakesAddressLiteralsWithAPortAndReadsThemInNormalForm) {
    for (const AcceptedCase& c : kAccepted) {
        SCOPED_TRACE(c.text);
        const tav_support::StatusOr<ListenAddress> parsed = ListenAddress::Parse(c.text);
        // The accessors below need a parsed value, so a refused row ends the whole test and the
        // rows after it don't run.
        ASSERT_TRUE(parsed.ok()) << parsed.status().message();
        EXPECT_EQ(parsed->Host(), c.host);
        EXPECT_EQ(parsed->Port(), c.port);
        EXPECT_EQ(parsed->ToString(), c.normal);
        EXPECT_EQ(parsed->IsIPv6(), c.ipv6);
        EXPECT_EQ(parsed->IsWildcard(), c.wildcard);
    }
}

TEST(ListenAddress, RefusesEveryOtherTextAndNamesIt) {
    // Several entries sit next to an accepted form: 65536 is one past the last port, and "00" is
    // refused although "0" is taken. "::1:8443" is itself a valid IPv6 address, so without
    // brackets nothing marks where a port would begin.
    const std::string refused[] = {
        "127.0.0.1:65536",
        "127.0.0.1:",
        "127.0.0.1",
        "::1:8443",
        "localhost:8443",
        "127.0.0.1:-1",
        "127.0.0.1:84 43",
        "[127.0.0.1]:8443",
        "127.0.0.1 :8443",
        "[::1%lo]:8443",
        "127.0.0.1:08443",
        "127.0.0.1:00",
        "[::1]:08443",
        "127.0.0.1:+80",
        "010.0.0.1:8443",
        "127.0.0.01:8443",
        "127.0.0.1.:8443",
        ":8443",
        "[]:8443",
        "[::1:8443",
        "::1]:8443",
        "[::1]",
        "[::1]8443",
        "127.0.0.1:8443 ",
        "127.0.0.1:100000",
        "1.2.3:8443",
        "",
    };
    for (const std::string& text : refused) {
        const tav_support::StatusOr<ListenAddress> parsed = ListenAddress::Parse(text);
        EXPECT_FALSE(parsed.ok()) << text;
        // The message must quote the text exactly as given, spaces included; for the empty text
        // that means a pair of quotes with nothing between them.
        EXPECT_NE(parsed.status().message().find("\"" + text + "\""), std::string::npos)
            << parsed.status().message();
    }
}

TEST(ListenAddress, RefusesATextCutShortByANul) {
    const std::string text("127.0.0.1\0junk:8443", 19);
    EXPECT_FALSE(ListenAddress::Parse(text).ok());
    EXPECT_FALSE(ListenAddress::FromParts(std::string("::1\0x", 5), 80).ok());
}

TEST(ListenAddress, ItsTextReadsBackAsTheSameAddress) {
    for (const AcceptedCase& c : kAccepted) {
        SCOPED_TRACE(c.text);
        const tav_support::StatusOr<ListenAddress> first = ListenAddress::Parse(c.text);
        ASSERT_TRUE(first.ok());
        // What is parsed again is the normal form, not the row's text: "[0:0::0]:8443" goes
        // through as "[::]:8443".
        const tav_support::StatusOr<ListenAddress> again = ListenAddress::Parse(first->ToString());
        ASSERT_TRUE(again.ok()) << again.status().message();
        EXPECT_EQ(again->ToString(), first->ToString());
        EXPECT_EQ(again->Host(), first->Host());
        EXPECT_EQ(again->Port(), first->Port());
        EXPECT_EQ(again->IsIPv6(), first->IsIPv6());
        EXPECT_EQ(again->IsWildcard(), first->IsWildcard());

        // Host() has no brackets and FromParts expects none, so the two fit together; ToString
        // puts them back for IPv6.
        const tav_support::StatusOr<ListenAddress> fromParts =
            ListenAddress::FromParts(first->Host(), first->Port());
        ASSERT_TRUE(fromParts.ok()) << fromParts.status().message();
        EXPECT_EQ(fromParts->ToString(), first->ToString());
        EXPECT_EQ(fromParts->IsWildcard(), first->IsWildcard());
    }
}

TEST(ListenAddress, FromPartsTakesAddressLiteralsOnly) {
    // Port 80 is valid, so each refusal is due to the host. "[::1]" is among them: brackets belong
    // to the text Parse reads, not to a host passed alone.
    for (const char* host : {"localhost", "", "[::1]", "10.0.0", "::1%lo", "01.2.3.4"}) {
        EXPECT_FALSE(ListenAddress::FromParts(host, 80).ok()) << host;
    }
    EXPECT_EQ(ListenAddress::Ipv4Loopback(8443).ToString(), "127.0.0.1:8443");
    // Port 0 doesn't make an address a wildcard; only the host decides that.
    EXPECT_FALSE(ListenAddress::Ipv4Loopback(0).IsWildcard());
}

}  // namespace
