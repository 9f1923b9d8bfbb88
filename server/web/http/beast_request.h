// A parsed Beast request turned into the WebRequest the router reads. Kept
// in a header so the network layer and the fuzz target use the same code.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "server/web/http/http_fields.h"
#include "server/web/http/message_framing.h"
#include "server/web/routing/web_message.h"

namespace web {

// The body limit that applies to a request for target: API requests carry
// long lists, everything else is small.
constexpr std::uint64_t kApiBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint64_t kOtherBodyLimit = 64 * 1024;

inline std::uint64_t BodyLimitFor(boost::beast::string_view target) {
    return target.starts_with("/api/") ? kApiBodyLimit : kOtherBodyLimit;
}

// What a header says of its framing, for CheckFraming.
template <class Fields>
RequestFraming FramingOf(const boost::beast::http::request_header<Fields>& header) {
    RequestFraming framing;
    framing.version = header.version();
    framing.hostFields = static_cast<int>(header.count(boost::beast::http::field::host));
    framing.hasContentLength = header.count(boost::beast::http::field::content_length) > 0;
    const auto codings = header.equal_range(boost::beast::http::field::transfer_encoding);
    for (auto it = codings.first; it != codings.second; ++it)
        framing.transferEncodings.emplace_back(it->value());
    return framing;
}

// Who sent a request: a client on its own connection, or the web server in
// front on the Unix socket that only it can reach.
struct RequestSource {
    // True for the web server in front: the client's address is the one
    // address it puts in X-Forwarded-For, and HTTPS is what X-Forwarded-Proto
    // says. Otherwise the peer is the client, and those headers, which any
    // client can send, are not read at all.
    bool webServerInFront = false;
    std::string peerAddress;  // the connection's peer, for a client of its own
};

// Fills out from request, moving its body. A header the rules act on that
// stands more than once (Host, Origin, Content-Type, X-NIMB-Token) makes the
// request ambiguous: false, with the header's name in problem. From the web
// server in front, X-Forwarded-For must stand once and be exactly one IP
// address, and X-Forwarded-Proto once, "http" or "https": it sets both on
// every request, so anything else is refused rather than guessed at.
inline bool ToWebRequest(boost::beast::http::request<boost::beast::http::string_body>& request,
                         const RequestSource& source, WebRequest& out, std::string& problem) {
    namespace http = boost::beast::http;
    out.method = std::string(request.method_string());
    out.target = std::string(request.target());
    int hosts = 0, origins = 0, contentTypes = 0, tokens = 0, forwardedFors = 0, forwardedProtos = 0;
    std::string forwardedFor, forwardedProto;
    for (const auto& field : request) {
        const boost::beast::string_view value = field.value();
        switch (field.name()) {
            case http::field::host:
                ++hosts;
                out.host = std::string(value);
                break;
            case http::field::origin:
                ++origins;
                out.hasOrigin = true;
                out.origin = std::string(value);
                break;
            case http::field::content_type:
                ++contentTypes;
                out.hasContentType = true;
                out.contentType = std::string(value);
                break;
            case http::field::cookie:
                if (!out.cookie.empty()) out.cookie += "; ";
                out.cookie.append(value.data(), value.size());
                break;
            default:
                if (boost::beast::iequals(field.name_string(), "X-NIMB-Token")) {
                    ++tokens;
                    out.hasCsrfToken = true;
                    out.csrfToken = std::string(value);
                } else if (boost::beast::iequals(field.name_string(), "X-Forwarded-For")) {
                    ++forwardedFors;
                    forwardedFor = std::string(value);
                } else if (boost::beast::iequals(field.name_string(), "X-Forwarded-Proto")) {
                    ++forwardedProtos;
                    forwardedProto = std::string(value);
                }
                break;
        }
    }
    const char* repeated = hosts > 1          ? "Host"
                           : origins > 1      ? "Origin"
                           : contentTypes > 1 ? "Content-Type"
                           : tokens > 1       ? "X-NIMB-Token"
                                              : nullptr;
    if (repeated != nullptr) {
        problem = std::string("the header ") + repeated + " stands more than once";
        return false;
    }
    if (!source.webServerInFront) {
        out.clientAddress = source.peerAddress;
        out.secure = false;
    } else {
        if (forwardedFors != 1 || !CanonicalAddress(forwardedFor, out.clientAddress)) {
            problem = "the web server in front must send X-Forwarded-For once, as one IP address";
            return false;
        }
        if (forwardedProtos != 1 || (forwardedProto != "http" && forwardedProto != "https")) {
            problem = "the web server in front must send X-Forwarded-Proto once, as http or https";
            return false;
        }
        out.secure = forwardedProto == "https";
    }
    out.body = std::move(request.body());
    return true;
}

}  // namespace web
