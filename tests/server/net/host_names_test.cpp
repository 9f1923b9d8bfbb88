// The names a Host header may give the interface: which Host values each
// listen address accepts (ports, brackets, case, a trailing dot), what a
// wildcard listen takes from the machine, certificate wildcards, and which
// texts are names at all.
#include "server/net/host_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tav_net::HostNames;
using tav_net::ListenAddress;
using tav_net::MachineIdentity;

// A fixed identity, so the expected results don't depend on the computer that runs the tests. It
// holds two addresses of each family, one of them loopback, so wildcard rows can show which family
// a listen address takes. The order of the IPv4 addresses is visible in the list that
// HoldsEachNameOnceInNormalFormForServerName compares.
const MachineIdentity kMachine{"box7", {"127.0.0.1", "192.168.5.20", "::1", "fe80::1"}, "box7.lan.example"};

HostNames Listening(const std::string& listen, const std::vector<std::string>& extra = {}) {
    // The parse result is dereferenced unchecked, so every listen text in this file must be one
    // that ListenAddress::Parse takes.
    HostNames names = HostNames::For(*ListenAddress::Parse(listen), kMachine);
    // Add must also report success for a name already held: "BOX7." is added below to a list that
    // has box7. EXPECT is used because ASSERT can't return from a function with a result.
    for (const std::string& name : extra) EXPECT_TRUE(names.Add(name)) << name;
    return names;
}

struct HostCase {
    const char* listen;
    std::vector<std::string> extra;  // --server-name and certificate names
    const char* host;
    bool accepted;
};

// A port in the Host must be well formed but need not equal the listen port:
// "Admin.Example.com:443" is accepted on 8443, while an empty port and 99999 are refused. The
// certificate wildcard "*.example.com" covers one or more labels before ".example.com", dot
// included, so "aexample.com" stays out.
const HostCase kHostCases[] = {
    {"127.0.0.1:8443", {}, "127.0.0.1:8443", true},
    {"127.0.0.1:8443", {}, "127.0.0.1", true},
    {"127.0.0.1:8443", {}, "localhost:8443", true},
    {"127.0.0.1:8443", {}, "LocalHost", true},
    {"127.0.0.1:8443", {}, "localhost.", true},
    {"127.0.0.1:8443", {}, "127.0.0.2:8443", false},
    {"127.0.0.1:8443", {}, "evil.example:8443", false},  // a rebound name
    {"127.0.0.1:8443", {}, "box7", false},               // the machine's name is for a wildcard
    {"127.0.0.1:8443", {}, "", false},
    {"127.0.0.1:8443", {}, "127.0.0.1:", false},
    {"127.0.0.1:8443", {}, "127.0.0.1:99999", false},
    {"127.0.0.1:8443", {}, "127.0.0.1:84a3", false},
    {"127.0.0.1:8443", {}, "127.0.0.1:8443:1", false},
    {"127.0.0.1:8443", {}, "localhost@evil.example", false},
    {"127.0.0.1:8443", {}, "127.000.000.001", false},
    {"127.0.0.1:8443", {"admin.example.com"}, "Admin.Example.com:443", true},
    {"127.0.0.1:8443", {"admin.example.com"}, "x.admin.example.com", false},
    {"127.0.0.1:8443", {"*.example.com"}, "a.example.com", true},
    {"127.0.0.1:8443", {"*.example.com"}, "a.b.example.com", true},
    {"127.0.0.1:8443", {"*.example.com"}, "example.com", false},
    {"127.0.0.1:8443", {"*.example.com"}, "aexample.com", false},
    {"192.168.5.20:443", {}, "192.168.5.20", true},
    {"192.168.5.20:443", {}, "localhost", false},  // not on loopback
    {"[::1]:8443", {}, "[::1]:8443", true},
    {"[::1]:8443", {}, "[0:0:0:0:0:0:0:1]", true},
    {"[::1]:8443", {}, "localhost", true},
    {"[::1]:8443", {}, "::1", false},  // an IPv6 Host goes in brackets
    {"[::1]:8443", {}, "[::1", false},
    {"[::1]:8443", {}, "[::1]x", false},
    {"[::1]:8443", {}, "127.0.0.1", false},
    {"0.0.0.0:443", {}, "box7:443", true},
    {"0.0.0.0:443", {}, "box7.lan.example", true},  // the full name the host name resolves to
    {"[::]:443", {}, "Box7.Lan.Example.:443", true},
    {"127.0.0.1:8443", {}, "box7.lan.example", false},
    {"0.0.0.0:443", {}, "192.168.5.20", true},
    {"0.0.0.0:443", {}, "127.0.0.1", true},
    {"0.0.0.0:443", {}, "localhost", true},
    {"0.0.0.0:443", {}, "[::1]", false},  // 0.0.0.0 takes IPv4 only
    {"0.0.0.0:443", {}, "192.168.5.21", false},
    {"[::]:443", {}, "[fe80::1]", true},
    {"[::]:443", {}, "[::1]:443", true},
    {"[::]:443", {}, "localhost", true},
    {"[::]:443", {}, "192.168.5.20", false},
    {"[::]:443", {"192.168.5.20"}, "192.168.5.20", true},  // a certificate's IP name
};

class HostHeader : public ::testing::TestWithParam<HostCase> {};

// Each row builds its names twice, once for Accepts and once for Matcher, so a change to one path
// that misses the other fails here. The matcher is called while the HostNames it came from still
// exists.
TEST_P(HostHeader, IsAcceptedOnlyWhenItNamesTheInterface) {
    const HostCase& c = GetParam();
    EXPECT_EQ(Listening(c.listen, c.extra).Accepts(c.host), c.accepted)
        << "listen " << c.listen << ", Host \"" << c.host << "\"";
    // The matcher the web-API server checks with says the same.
    EXPECT_EQ(Listening(c.listen, c.extra).Matcher()(c.host), c.accepted);
}

// Rows are numbered from 0 in the test names, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Table, HostHeader, ::testing::ValuesIn(kHostCases));

TEST(HostNamesList, HoldsEachNameOnceInNormalFormForServerName) {
    // Five names come from the machine, with its IPv6 addresses left out. "BOX7." folds into box7
    // and adds nothing, and the other two extras make seven. An added name isn't filtered by
    // family: the IPv6 one stays on an IPv4 listen. The vector comparison checks the order too.
    const HostNames names = Listening("0.0.0.0:443", {"BOX7.", "Admin.Example.com", "[::FFFF:1.2.3.4]"});
    EXPECT_EQ(names.Names(),
              (std::vector<std::string>{"box7", "box7.lan.example", "127.0.0.1", "192.168.5.20", "localhost",
                                        "admin.example.com", "[::ffff:1.2.3.4]"}));
    EXPECT_EQ(Listening("[::1]:8443").Names(), (std::vector<std::string>{"[::1]", "localhost"}));
}

TEST(HostNamesList, AWildcardOnAMachineWithoutNameOrAddressesNamesNothing) {
    // With no loopback address in the identity, a wildcard doesn't gain localhost either.
    const HostNames names = HostNames::For(*ListenAddress::Parse("0.0.0.0:443"), MachineIdentity{});
    EXPECT_TRUE(names.Names().empty());
    EXPECT_FALSE(names.Accepts("localhost"));
}

struct NameCase {
    const char* text;
    const char* normal;  // nullptr: not a name
};

const NameCase kNameCases[] = {
    {"example.com", "example.com"},
    {"EXAMPLE.com.", "example.com"},
    {"a-b.c0", "a-b.c0"},
    {"10.0.0.1", "10.0.0.1"},
    {"::1", "[::1]"},
    {"[2001:DB8::1]", "[2001:db8::1]"},
    {"x", "x"},
    {"", nullptr},
    {".", nullptr},
    {"-a.com", nullptr},
    {"a-.com", nullptr},
    {"a..com", nullptr},
    {"a_b.com", nullptr},
    {"a b", nullptr},
    {"a;b", nullptr},
    {"10.0.1", nullptr},
    {"256.0.0.1", nullptr},
    {"[10.0.0.1]", nullptr},
    {"[::1", nullptr},
    {"*.example.com", nullptr},  // only a certificate names a wildcard
    {"host.example.com:8443", nullptr},
};

class Name : public ::testing::TestWithParam<NameCase> {};

TEST_P(Name, ReadsAsItsNormalFormOrIsRefused) {
    const NameCase& c = GetParam();
    const std::optional<std::string> normal = HostNames::Normal(c.text);
    if (c.normal == nullptr) {
        EXPECT_FALSE(normal) << "\"" << c.text << "\" read as " << normal.value_or("");
    } else {
        // No normal form contains parentheses, so a refused text fails the comparison and shows as
        // such, without an empty optional being read.
        EXPECT_EQ(normal.value_or("(refused)"), c.normal) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Name, ::testing::ValuesIn(kNameCases));

// TEST makes a plain suite called Name, separate from the table's Table/Name, so the filter Name.*
// doesn't run the table rows.
TEST(Name, ALabelOf63AndANameOf253AreTheLongestTaken) {
    const std::string label63(63, 'a');
    EXPECT_TRUE(HostNames::Normal(label63 + ".com"));
    // At 68 characters the whole name is far below 253, so only the label of 64 can cause the
    // refusal.
    EXPECT_FALSE(HostNames::Normal(std::string(64, 'a') + ".com"));
    // Three labels of 63, three dots and 61 letters make 189 + 3 + 61 = 253. One more "b" gives a
    // last label of 62, still allowed, so the refusal below comes from the total of 254.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_TRUE(HostNames::Normal(name253));
    EXPECT_FALSE(HostNames::Normal(name253 + "b"));
}

TEST(Name, AWildcardIsTakenWhenAskedFor) {
    EXPECT_EQ(HostNames::Normal("*.Example.com", true).value_or(""), "*.example.com");
    // The star needs a name after it and, as the next line shows, may only be the first label.
    EXPECT_FALSE(HostNames::Normal("*", true));
    EXPECT_FALSE(HostNames::Normal("a.*.com", true));
}

}  // namespace
