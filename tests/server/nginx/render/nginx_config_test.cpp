// The renderer turns stored settings into nginx's config: the policy headers
// of every combination of frame blocking, CSP option and whitelist, the
// trusted proxies, the directives' places in the blocks, and the refusal of
// the whole config for any stored value that could reach nginx's syntax.
#include "server/nginx/render/nginx_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <utility>

#include "tests/server/nginx/render/nginx_tree.h"

namespace httpd {
namespace {

using httpd_test::Directive;
using httpd_test::Named;
using httpd_test::ReadNginxConfig;

// The part of the policy that no setting changes. With frame blocking on, the tests expect ";
// frame-ancestors 'self'" and any listed sites right after it.
const std::string kBase = "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";

// A deployment the renderer accepts, built anew on each call, so a test can change one field
// without touching another test's. The generation 7 comes back twice: in the name of the policy
// file that the servers include, and in the answer on the control socket.
NginxDeployment Deployment() {
    NginxDeployment d(*tav_net::ListenAddress::Parse("127.0.0.1:8443"));
    d.pidFile = "/srv/nimb/run/httpd/nginx.pid";
    d.tempDir = "/srv/nimb/run/httpd/tmp";
    d.certFile = "/srv/nimb/etc/httpd/tls/cert.pem";
    d.keyFile = "/srv/nimb/etc/httpd/tls/key.pem";
    d.upstreamSocket = "/srv/nimb/run/apihost.sock";
    d.controlSocket = "/srv/nimb/run/httpd/control.sock";
    d.wwwDir = "/srv/nimb/run/httpd/www";
    d.policyFile = "/srv/nimb/run/httpd/conf/policy-7.conf";
    d.generation = 7;
    d.serverNames = {"127.0.0.1", "localhost"};
    return d;
}

// For settings that must be accepted. It has to return a config, so it cannot use ASSERT, and a
// refusal is thrown instead: gtest reports the exception, with the reason, as the test's failure.
// Tests that expect a refusal call RenderNginxConfig themselves.
RenderedConfig Render(const HttpdSettings& settings, const NginxDeployment& deployment = Deployment()) {
    tav_support::StatusOr<RenderedConfig> result = RenderNginxConfig(settings, deployment);
    if (!result.ok()) throw std::runtime_error("refused: " + result.status().message());
    return std::move(result).value();
}

// The policy snippet's headers; fails the test on any line that is not an
// add_header with "always".
std::map<std::string, std::string> PolicyHeaders(const std::string& policyText) {
    std::map<std::string, std::string> headers;
    for (const Directive& d : ReadNginxConfig(policyText)) {
        // An empty context is the top level of the snippet: its lines stand in no block, so they
        // take effect in whichever server block includes the file.
        EXPECT_EQ(d.context, "");
        EXPECT_EQ(d.words.size(), 4u);
        // The check above does not stop the test, so a line of another length is skipped before
        // words[1] to words[3] are read.
        if (d.words.size() != 4u) continue;
        EXPECT_EQ(d.words[0], "add_header");
        EXPECT_EQ(d.words[3], "always");
        // emplace leaves an existing entry alone and returns false, which shows a header written
        // twice; assigning with [] would hide it.
        EXPECT_TRUE(headers.emplace(d.words[1], d.words[2]).second) << "twice: " << d.words[1];
    }
    return headers;
}

// One row of the table: the settings that go in, and in headers only those answers that depend on
// them. The test adds kEveryAnswer itself.
struct PolicyCase {
    const char* name;
    bool frameBlocking;
    bool cspHeader;
    std::vector<std::string> sources;
    std::map<std::string, std::string> headers;
};

// gtest finds this overload through the argument's namespace and prints the case's name in its
// messages instead of the struct's bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class FramePolicy : public ::testing::TestWithParam<PolicyCase> {};

// What every answer carries whatever the settings; Cache-Control's value is
// a map's, empty (no header) for the page's own files; Set-Cookie's is set
// only by a question about the session that refused a cookie.
const std::map<std::string, std::string> kEveryAnswer = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "$no_store"},
    {"Set-Cookie", "$session_cookie"},
};

TEST_P(FramePolicy, SendsTheHeadersTheSettingsAskFor) {
    const PolicyCase& c = GetParam();
    HttpdSettings settings;
    settings.frameBlocking = c.frameBlocking;
    settings.cspHeader = c.cspHeader;
    settings.frameSources = c.sources;
    std::map<std::string, std::string> expected = c.headers;
    // The maps are then compared whole, so a header too many fails just as a missing one does.
    expected.insert(kEveryAnswer.begin(), kEveryAnswer.end());
    EXPECT_EQ(PolicyHeaders(Render(settings).policyText), expected);
}

// One full origin and one wildcard host with a port and no scheme; the policies below must carry
// both unchanged and in this order.
const std::vector<std::string> kTwoSites = {"https://app.example.com", "*.example.org:8443"};

// Both switches in every combination, each with an empty and a filled whitelist, plus two rows
// with a stored 'self'. frame-ancestors needs both switches on. X-Frame-Options goes with
// blocking, but is dropped once the policy lists a site: SAMEORIGIN cannot name other sites, so it
// would contradict the policy. With the CSP off it is sent even when sites are stored. A stored
// 'self', in whatever case, is not repeated and does not count as a site.
INSTANTIATE_TEST_SUITE_P(
    EveryCombination, FramePolicy,
    ::testing::Values(
        PolicyCase{"CspOnBlockingOffEmpty", false, true, {}, {{"Content-Security-Policy", kBase}}},
        PolicyCase{"CspOnBlockingOffSites", false, true, kTwoSites, {{"Content-Security-Policy", kBase}}},
        PolicyCase{"CspOnBlockingOnEmpty",
                   true,
                   true,
                   {},
                   {{"Content-Security-Policy", kBase + "; frame-ancestors 'self'"},
                    {"X-Frame-Options", "SAMEORIGIN"}}},
        PolicyCase{"CspOnBlockingOnSites",
                   true,
                   true,
                   kTwoSites,
                   {{"Content-Security-Policy",
                     kBase + "; frame-ancestors 'self' https://app.example.com *.example.org:8443"}}},
        PolicyCase{"CspOnBlockingOnStoredSelfOnly",
                   true,
                   true,
                   {"'SELF'"},
                   {{"Content-Security-Policy", kBase + "; frame-ancestors 'self'"},
                    {"X-Frame-Options", "SAMEORIGIN"}}},
        PolicyCase{"CspOnBlockingOnStoredSelfAndSite",
                   true,
                   true,
                   {"'self'", "https://app.example.com"},
                   {{"Content-Security-Policy", kBase + "; frame-ancestors 'self' https://app.example.com"}}},
        PolicyCase{"CspOffBlockingOnEmpty", true, false, {}, {{"X-Frame-Options", "SAMEORIGIN"}}},
        PolicyCase{"CspOffBlockingOnSites", true, false, kTwoSites, {{"X-Frame-Options", "SAMEORIGIN"}}},
        PolicyCase{"CspOffBlockingOffEmpty", false, false, {}, {}},
        PolicyCase{"CspOffBlockingOffSites", false, false, kTwoSites, {}}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// n sites of the form a large whitelist has: https://app7.example-company.com.
std::vector<std::string> CompanySites(size_t n) {
    // The running number makes each site different. A site takes 31 bytes plus its digits, so site
    // 7 has 32 and site 1799 has 35, and each costs one blank more in the policy.
    std::vector<std::string> sites;
    for (size_t i = 0; i < n; ++i)
        sites.push_back("https://app" + std::to_string(i) + ".example-company.com");
    return sites;
}

// The Content-Security-Policy value nginx sends for a rendered config: the
// header's value with every variable replaced by the value its http-level
// map gives, as nginx computes it per answer.
std::string SentPolicy(const RenderedConfig& rendered) {
    std::map<std::string, std::string> mapped;
    for (const Directive& d : ReadNginxConfig(rendered.mainText)) {
        // A map's context reads "http map", its source, then the variable it sets, so the text
        // after the last blank is that variable. rfind(text, 0) == 0 can only match at position 0,
        // which makes it a test for a prefix; the tests below use it in the same way.
        if (d.context.rfind("http map ", 0) == 0 && d.words.size() == 2 && d.words[0] == "default")
            mapped[d.context.substr(d.context.rfind(' ') + 1)] = d.words[1];
    }
    // A missing header gives an empty string here, which then fails the caller's comparison.
    std::string value = PolicyHeaders(rendered.policyText)["Content-Security-Policy"];
    std::string sent;
    static const std::regex variable(R"(\$[a-z_0-9]+)");
    // The iterator points into value and at the regex, so both must outlive the loop: value is a
    // named local and the regex is static.
    std::sregex_iterator it(value.begin(), value.end(), variable), end;
    size_t last = 0;
    // Each round copies the plain text since the last variable, then the variable's mapped value.
    // For "x $a y" with $a mapped to "1" it adds "x " and "1" and sets last to 4, which leaves "
    // y" for the return.
    for (; it != end; ++it) {
        sent += value.substr(last, it->position() - last);
        EXPECT_EQ(mapped.count(it->str()), 1u) << it->str() << " has no map";
        sent += mapped[it->str()];
        last = it->position() + it->length();
    }
    return sent + value.substr(last);
}

// Longest word of a config text: nginx refuses one past 4 KiB.
size_t LongestWord(const std::string& text) {
    size_t longest = 0;
    for (const Directive& d : ReadNginxConfig(text)) {
        for (const std::string& word : d.words) longest = std::max(longest, word.size());
    }
    return longest;
}

// The whole policy is 98 bytes of fixed text plus the sites. 60 sites make 2128 bytes, which one
// word could hold; 1000 make 34988, which needs at least nine words of 4000. 1800 make 63788 and
// must still be accepted, 1900 make 67388 and must be refused, so kMaxPolicyBytes has to lie
// between those two.
TEST(LongWhitelist, IsSentWholeInOneHeaderFromPartsNginxTakesUpToTheLimit) {
    const struct {
        size_t sites;
        bool rendered;
    } cases[] = {{1, true}, {60, true}, {1000, true}, {1800, true}, {1900, false}, {100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sites) + " sites");
        HttpdSettings settings;
        settings.frameBlocking = true;
        settings.frameSources = CompanySites(c.sites);
        // Built by hand rather than taken from the renderer, so a site lost, doubled or cut where
        // two parts meet shows as a difference.
        std::string expected = kBase + "; frame-ancestors 'self'";
        for (const std::string& site : settings.frameSources) expected += " " + site;
        tav_support::StatusOr<RenderedConfig> result = RenderNginxConfig(settings, Deployment());
        EXPECT_EQ(result.ok(), c.rendered);
        // Goes by the result, not by c.rendered, so an unexpected refusal is reported with its
        // message and *result is never read without a value.
        if (!result.ok()) {
            // The reason names the size and the limit, for the answer that refuses the set.
            EXPECT_NE(result.status().message().find(std::to_string(expected.size()) + " bytes"),
                      std::string::npos)
                << result.status().message();
            EXPECT_NE(result.status().message().find(std::to_string(kMaxPolicyBytes)), std::string::npos);
            continue;
        }
        EXPECT_EQ(SentPolicy(*result), expected);
        // 4000 stays 96 bytes below the 4096 at which nginx gives up on a word.
        EXPECT_LE(LongestWord(result->mainText), 4000u);
        EXPECT_LE(LongestWord(result->policyText), 4000u);
        // This policy names other sites, so the older header must be gone here too.
        EXPECT_EQ(PolicyHeaders(result->policyText).count("X-Frame-Options"), 0u);
    }
}

// Stored proxies, which must come back from the config as they are and in the same order.
struct ProxyCase {
    const char* name;
    std::vector<std::string> proxies;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class TrustedProxies : public ::testing::TestWithParam<ProxyCase> {};

// The header and the recursion are written once whatever the list holds, also for the empty one,
// where no set_real_ip_from makes nginx believe the header of anyone.
TEST_P(TrustedProxies, AreEachTrustedInStoredOrderWithRecursiveForwardedFor) {
    HttpdSettings settings;
    settings.trustedProxies = GetParam().proxies;
    const std::vector<Directive> all = ReadNginxConfig(Render(settings).mainText);
    std::vector<std::string> trusted;
    for (const Directive& d : Named(all, "set_real_ip_from")) {
        EXPECT_EQ(d.context, "http server");
        // Stops the test before words[1] is read from a line that has no address.
        ASSERT_EQ(d.words.size(), 2u);
        trusted.push_back(d.words[1]);
    }
    EXPECT_EQ(trusted, GetParam().proxies);
    const std::vector<Directive> header = Named(all, "real_ip_header");
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].words, (std::vector<std::string>{"real_ip_header", "X-Forwarded-For"}));
    // With "on" nginx walks X-Forwarded-For from the right past each trusted address and takes the
    // first one that is not trusted. With "off" it would take the last entry, so a request that
    // came through two listed proxies would be counted as the first proxy's instead of the
    // client's.
    const std::vector<Directive> recursive = Named(all, "real_ip_recursive");
    ASSERT_EQ(recursive.size(), 1u);
    EXPECT_EQ(recursive[0].words, (std::vector<std::string>{"real_ip_recursive", "on"}));
}

// Single addresses and networks of both families; the mixed list is in no sorted order, so a
// renderer that sorted or grouped them would fail.
INSTANTIATE_TEST_SUITE_P(
    Lists, TrustedProxies,
    ::testing::Values(ProxyCase{"None", {}}, ProxyCase{"IPv4", {"192.168.1.0/24", "10.0.0.7"}},
                      ProxyCase{"IPv6", {"2001:db8::/32", "::1"}},
                      ProxyCase{"Mixed", {"10.0.0.0/8", "fd00::/8", "127.0.0.2", "2001:db8::1/128"}}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// The directives inside the server block of all whose block holds a
// directive named marker (server_name: the interface; default_server's
// listen: the server that answers 421).
std::vector<Directive> ServerBlock(const std::vector<Directive>& all, const std::string& marker) {
    // The parsed config is a flat list: a block's opening is an entry of its own, here the single
    // word "server" in context "http", and what the block holds follows with a context that begins
    // "http server". The upstream's "server unix:..." line has two words and another context, so
    // it is not taken for a block.
    std::vector<Directive> block;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!(all[i].context == "http" && all[i].words == std::vector<std::string>{"server"})) continue;
        block.clear();
        bool marked = false;
        // The next server's opening has the context "http", which ends this loop, so two
        // neighbouring servers never run together in one result.
        for (size_t j = i + 1; j < all.size() && all[j].context.rfind("http server", 0) == 0; ++j) {
            block.push_back(all[j]);
            const std::vector<std::string>& words = all[j].words;
            // server_name is a directive's first word, while default_server is the last parameter
            // of a listen line, so the two markers are looked for in different places.
            if (words.at(0) == marker || (marker == "default_server" && words.back() == "default_server"))
                marked = true;
        }
        if (marked) return block;
    }
    // The failure is recorded but the test goes on with an empty block, so callers check counts or
    // use at() before they read words.
    ADD_FAILURE() << "no server block with " << marker;
    return {};
}

// Where each directive stands decides what nginx does with it, so these are
// checked by block, for settings that fill every part of the config.
// nginx's own 500, 502 and 504 of a proxied request, answered 503.
const std::vector<std::string> kUpstreamShortPage = {"error_page", "500",  "502",
                                                     "504",        "=503", "@upstream_short"};

// gtest builds a new fixture for each test, so the config is rendered afresh and no test sees
// another's changes.
class ConfigLayout : public ::testing::Test {
protected:
    // The order matters: the settings are rendered, the text is parsed, and only then are the two
    // server blocks picked out of the parsed list. Blocking, sites and a proxy are all set so that
    // each optional part of the config is present.
    ConfigLayout() {
        settings.frameBlocking = true;
        settings.frameSources = kTwoSites;
        settings.trustedProxies = {"10.0.0.0/8"};
        rendered = Render(settings);
        all = ReadNginxConfig(rendered.mainText);
        interface = ServerBlock(all, "server_name");
        misdirected = ServerBlock(all, "default_server");
    }

    // The words of the only directive named name in context, in the
    // interface's server block for a context in a server, else anywhere.
    std::vector<std::string> Only(const std::string& context, const std::string& name) {
        // Without a match the result is empty, so a caller's at(1) throws instead of reading past
        // the end; with several, the last one is returned and the count fails.
        std::vector<std::string> words;
        int count = 0;
        // The interface, the 421 server and the control server share the context "http server", so
        // a search through all of them would count the listen line three times.
        for (const Directive& d : Named(context.rfind("http server", 0) == 0 ? interface : all, name)) {
            if (d.context == context) {
                words = d.words;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << name << " in " << context;
        return words;
    }

    // The words of every error_page of the interface's server in context, in order.
    std::vector<std::vector<std::string>> ErrorPagesOf(const std::string& context) {
        // An empty result means that the block has no error_page of its own and therefore inherits
        // the server's.
        std::vector<std::vector<std::string>> pages;
        for (const Directive& d : Named(interface, "error_page")) {
            if (d.context == context) pages.push_back(d.words);
        }
        return pages;
    }

    // The proxy_set_header lines of a block, name -> value.
    static std::map<std::string, std::string> HeadersSetIn(const std::vector<Directive>& block,
                                                           const std::string& context) {
        // Only lines that stand directly in context count, so an empty map means that the block
        // inherits its headers from the level above.
        std::map<std::string, std::string> set;
        for (const Directive& d : Named(block, "proxy_set_header")) {
            if (d.context == context) set[d.words.at(1)] = d.words.at(2);
        }
        return set;
    }

    HttpdSettings settings;
    RenderedConfig rendered;
    // all is the whole main config; the next two are copies of the parts of it that belong to one
    // server each. The policy snippet is a separate text, in rendered.policyText.
    std::vector<Directive> all;
    std::vector<Directive> interface;
    std::vector<Directive> misdirected;
};

// nginx inherits add_header from the level above only where a block has none of its own. A single
// add_header in a location would therefore silently drop the policy headers from that location's
// answers.
TEST_F(ConfigLayout, HasNoAddHeaderOutsideThePolicySnippet) {
    EXPECT_TRUE(Named(all, "add_header").empty());
    const std::vector<std::string> include = {"include", "/srv/nimb/run/httpd/conf/policy-7.conf"};
    EXPECT_EQ(Only("http server", "include"), include);
    // The server that answers 421 includes it too: its answers are answers.
    ASSERT_EQ(Named(misdirected, "include").size(), 1u);
    EXPECT_EQ(Named(misdirected, "include")[0].words, include);
    // One include for each of the two TLS servers, so the control socket's server has none.
    EXPECT_EQ(Named(all, "include").size(), 2u);
}

// proxy_set_header is inherited all or nothing: a location that sets one header loses all of the
// server's. So each location with headers of its own has to repeat the full set.
TEST_F(ConfigLayout, GivesEveryProxiedLocationTheForwardedHeaders) {
    const std::map<std::string, std::string> forwarded = {{"Connection", ""},
                                                          {"Host", "$http_host"},
                                                          {"X-Forwarded-For", "$remote_addr"},
                                                          {"X-Forwarded-Proto", "$scheme"}};
    // X-Forwarded-For is replaced, not appended to, so a value the client sent is not passed on;
    // $remote_addr is already the client behind a trusted proxy by then. The empty Connection
    // drops nginx's default "close", without which the kept-alive upstream connections could not
    // be used again.
    EXPECT_EQ(HeadersSetIn(interface, "http server"), forwarded);
    for (const Directive& pass : Named(interface, "proxy_pass")) {
        std::map<std::string, std::string> own = HeadersSetIn(interface, pass.context);
        if (own.empty()) continue;  // inherits the server's
        // A location with headers of its own asks about the session without
        // the body, so it drops Content-Length and sends the rest alike.
        SCOPED_TRACE(pass.context);
        EXPECT_EQ(own["Content-Length"], "");
        own.erase("Content-Length");
        EXPECT_EQ(own, forwarded);
        // Dropping the length and dropping the body belong together: a body sent without its
        // length would be read by the upstream as the start of another request.
        bool bodyOff = false;
        for (const Directive& d : Named(interface, "proxy_pass_request_body"))
            bodyOff = bodyOff || (d.context == pass.context && d.words.at(1) == "off");
        EXPECT_TRUE(bodyOff);
    }
    // The policy snippet sets these three itself, and add_header adds to what the upstream sent
    // rather than replacing it, so without hiding them an answer could carry two values.
    std::vector<std::string> hidden;
    for (const Directive& d : Named(all, "proxy_hide_header")) {
        EXPECT_EQ(d.context, "http server");
        hidden.push_back(d.words.at(1));
    }
    EXPECT_EQ(hidden,
              (std::vector<std::string>{"Content-Security-Policy", "X-Frame-Options", "Cache-Control"}));
}

TEST_F(ConfigLayout, PassesTheHostPathsToTheUpstreamSocketAndAsksForASessionFirstWhereOneIsNeeded) {
    std::map<std::string, bool> proxied;  // location -> asks for a live session first
    for (const Directive& d : Named(interface, "proxy_pass")) {
        EXPECT_EQ(d.words.at(1).rfind("http://apihost", 0), 0u) << d.words.at(1);
        proxied[d.context] = false;
    }
    for (const Directive& d : Named(interface, "auth_request")) {
        EXPECT_EQ(d.words.at(1), "/-/session-live");
        // at() throws for a location that asks about the session but passes nothing on, so such a
        // location fails the test instead of being added to the map.
        proxied.at(d.context) = true;
    }
    // Compared as a whole, so a new proxied location fails here until someone has decided whether
    // it must ask for a session first.
    const std::map<std::string, bool> expected = {
        {"http server location = /login", false},          {"http server location = /logout", false},
        {"http server location = /session", false},        {"http server location /api/", false},
        {"http server location /account/", false},         {"http server location = /sessions", false},
        {"http server location /sessions/", false},        {"http server location = /trial", false},
        {"http server location = /events", false},         {"http server location /trial/", false},
        {"http server location @api_session_first", true}, {"http server location @session_first", true},
        {"http server location = /-/session-live", false},
    };
    EXPECT_EQ(proxied, expected);
    // A location that needs a session sends a request that could carry a
    // large body to the named location of its body limit, which asks first.
    const std::map<std::string, std::string> asksThrough = {
        {"/api/", "@api_session_first"},  {"/account/", "@session_first"}, {"= /sessions", "@session_first"},
        {"/sessions/", "@session_first"}, {"= /trial", "@session_first"},  {"/trial/", "@session_first"},
        {"= /events", "@session_first"},
    };
    // The path of such a request: $session_first is set, the location returns 418, and its
    // error_page hands the request to the named location, where auth_request asks before the body
    // is passed on. The bare "=" lets the named location's own status reach the client instead of
    // 418. The page for a failing upstream is repeated because an error_page in the location
    // switches off the server's.
    for (const auto& [location, named] : asksThrough) {
        const std::string context = "http server location " + location;
        EXPECT_EQ(ErrorPagesOf(context), (std::vector<std::vector<std::string>>{
                                             {"error_page", "418", "=", named}, kUpstreamShortPage}));
        EXPECT_EQ(Only(context + " if ($session_first)", "return"),
                  (std::vector<std::string>{"return", "418"}));
        // Else the question's 401 would get nginx's own page, not the JSON.
        EXPECT_EQ(Only(context, "recursive_error_pages").at(1), "on");
    }
    // The question goes to the upstream's /session/live, whatever path the client asked for.
    EXPECT_EQ(Only("http server location = /-/session-live", "proxy_pass").at(1),
              "http://apihost/session/live");
    // A one-word directive: it limits the location to nginx's own subrequests, so a client cannot
    // ask for it directly.
    EXPECT_EQ(Only("http server location = /-/session-live", "internal").size(), 1u);
    EXPECT_EQ(ErrorPagesOf("http server"),
              (std::vector<std::vector<std::string>>{kUpstreamShortPage,
                                                     {"error_page", "401", "@session_refused"}}));
    // nginx answers the refusal itself, so the body it has not read is discarded.
    EXPECT_EQ(Only("http server location @session_refused", "return").at(1), "401");
    EXPECT_EQ(Only("http upstream apihost", "server"),
              (std::vector<std::string>{"server", "unix:/srv/nimb/run/apihost.sock"}));
    EXPECT_EQ(Only("http upstream apihost", "keepalive").at(1), "64");
}

// A named location takes its limits from the server, not from the location that handed the request
// over. So 64m has to stand both in /api/ and in @api_session_first, or a large upload would meet
// the server's 64k after the handover.
TEST_F(ConfigLayout, AllowsLargeBodiesOnlyForTheApi) {
    EXPECT_EQ(Only("http server", "client_max_body_size").at(1), "64k");
    EXPECT_EQ(Only("http server location /api/", "client_max_body_size").at(1), "64m");
    EXPECT_EQ(Only("http server location @api_session_first", "client_max_body_size").at(1), "64m");
    // What is passed on without asking first stays in memory.
    EXPECT_EQ(Only("http server", "client_body_buffer_size").at(1), "64k");
    // The questions about the session carry no body, so no limit applies to them.
    for (const Directive& d : Named(all, "client_max_body_size")) {
        if (d.context == "http server" || d.context == "http server location /api/" ||
            d.context == "http server location @api_session_first")
            continue;
        EXPECT_EQ(d.words.at(1), "0") << d.context;
        EXPECT_EQ(d.context, "http server location = /-/session-live");
    }
}

// The map's patterns, read as nginx matches them (PCRE, which agrees with
// std::regex on these), against the protocol, Transfer-Encoding and
// Content-Length of a request: "" passes it on, 1 asks first.
TEST_F(ConfigLayout, AsksFirstForABodyOfUnknownLengthOrDeclaredAbove64KiB) {
    std::vector<std::pair<std::regex, std::string>> patterns;
    std::string otherwise;
    for (const Directive& d : all) {
        // The map's source joins the three values with colons, so a key such as "HTTP/1.1::9" is a
        // request without Transfer-Encoding and with a length of 9.
        if (d.context !=
            "http map $server_protocol:$http_transfer_encoding:$http_content_length $session_first")
            continue;
        if (d.words.at(0) == "default") {
            otherwise = d.words.at(1);
        } else {
            // The leading ~ marks a case-sensitive regex in a map and is not part of the pattern,
            // so it is cut off before std::regex reads the rest.
            ASSERT_EQ(d.words.at(0).at(0), '~') << d.words.at(0);
            patterns.emplace_back(std::regex(d.words.at(0).substr(1)), d.words.at(1));
        }
    }
    // With exactly two patterns and the default "1", whatever the patterns do not recognise asks
    // first: a pattern that misses a case costs a question, not an unchecked body.
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(otherwise, "1");
    // nginx tries a map's regexes in the order they are written and takes the first that matches,
    // so the order of the vector is kept. The default applies only when none matches.
    const auto asksFirst = [&](const std::string& key) {
        for (const auto& [pattern, value] : patterns) {
            if (std::regex_search(key, pattern)) return !value.empty();
        }
        return !otherwise.empty();
    };
    // A regex can only compare digit by digit, so the lengths probe each position around 65536:
    // 65529 and 65536 pass, 65537, 65540, 65600, 66000 and 70000 ask. "065536" asks although its
    // value is within the limit. HTTP/1 without either header has no body and passes, while HTTP/2
    // may send one without declaring it and asks. HTTP/3 asks even for 10 bytes.
    const struct {
        const char* key;
        bool asked;
    } rows[] = {
        {"HTTP/1.1::", false},       {"HTTP/1.0::", false},         {"HTTP/1.1::0", false},
        {"HTTP/1.1::9", false},      {"HTTP/1.1::9999", false},     {"HTTP/1.1::59999", false},
        {"HTTP/1.1::64999", false},  {"HTTP/1.1::65499", false},    {"HTTP/1.1::65529", false},
        {"HTTP/1.1::65536", false},  {"HTTP/1.1::65537", true},     {"HTTP/1.1::65540", true},
        {"HTTP/1.1::65600", true},   {"HTTP/1.1::66000", true},     {"HTTP/1.1::70000", true},
        {"HTTP/1.1::100000", true},  {"HTTP/1.1::66060288", true},  {"HTTP/1.1::065536", true},
        {"HTTP/1.1:chunked:", true}, {"HTTP/1.1:chunked:10", true}, {"HTTP/2.0::", true},
        {"HTTP/2.0::0", false},      {"HTTP/2.0::65536", false},    {"HTTP/2.0::65537", true},
        {"HTTP/3.0::10", true},      {"HTTP/1.1::1x", true},
    };
    for (const auto& row : rows) EXPECT_EQ(asksFirst(row.key), row.asked) << row.key;
}

// The listen line is compared whole: without "ssl" the port would speak plain HTTP, and without
// "http2" clients could not negotiate HTTP/2.
TEST_F(ConfigLayout, ListensWithTlsAndHttp2AndServesThePageAtTheRoot) {
    EXPECT_EQ(Only("http server", "listen"),
              (std::vector<std::string>{"listen", "127.0.0.1:8443", "ssl", "http2"}));
    EXPECT_EQ(Only("http server", "ssl_certificate").at(1), "/srv/nimb/etc/httpd/tls/cert.pem");
    EXPECT_EQ(Only("http server", "ssl_certificate_key").at(1), "/srv/nimb/etc/httpd/tls/key.pem");
    EXPECT_EQ(Only("http server", "root").at(1), "/srv/nimb/run/httpd/www");
}

// nginx gives a request whose Host matches no server_name to the default server of that address.
// Without this block that would be the first server listed, so the interface would answer to any
// host name.
TEST_F(ConfigLayout, AnswersAHostOfNoServerNameWith421OnTheSameAddressAndCertificate) {
    EXPECT_EQ(Only("http server", "server_name"),
              (std::vector<std::string>{"server_name", "127.0.0.1", "localhost"}));
    const std::vector<Directive> listen = Named(misdirected, "listen");
    ASSERT_EQ(listen.size(), 1u);
    EXPECT_EQ(listen[0].words,
              (std::vector<std::string>{"listen", "127.0.0.1:8443", "ssl", "http2", "default_server"}));
    EXPECT_TRUE(Named(misdirected, "server_name").empty());
    // Both servers share one address, and the TLS handshake can take place before nginx knows the
    // host, so the TLS lines must be the same in both.
    for (const char* tls : {"ssl_certificate", "ssl_certificate_key", "ssl_protocols"}) {
        ASSERT_EQ(Named(misdirected, tls).size(), 1u) << tls;
        EXPECT_EQ(Named(misdirected, tls)[0].words, Only("http server", tls)) << tls;
    }
    const std::vector<Directive> returns = Named(misdirected, "return");
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].words.at(1), "421");
    // Only the start of the JSON is fixed, up to the code; the wording of the message after it may
    // change freely.
    EXPECT_EQ(returns[0].words.at(2).rfind("{\"ok\":false,\"error\":{\"code\":421,", 0), 0u);
    // A request for a foreign host is answered by nginx alone and never reaches the upstream.
    EXPECT_TRUE(Named(misdirected, "proxy_pass").empty());
}

TEST_F(ConfigLayout, CutsSlowHeadersAndCapsWhatOneClientHolds) {
    EXPECT_EQ(Only("http", "client_header_timeout").at(1), "5s");
    EXPECT_EQ(Only("http", "client_body_timeout").at(1), "5s");
    // An HTTP/2 header block is cut after both together.
    EXPECT_EQ(Only("http", "keepalive_timeout").at(1), "5s");
    EXPECT_EQ(Only("http", "limit_conn_zone"),
              (std::vector<std::string>{"limit_conn_zone", "$binary_remote_addr", "zone=per_client:10m"}));
    // Both TLS servers name the same zone, so a client's connections to the interface and to the
    // 421 server are counted together against the 64.
    EXPECT_EQ(Only("http server", "limit_conn"),
              (std::vector<std::string>{"limit_conn", "per_client", "64"}));
    ASSERT_EQ(Named(misdirected, "limit_conn").size(), 1u);
    EXPECT_EQ(Named(misdirected, "limit_conn")[0].words.at(2), "64");
    EXPECT_EQ(Only("events", "worker_connections").at(1), "4096");
    // A client connection and its upstream connection, and files.
    EXPECT_GE(std::stoi(Only("", "worker_rlimit_nofile").at(1)), 2 * 4096);
}

TEST_F(ConfigLayout, AnswersEveryProxiedRequestTheUpstreamCouldNotTake503) {
    // A location with an error_page of its own inherits none of the server's.
    for (const Directive& pass : Named(interface, "proxy_pass")) {
        SCOPED_TRACE(pass.context);
        std::vector<std::vector<std::string>> pages = ErrorPagesOf(pass.context);
        // Follows nginx's inheritance: the location's own pages if it has any, else the server's.
        // Exactly one of them must be the 503 page.
        if (pages.empty()) pages = ErrorPagesOf("http server");
        EXPECT_EQ(std::count(pages.begin(), pages.end(), kUpstreamShortPage), 1);
    }
    // The other end of that page: a 502 from a full or stopped upstream is handed to
    // @upstream_short, which returns 503 with a JSON body, so a client that reads JSON never meets
    // nginx's HTML page.
    std::vector<Directive> answers;
    for (const Directive& d : Named(interface, "return")) {
        if (d.context == "http server location @upstream_short") answers.push_back(d);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].words.at(1), "503");
    EXPECT_EQ(answers[0].words.at(2).rfind("{\"ok\":false,\"error\":{\"code\":503,", 0), 0u);
}

// The body is the deployment's generation, 7 here, so whoever asks on the control socket learns
// which config the answering worker runs. The search goes through all servers, so a second such
// location on the TLS port would fail the count.
TEST_F(ConfigLayout, AnswersItsGenerationOnTheControlSocketOnly) {
    std::vector<Directive> returns;
    for (const Directive& d : Named(all, "return")) {
        if (d.context.find("/-/generation") != std::string::npos) returns.push_back(d);
    }
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].words, (std::vector<std::string>{"return", "200", "7"}));
    std::vector<std::string> listens;
    for (const Directive& d : Named(all, "listen")) listens.push_back(d.words.at(1));
    // In the order of the config: the two TLS servers on their shared address, then the control
    // server on its Unix socket.
    EXPECT_EQ(listens, (std::vector<std::string>{"127.0.0.1:8443", "127.0.0.1:8443",
                                                 "unix:/srv/nimb/run/httpd/control.sock"}));
}

TEST_F(ConfigLayout, KeepsEveryStatePathUnderTheGivenFolders) {
    EXPECT_EQ(Only("", "pid").at(1), "/srv/nimb/run/httpd/nginx.pid");
    EXPECT_EQ(Only("", "worker_shutdown_timeout").at(1), "30s");
    // nginx falls back to a path built into it for each of these that the config leaves out, also
    // for the protocols not used here, so all five must be given.
    for (const char* temp : {"client_body_temp_path", "proxy_temp_path", "fastcgi_temp_path",
                             "uwsgi_temp_path", "scgi_temp_path"}) {
        EXPECT_EQ(Only("http", temp).at(1).rfind("/srv/nimb/run/httpd/tmp/", 0), 0u) << temp;
    }
}

// nginx writes no log file: its error log is its standard error, which the
// host passes on, and no server or location keeps an access log.
TEST_F(ConfigLayout, LogsErrorsToStandardErrorAndRequestsNowhere) {
    EXPECT_EQ(Only("", "error_log"), (std::vector<std::string>{"error_log", "stderr", "notice"}));
    // Set at the http level, "off" is inherited by each server and location; the loop below makes
    // sure that none of them turns a log back on.
    EXPECT_EQ(Only("http", "access_log"), (std::vector<std::string>{"access_log", "off"}));
    for (const char* name : {"error_log", "access_log"}) {
        for (const Directive& d : Named(all, name)) {
            EXPECT_TRUE(d.words.at(1) == "stderr" || d.words.at(1) == "off")
                << name << " " << d.words.at(1) << " in " << d.context;
        }
    }
}

// The values differ from those the other tests see, so a number fixed in the renderer would show
// up.
TEST(DeploymentLimits, AreWrittenAsGivenAndRefusedOutOfRange) {
    NginxDeployment deployment = Deployment();
    deployment.workerConnections = 128;
    deployment.connectionsPerClient = 8;
    deployment.headerTimeoutSeconds = 3;
    deployment.keepaliveSeconds = 4;
    const std::vector<Directive> all = ReadNginxConfig(Render(HttpdSettings(), deployment).mainText);
    EXPECT_EQ(Named(all, "worker_connections").at(0).words.at(1), "128");
    EXPECT_EQ(Named(all, "client_header_timeout").at(0).words.at(1), "3s");
    EXPECT_EQ(Named(all, "keepalive_timeout").at(0).words.at(1), "4s");
    for (const Directive& d : Named(all, "limit_conn")) EXPECT_EQ(d.words.at(2), "8");
    // Each change breaks one limit of a deployment that was accepted above. 129 connections per
    // client is one more than its 128 worker connections, so a single client could take them all.
    for (auto change : std::vector<void (*)(NginxDeployment&)>{
             [](NginxDeployment& d) { d.workerConnections = 8; },
             [](NginxDeployment& d) { d.connectionsPerClient = 0; },
             [](NginxDeployment& d) { d.connectionsPerClient = 129; },
             [](NginxDeployment& d) { d.headerTimeoutSeconds = 0; },
             [](NginxDeployment& d) { d.keepaliveSeconds = 0; },
         }) {
        // A fresh copy for each change, so that an earlier bad value cannot be what causes a later
        // refusal.
        NginxDeployment bad = deployment;
        change(bad);
        EXPECT_FALSE(RenderNginxConfig(HttpdSettings(), bad).ok());
    }
}

// The limits that go in, and in slots the number of connections per worker that must come out.
struct SlotsCase {
    const char* name;
    std::size_t descriptorLimit;
    std::size_t upstreamCap;
    int workers;
    int slots;
};

// The smaller of two bounds wins. By the cap: 17436 shared by 2 workers is 8718, less 64 idle ones
// 8654, twice that 17308. By 20000 descriptors: (20000 - 256) / 2 = 9872, so the second row is
// bounded by the descriptors. One worker with a cap of 5000 gets 2 * 4936 = 9872. The last two
// rows run into the fixed floor and ceiling.
TEST(WorkerConnections, FitTheUpstreamCapAndTheDescriptorLimit) {
    const SlotsCase cases[] = {
        // serve's cap for 20,000 descriptors is 17,436: the workers' share less their idle ones, twice.
        {"the upstream's cap bounds them", SIZE_MAX, 17436, 2, 2 * (17436 / 2 - 64)},
        {"then the descriptor limit", 20000, 17436, 2, (20000 - 256) / 2},
        {"one worker takes the whole cap", 1u << 20, 5000, 1, 2 * (5000 - 64)},
        {"a small limit leaves nginx its fewest", 64, 16, 2, kFewestWorkerConnections},
        {"a large one its most", SIZE_MAX, SIZE_MAX, 2, kMostWorkerConnections},
    };
    for (const SlotsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int slots = WorkerConnectionsFor(c.descriptorLimit, c.upstreamCap, c.workers);
        EXPECT_EQ(slots, c.slots);
        NginxDeployment deployment = Deployment();
        deployment.workerProcesses = c.workers;
        deployment.workerConnections = slots;
        const std::vector<Directive> all = ReadNginxConfig(Render(HttpdSettings(), deployment).mainText);
        EXPECT_EQ(Named(all, "worker_connections").at(0).words.at(1), std::to_string(slots));
        // The floor wins over both limits, so the bounds checked below need not hold for it.
        if (slots == kFewestWorkerConnections) continue;
        // Each relayed request holds a client and an upstream slot; each worker keeps idle ones too.
        const std::size_t relayed =
            static_cast<std::size_t>(c.workers) * (slots / 2 + kIdleUpstreamConnections);
        // Works the sum backwards: in the first row 17308 / 2 + 64 is 8718 for each worker, and
        // two workers reach exactly the cap of 17436. One pair of slots more would go over it.
        EXPECT_LE(relayed, c.upstreamCap);
        const std::size_t descriptors = std::stoul(Named(all, "worker_rlimit_nofile").at(0).words.at(1));
        EXPECT_LE(descriptors, c.descriptorLimit);
    }
}

// The names are written into server_name, so one with syntax bytes could end the directive or open
// a block.
TEST(ServerNames, AreRefusedUnlessEachIsAHostNameOrAddressInNormalForm) {
    NginxDeployment deployment = Deployment();
    deployment.serverNames = {"admin.example.com", "[::1]", "*.example.org", "10.0.0.1"};
    EXPECT_TRUE(RenderNginxConfig(HttpdSettings(), deployment).ok());
    for (const char* bad : {"a;b", "a b", "ADMIN.example.com", "::1", "$host", "a}", "", "x\ny"}) {
        // The bad name comes second, after a good one, so a check of the first name alone would
        // not pass. "ADMIN.example.com" is refused for its capitals and "::1" for its missing
        // brackets, while "[::1]" is accepted above.
        deployment.serverNames = {"localhost", bad};
        const tav_support::StatusOr<RenderedConfig> result = RenderNginxConfig(HttpdSettings(), deployment);
        ASSERT_FALSE(result.ok()) << PrintableText(bad);
        EXPECT_NE(result.status().message().find("server name"), std::string::npos);
    }
    // Without any name no Host would match the interface and each request would end at the 421
    // server, so an empty list is refused as well.
    deployment.serverNames.clear();
    EXPECT_FALSE(RenderNginxConfig(HttpdSettings(), deployment).ok());
}

// 31536000 seconds are 365 days. Browsers keep to HTTPS for that long after a single answer, and
// turning the option off again does not reach them, so it must stay out unless asked for.
TEST(StrictTransportSecurity, IsSentOnlyWhenTheDeploymentAsksForIt) {
    NginxDeployment deployment = Deployment();
    EXPECT_EQ(
        PolicyHeaders(Render(HttpdSettings(), deployment).policyText).count("Strict-Transport-Security"), 0u);
    deployment.strictTransportSecurity = true;
    EXPECT_EQ(PolicyHeaders(Render(HttpdSettings(), deployment).policyText)["Strict-Transport-Security"],
              "max-age=31536000");
}

// The directive belongs at the top level, outside any block. Without an account it is left out
// entirely rather than written with empty words, which nginx would not read as "no user".
TEST(ConfigUser, NamesTheWorkerUserOnlyWhenGiven) {
    EXPECT_TRUE(Named(ReadNginxConfig(Render(HttpdSettings()).mainText), "user").empty());
    NginxDeployment deployment = Deployment();
    deployment.workerUser = "nimb-www";
    deployment.workerGroup = "nimb-www";
    const std::vector<Directive> users =
        Named(ReadNginxConfig(Render(HttpdSettings(), deployment).mainText), "user");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].context, "");
    EXPECT_EQ(users[0].words, (std::vector<std::string>{"user", "nimb-www", "nimb-www"}));
}

// One stored value that must be refused, as a source or as a proxy. named is the text to look for
// in the message, so a refusal for some other reason does not pass.
struct HostileCase {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> proxies;
    const char* named;  // how the refusal names the value
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileStoredValue : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileStoredValue, RefusesTheWholeConfig) {
    const HostileCase& c = GetParam();
    HttpdSettings settings;
    // Blocking has to be on, as the sources are checked only when a policy carries them; cspHeader
    // keeps its default, which is on.
    settings.frameBlocking = true;
    settings.frameSources = c.sources;
    settings.trustedProxies = c.proxies;
    const tav_support::StatusOr<RenderedConfig> result = RenderNginxConfig(settings, Deployment());
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.status().message().find(c.named), std::string::npos) << result.status().message();
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileStoredValue,
    ::testing::Values(
        HostileCase{"SourceWithSemicolon",
                    {"https://a.example", "https://b.example;script-src *"},
                    {},
                    "\"https://b.example;script-src *\""},
        HostileCase{"SourceWithDoubleQuote", {"https://a.example\"always"}, {}, "https://a.example\"always"},
        HostileCase{"SourceWithSingleQuote", {"'unsafe-inline'"}, {}, "'unsafe-inline'"},
        HostileCase{
            "SourceWithNewline", {"https://a.example\nadd_header"}, {}, "https://a.example\\x0aadd_header"},
        HostileCase{"SourceWithVariable", {"$http_x_evil"}, {}, "$http_x_evil"},
        HostileCase{"SourceWithBrace", {"https://a.example{"}, {}, "https://a.example{"},
        HostileCase{"SourceWithClosingBrace", {"}"}, {}, "\"}\""},
        HostileCase{"SourceWithBlank", {"https://a.example https://b.example"}, {}, "a.example https"},
        HostileCase{"SourceWithHash", {"https://a.example#x"}, {}, "#x"},
        HostileCase{"SourceWithBackslash", {"https://a.example\\"}, {}, "a.example\\x5c"},
        HostileCase{"EmptySource", {""}, {}, "source \"\""},
        HostileCase{"ProxyWithBlank", {}, {"10.0.0.0 /8"}, "\"10.0.0.0 /8\""},
        HostileCase{"ProxyWithSemicolon", {}, {"10.0.0.1;"}, "10.0.0.1;"},
        HostileCase{"ProxyWithNewline", {}, {"10.0.0.1\nallow"}, "10.0.0.1\\x0aallow"},
        HostileCase{"ProxyVariable", {}, {"$remote_addr"}, "$remote_addr"},
        HostileCase{"ProxyPrefixTooLong", {}, {"10.0.0.0/33"}, "10.0.0.0/33"},
        HostileCase{"ProxyHostBitsSet", {}, {"10.0.0.1/8"}, "10.0.0.1/8"},
        HostileCase{"ProxyHostname", {}, {"proxy.example"}, "proxy.example"},
        HostileCase{
            "GoodProxiesThenOneBad", {}, {"10.0.0.0/8", "::1", "192.168.0.0/16 "}, "192.168.0.0/16 "}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The same bad source three times: without blocking there is no frame-ancestors, and without the
// CSP only X-Frame-Options is sent, so in both cases it reaches no config and must not stop nginx
// from starting. Only with both switches on would it be written, and then it is refused.
TEST(StoredSources, AreCheckedOnlyWhereAPolicyCarriesThem) {
    HttpdSettings settings;
    settings.frameSources = {"https://a.example;x"};
    settings.frameBlocking = false;
    EXPECT_TRUE(RenderNginxConfig(settings, Deployment()).ok());
    settings.frameBlocking = true;
    settings.cspHeader = false;
    EXPECT_TRUE(RenderNginxConfig(settings, Deployment()).ok());
    settings.cspHeader = true;
    EXPECT_FALSE(RenderNginxConfig(settings, Deployment()).ok());
}

TEST(DeploymentPaths, AreQuotedSoBlanksStandButQuotesAndVariablesAreRefused) {
    NginxDeployment deployment = Deployment();
    // Inside quotes nginx reads blanks, braces and semicolons as plain text, so this path must
    // come back from the parser as one unchanged word.
    deployment.wwwDir = "/srv/my root/www {x};";
    const RenderedConfig rendered = Render(HttpdSettings(), deployment);
    const std::vector<Directive> roots = Named(ReadNginxConfig(rendered.mainText), "root");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].words.at(1), "/srv/my root/www {x};");

    // Quoting does not help with these: a quote would end the word, a backslash would escape what
    // follows, and $ starts a variable even inside quotes. A relative path would depend on nginx's
    // own prefix folder, and an empty one names no folder.
    for (const char* bad :
         {"/srv/a\"b", "/srv/a\\b", "/srv/$document_root", "/srv/a\nb", "relative/www", ""}) {
        deployment.wwwDir = bad;
        const tav_support::StatusOr<RenderedConfig> result = RenderNginxConfig(HttpdSettings(), deployment);
        EXPECT_FALSE(result.ok()) << bad;
        EXPECT_NE(result.status().message().find("page folder"), std::string::npos)
            << result.status().message();
    }
}

// This checks bytes, not meaning: "https:" passes although it is no complete source, so the checks
// for addresses and sources have to come on top of it.
TEST(PlainNginxWord, TakesPrintableWordsWithoutSyntaxBytes) {
    for (const char* good : {"10.0.0.0/8", "::1", "https://a.example:8443", "*.example.org", "https:"}) {
        EXPECT_TRUE(IsPlainNginxWord(good)) << good;
    }
    // Held as std::string because of "a\0b" with its explicit length of 3: as a const char* it
    // would end at the zero byte and be tested as the good word "a". Bytes above ASCII, as in the
    // UTF-8 é, and the control byte 0x7f are refused too.
    for (const std::string& bad :
         std::vector<std::string>{"", "a b", "a\tb", "a;", "a'", "a\"", "a{", "a}", "$a", "a#", "a\\",
                                  std::string("a\0b", 3), "caf\xc3\xa9", "a\x7f"}) {
        EXPECT_FALSE(IsPlainNginxWord(bad)) << PrintableText(bad);
    }
}

}  // namespace
}  // namespace httpd
