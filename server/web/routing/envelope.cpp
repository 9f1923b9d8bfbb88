/*
 * Builds the envelope by hand around JsonText, which quotes and escapes the detail, so a quotation
 * mark in a message cannot break the JSON.
 */
#include "server/web/routing/envelope.h"

#include "support/json/json_text.h"

namespace web {

std::string SuccessBody(const Json::Value& data) {
    std::string text = "{\"ok\":true";
    if (!data.isNull()) text += ",\"data\":" + tav_support::JsonText(data, "");
    return text + "}\n";
}

std::string ErrorBody(int code, const std::string& detail) {
    return "{\"ok\":false,\"error\":{\"code\":" + std::to_string(code) +
           ",\"detail\":" + tav_support::JsonText(Json::Value(detail), "") + "}}\n";
}

}  // namespace web
