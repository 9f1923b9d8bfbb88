// Where a request's client address and scheme come from: the peer of a
// client's own connection, whatever headers it sends, or the one address and
// scheme the web server in front forwards on its socket, refused (400) when
// that is not exactly one address and one scheme.
#include "server/web/http/beast_request.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <string>
#include <vector>

namespace {

namespace http = boost::beast::http;
using web::RequestSource;
using web::WebRequest;

// Builds a GET of /session in HTTP/1.1, which Beast writes as 11, with the given headers added in
// order.
http::request<http::string_body> RequestWith(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    http::request<http::string_body> request(http::verb::get, "/session", 11);
    request.set(http::field::host, "127.0.0.1:8443");
    // insert adds a line even when the name is already there, while set would replace it. The rows
    // with two X-Forwarded-For or two X-Forwarded-Proto lines depend on this.
    for (const auto& header : headers) request.insert(header.first, header.second);
    return request;
}

// Only the peer address is filled in, so it is the one address the request can rightly be given.
RequestSource ClientOfItsOwn() {
    RequestSource source;
    source.peerAddress = "127.0.0.1";
    return source;
}

// No peer address is set here, so the client address can come only from the forwarded headers.
RequestSource WebServerInFront() {
    RequestSource source;
    source.webServerInFront = true;
    return source;
}

// The headers are ignored rather than checked: two addresses, "junk" or "gopher" would be refused
// from the web server in front, yet here the request is taken. The scheme is ignored too, so
// "https" leaves secure false.
TEST(RequestSource, AClientOfItsOwnIsItsPeerWhateverItForwards) {
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {},
             {{"X-Forwarded-For", "6.6.6.6"}, {"X-Forwarded-Proto", "https"}},
             {{"X-Forwarded-For", "6.6.6.6"}, {"X-Forwarded-For", "7.7.7.7"}},
             {{"x-forwarded-for", "junk"}, {"X-Forwarded-Proto", "gopher"}},
         }) {
        http::request<http::string_body> request = RequestWith(headers);
        WebRequest out;
        std::string problem;
        ASSERT_TRUE(web::ToWebRequest(request, ClientOfItsOwn(), out, problem)) << problem;
        EXPECT_EQ(out.clientAddress, "127.0.0.1");
        EXPECT_FALSE(out.secure);
    }
}

TEST(RequestSource, TheWebServerInFrontNamesTheClientAndItsScheme) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool taken;
        std::string address;
        bool secure;
    } cases[] = {
        {"https", {{"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-Proto", "https"}}, true, "9.9.9.9", true},
        {"http", {{"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-Proto", "http"}}, true, "9.9.9.9", false},
        {"any case of the names",
         {{"x-forwarded-for", "::1"}, {"X-FORWARDED-PROTO", "https"}},
         true,
         "::1",
         true},
        {"IPv4 mapped",
         {{"X-Forwarded-For", "::ffff:10.0.0.1"}, {"X-Forwarded-Proto", "https"}},
         true,
         "10.0.0.1",
         true},
        {"no address", {{"X-Forwarded-Proto", "https"}}, false, "", false},
        {"two address lines",
         {{"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-Proto", "https"}},
         false,
         "",
         false},
        {"a list",
         {{"X-Forwarded-For", "1.1.1.1, 9.9.9.9"}, {"X-Forwarded-Proto", "https"}},
         false,
         "",
         false},
        {"a port", {{"X-Forwarded-For", "9.9.9.9:1234"}, {"X-Forwarded-Proto", "https"}}, false, "", false},
        {"no address at all", {{"X-Forwarded-For", ""}, {"X-Forwarded-Proto", "https"}}, false, "", false},
        {"a name", {{"X-Forwarded-For", "unknown"}, {"X-Forwarded-Proto", "https"}}, false, "", false},
        {"no scheme", {{"X-Forwarded-For", "9.9.9.9"}}, false, "", false},
        {"two schemes",
         {{"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Proto", "http"}},
         false,
         "",
         false},
        {"another scheme",
         {{"X-Forwarded-For", "9.9.9.9"}, {"X-Forwarded-Proto", "HTTPS"}},
         false,
         "",
         false},
    };
    for (const auto& c : cases) {
        http::request<http::string_body> request = RequestWith(c.headers);
        WebRequest out;
        std::string problem;
        // A mismatch does not end the loop, so one run shows every row that fails.
        EXPECT_EQ(web::ToWebRequest(request, WebServerInFront(), out, problem), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(out.clientAddress, c.address) << c.name;
            EXPECT_EQ(out.secure, c.secure) << c.name;
        } else {
            // The text stops before the rest of the header's name, so the same check serves
            // refusals over the address and over the scheme.
            EXPECT_NE(problem.find("the web server in front must send X-Forwarded-"), std::string::npos)
                << c.name << ": " << problem;
        }
    }
}

}  // namespace
