// The router's JSON answers: a body with its type and no-store, and a
// refusal in the error envelope.
#pragma once

#include <string>
#include <utility>

#include "server/web/routing/envelope.h"
#include "server/web/routing/web_message.h"

namespace web {

inline WebResponse JsonResponse(int status, std::string body) {
    WebResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::move(body);
    return response;
}

inline WebResponse Refusal(int status, const std::string& detail) {
    return JsonResponse(status, ErrorBody(status, detail));
}

}  // namespace web
