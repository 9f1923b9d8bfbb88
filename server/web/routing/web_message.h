// A request and its answer as the web host's rules see them, apart from
// any HTTP library: the network layer fills a WebRequest from what it read
// and writes out the WebResponse.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace web {

// What a request says before its body: enough for the rules that can refuse
// it before a byte of the body is read.
struct WebRequestHead {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the request target as sent, e.g. "/api/X/4/get"
    std::string host;    // the Host header; "" when none
    bool hasOrigin = false;
    std::string origin;
    bool hasContentType = false;
    std::string contentType;
    std::string cookie;  // every Cookie header, joined with "; "
    bool hasCsrfToken = false;
    std::string csrfToken;  // X-NIMB-Token
    // The client's address: the connection's peer, or the one address the
    // web server in front hands over.
    std::string clientAddress;
    bool secure = false;  // the client came over HTTPS
};

struct WebRequest : WebRequestHead {
    std::string body;
};

struct WebResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

}  // namespace web
