// A request and its answer as the web host's rules see them, apart from
// any HTTP library: the network layer fills a WebRequest from what it read
// and writes out the WebResponse.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace web {

struct WebRequest {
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
    std::string body;
    // The client's address: the connection's peer, or the one address the
    // web server in front hands over.
    std::string clientAddress;
    bool secure = false;  // the client came over HTTPS
};

struct WebResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

}  // namespace web
