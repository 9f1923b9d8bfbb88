// The stores' validators against real nginx ("nginx -t" on a tiny config
// under a temporary prefix): every trusted proxy the engine's validator
// takes is a set_real_ip_from value nginx takes, and every whitelist the
// rule's validator takes renders a policy snippet nginx takes. Each row of
// the corpus also says what nginx answers, so a row where the validator is
// stricter than nginx on purpose says so, and a change in either is seen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hostapi/csp_rule.h"
#include "hostapi/nimbw3.h"
#include "server/nginx/render/nginx_config.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

// nginx on PATH, or in /usr/sbin (root's PATH has it; others may not).
std::string NginxProgram() {
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    std::vector<std::string> folders;
    for (std::string folder; std::getline(path, folder, ':');) folders.push_back(folder);
    folders.push_back("/usr/sbin");
    for (const std::string& folder : folders) {
        const std::string program = folder + "/nginx";
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program;
    }
    return "";
}

// Runs "nginx -t" on a config whose http block holds httpBody, with extra
// files beside it; true when nginx takes it. why gets nginx's own words.
bool NginxTakes(const std::string& nginx, const std::string& httpBody, std::string& why,
                const std::vector<std::pair<std::string, std::string>>& files = {}) {
    test_support::TempRoot prefix;
    for (const auto& file : files) prefix.Write(file.first, file.second);
    prefix.Write("logs/.keep", "");
    prefix.Write("nginx.conf", "pid " + prefix.File("nginx.pid") +
                                   ";\nerror_log stderr;\nevents {}\nhttp {\n" + httpBody + "}\n");
    test_support::RunOptions options;
    options.timeoutSeconds = 20;
    const test_support::ProgramRun run = test_support::RunProgram(
        nginx, {"-q", "-t", "-p", prefix.Path() + "/", "-e", "stderr", "-c", prefix.File("nginx.conf")},
        options);
    why = run.err;
    return run.exitCode == 0;
}

class ValidatorsAgainstNginx : public testing::Test {
protected:
    void SetUp() override {
        nginx = NginxProgram();
        if (nginx.empty()) GTEST_SKIP() << "nginx is not installed: these cases need its -t to compare with";
    }
    std::string nginx;
};

TEST_F(ValidatorsAgainstNginx, EveryTrustedProxyTheValidatorTakesIsOneNginxTakes) {
    struct Row {
        std::string value;
        bool validator;
        bool nginx;
        const char* why;  // where the two differ: why the validator refuses
    };
    const Row rows[] = {
        // Plain addresses and ranges, long and short forms.
        {"0.0.0.0/0", true, true, ""},
        {"0.0.0.0", true, true, ""},
        {"10.0.0.0/8", true, true, ""},
        {"192.168.1.10", true, true, ""},
        {"192.168.1.10/32", true, true, ""},
        {"255.0.0.0/8", true, true, ""},
        {"255.255.255.254/31", true, true, ""},
        {"255.255.255.254", true, true, ""},
        {"::", true, true, ""},
        {"::/0", true, true, ""},
        {"::1", true, true, ""},
        {"::1/128", true, true, ""},
        {"2001:db8::/32", true, true, ""},
        {"2001:DB8::/32", true, true, ""},
        {"fe80::/10", true, true, ""},
        {"2001:0db8:0000::/48", true, true, ""},
        {"0000:0000:0000:0000:0000:0000:0000:0001/128", true, true, ""},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", true, true, ""},
        {"1:2:3:4:5:6:7:0/128", true, true, ""},
        {"1:2:3:4:5:6::/128", true, true, ""},
        {"::2:3:4:5:6:7:8/128", true, true, ""},
        // Mapped and embedded IPv4.
        {"::ffff:0:0/96", true, true, ""},
        {"::ffff:0.0.0.0/96", true, true, ""},
        {"::ffff:10.0.0.1", true, true, ""},
        {"::ffff:10.0.0.0/104", true, true, ""},
        {"::ffff:255.255.255.254/127", true, true, ""},
        {"::1.2.3.4/128", true, true, ""},
        // The all-ones address: nginx's parser reads it as "no address".
        {"255.255.255.255/32", false, false, ""},
        {"255.255.255.255/31", false, false, ""},
        {"255.255.255.255/0", false, false, ""},
        {"::ffff:255.255.255.255/128", false, false, ""},
        {"::255.255.255.255/128", false, false, ""},
        {"64:ff9b::255.255.255.255/128", false, false, ""},
        // Without a prefix nginx reads them through getaddrinfo.
        {"255.255.255.255", true, true, ""},
        {"::ffff:255.255.255.255", true, true, ""},
        // A "::" at the end standing for one group.
        {"1:2:3:4:5:6:7::/128", false, false, ""},
        {"1:2:3:4:5:6:7::", true, true, ""},
        // Prefixes.
        {"10.0.0.0/33", false, false, ""},
        {"::1/129", false, false, ""},
        {"10.0.0.0/+8", false, false, ""},
        {"10.0.0.0/-8", false, false, ""},
        {"10.0.0.0/4294967304", false, false, ""},
        {"10.0.0.0/08", false, true, "a leading zero in the prefix"},
        {"0.0.0.0/00", false, true, "a leading zero in the prefix"},
        {"::/0128", false, true, "a leading zero in the prefix"},
        {"10.0.0.1/8", false, true, "bits set past the prefix (nginx drops them with a warning)"},
        {"10.0.0.0/0", false, true, "bits set past the prefix (nginx drops them with a warning)"},
        {"::1/0", false, true, "bits set past the prefix (nginx drops them with a warning)"},
        // Forms other parsers read another way.
        {"010.0.0.1", false, true, "a leading zero, octal to other parsers"},
        {"::ffff:010.0.0.1", false, true, "a leading zero, octal to other parsers"},
        {"1..2.3", false, true, "an empty part, which nginx reads as 0"},
        {"10.1", false, true, "an inet_aton form"},
        {"0x0a.0.0.1", false, true, "an inet_aton form"},
        {"167772161", false, true, "an inet_aton form"},
        {"00000::1", false, false, ""},
        {"1:2:3:4:5:6:7:8:9", false, false, ""},
        // Zone ids, brackets, names, sockets.
        {"fe80::1%lo", false, true, "a zone id"},
        {"fe80::1%lo/128", false, false, ""},
        {"[::1]", false, false, ""},
        {"[::1]/128", false, false, ""},
        {"localhost", false, true, "a host name, which nginx looks up"},
        {"unix:", false, true, "every Unix-socket client"},
        {"unix:/run/proxy.sock", false, false, ""},
        // Bytes that end the value or the directive.
        {"10.0.0.0/8;", false, false, ""},
        {"10.0.0.0/ 8", false, false, ""},
        {"", false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.value + "\"");
        const bool validator = nimbw3::Validator::IsCIDRValid(row.value);
        std::string why;
        const bool nginxTakes = NginxTakes(nginx, "    set_real_ip_from " + row.value + ";\n", why);
        EXPECT_EQ(validator, row.validator) << row.why;
        EXPECT_EQ(nginxTakes, row.nginx) << why;
        EXPECT_TRUE(!validator || nginxTakes) << "the validator takes what nginx refuses: " << why;
    }
}

httpd::NginxDeployment Deployment() {
    httpd::NginxDeployment d(*tav_net::ListenAddress::Parse("127.0.0.1:8443"));
    d.pidFile = "/srv/nimb/run/httpd/nginx.pid";
    d.tempDir = "/srv/nimb/run/httpd/tmp";
    d.certFile = "/srv/nimb/etc/httpd/tls/cert.pem";
    d.keyFile = "/srv/nimb/etc/httpd/tls/key.pem";
    d.upstreamSocket = "/srv/nimb/run/apihost.sock";
    d.controlSocket = "/srv/nimb/run/httpd/control.sock";
    d.wwwDir = "/srv/nimb/run/httpd/www";
    d.policyFile = "/srv/nimb/run/httpd/conf/policy.conf";
    d.serverNames = {"127.0.0.1", "localhost"};
    return d;
}

TEST_F(ValidatorsAgainstNginx, EveryWhitelistTheValidatorTakesRendersAPolicyNginxTakes) {
    std::vector<std::string> manySites;
    for (int i = 0; i < 40; ++i)
        manySites.push_back("https://site" + std::to_string(i) + ".example.com:8443");
    struct Row {
        const char* name;
        std::vector<std::string> sources;
        bool validator;  // every source taken
    };
    const Row rows[] = {
        {"self", {"'self'"}, true},
        {"a site", {"https://app.example.com"}, true},
        {"upper case", {"HTTPS://APP.EXAMPLE.COM"}, true},
        {"a wildcard subdomain", {"*.example.com"}, true},
        {"a wildcard subdomain with scheme and port", {"https://*.example.com:8443"}, true},
        {"any port", {"example.com:*"}, true},
        {"a leading zero in the port", {"example.com:08443"}, true},
        {"an address", {"10.0.0.1"}, true},
        {"an IDN in its xn-- form", {"xn--bcher-kva.example"}, true},
        {"an extension scheme", {"chrome-extension://abcdef"}, true},
        {"several sites", {"'self'", "https://a.example.com", "*.b.example.org", "c.example.net:443"}, true},
        {"forty sites", manySites, true},
        {"a wildcard", {"https://app.example.com", "*"}, false},
        {"a scheme alone", {"https:"}, false},
        {"data", {"data:"}, false},
        {"any host of a scheme", {"https://*"}, false},
        {"any host on a port", {"*:443"}, false},
    };
    const NIMB::TAV::CspRule rule("IframeWhitelist", false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool taken = true;
        for (const std::string& source : row.sources)
            taken = taken && rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, source);
        EXPECT_EQ(taken, row.validator);
        httpd::HttpdSettings settings;
        settings.frameBlocking = true;
        settings.frameSources = row.sources;
        const tav_support::StatusOr<httpd::RenderedConfig> rendered =
            httpd::RenderNginxConfig(settings, Deployment());
        // The renderer checks each stored source with the same validator.
        ASSERT_EQ(rendered.ok(), taken) << (rendered.ok() ? "" : rendered.status().message());
        if (!rendered.ok()) continue;
        std::string why;
        // The snippet's own variables come from maps of the main config; here
        // they are given values so that nginx judges the policy lines alone.
        const std::string snippetVariables =
            "    map $uri $no_store { default no-store; }\n"
            "    map $uri $session_cookie { default \"\"; }\n";
        EXPECT_TRUE(NginxTakes(nginx, snippetVariables + "    include policy.conf;\n", why,
                               {{"policy.conf", rendered->policyText}}))
            << why << "\n"
            << rendered->policyText;
    }
}

}  // namespace
