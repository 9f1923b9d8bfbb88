// A parsed Beast request turned into the WebRequest the router reads. Kept
// in a header so the network layer and the fuzz target use the same code.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "tools/web/web_message.h"

namespace web {

// The body limit that applies to a request for target: API requests carry
// long lists, everything else is small.
constexpr std::uint64_t kApiBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint64_t kOtherBodyLimit = 64 * 1024;

inline std::uint64_t BodyLimitFor(boost::beast::string_view target) {
    return target.starts_with("/api/") ? kApiBodyLimit : kOtherBodyLimit;
}

// Fills out from request, moving its body. A header the rules act on that
// stands more than once (Host, Origin, Content-Type, X-NIMB-Token) makes the
// request ambiguous: false, with the header's name in problem.
inline bool ToWebRequest(boost::beast::http::request<boost::beast::http::string_body>& request,
                         const std::string& clientAddress, bool secure, WebRequest& out,
                         std::string& problem) {
    namespace http = boost::beast::http;
    out.method = std::string(request.method_string());
    out.target = std::string(request.target());
    int hosts = 0, origins = 0, contentTypes = 0, tokens = 0;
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
    out.body = std::move(request.body());
    out.clientAddress = clientAddress;
    out.secure = secure;
    return true;
}

}  // namespace web
