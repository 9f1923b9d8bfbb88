// How a request's header says its body is framed, checked as RFC 9112
// (sections 3.2 and 6) asks of a server, before any body byte is read: a
// request whose framing the server could misread (and so take its body for
// the next request) is refused and its connection closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace web {

// The fields of a request's header that decide its framing.
struct RequestFraming {
    unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    int hostFields = 0;     // how many Host lines
    bool hasContentLength = false;
    std::vector<std::string> transferEncodings;  // each Transfer-Encoding line's value
};

struct FramingRefusal {
    int status = 400;
    std::string detail;
};

// Nothing when the framing is sound: at most one of Content-Length and
// Transfer-Encoding; a transfer coding list that ends in chunked, once; no
// coding other than chunked (the server decodes none: 501); no
// Transfer-Encoding on HTTP/1.0; exactly one Host on HTTP/1.1.
std::optional<FramingRefusal> CheckFraming(const RequestFraming& framing);

}  // namespace web
