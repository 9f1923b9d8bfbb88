// The names a certificate serve makes at a first start holds: on a wildcard
// listen the machine's names and every address of its own, on one address
// that address, and each server name on both; each name once, as openssl's
// subjectAltName takes it (DNS: or IP:, an IPv6 address without brackets).
#include "server/nginx/tls_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const tav_net::MachineIdentity kMachine{
    "box7", {"127.0.0.1", "192.168.5.20", "::1", "2001:DB8::20"}, "box7.lan.example"};

struct AltNameCase {
    const char* listen;
    tav_net::MachineIdentity machine;
    std::vector<std::string> serverNames;
    const char* altNames;
};

const AltNameCase kCases[] = {
    {"0.0.0.0:443",
     kMachine,
     {},
     "DNS:box7,DNS:box7.lan.example,DNS:localhost,IP:127.0.0.1,IP:::1,IP:192.168.5.20,IP:2001:db8::20"},
    {"[::]:443",
     kMachine,
     {"admin.example.com", "*.nimb.example", "10.9.8.7", "[2001:db8::5]"},
     "DNS:box7,DNS:box7.lan.example,DNS:localhost,IP:127.0.0.1,IP:::1,IP:192.168.5.20,IP:2001:db8::20,"
     "DNS:admin.example.com,DNS:*.nimb.example,IP:10.9.8.7,IP:2001:db8::5"},
    // A machine called localhost, or one whose name is no host name, adds
    // no name of its own.
    {"0.0.0.0:443", {"localhost", {"127.0.0.1"}, ""}, {}, "DNS:localhost,IP:127.0.0.1,IP:::1"},
    {"0.0.0.0:443", {"bad_name", {}, ""}, {"box7"}, "DNS:localhost,IP:127.0.0.1,IP:::1,DNS:box7"},
    {"127.0.0.1:8443", kMachine, {}, "IP:127.0.0.1,DNS:localhost"},
    {"[::1]:8443", kMachine, {"admin.example.com"}, "IP:::1,DNS:localhost,DNS:admin.example.com"},
    {"192.168.5.20:443",
     kMachine,
     {"192.168.5.20", "Admin.Example.com."},
     "IP:192.168.5.20,DNS:admin.example.com"},
};

TEST(MadeCertificate, NamesTheInterfaceOnEveryAddressItListensOn) {
    for (const AltNameCase& c : kCases) {
        EXPECT_EQ(
            httpd::SubjectAltNameFor(*tav_net::ListenAddress::Parse(c.listen), c.machine, c.serverNames),
            c.altNames)
            << c.listen;
    }
}

}  // namespace
