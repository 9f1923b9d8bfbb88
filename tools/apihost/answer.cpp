/*
 * Builds the answer lines as text, joining hand-written members with values serialised by
 * CompactJson. Handler errors and host errors both go through ErrorObject, so they have the same
 * shape.
 */
#include "tools/apihost/answer.h"

#include "platform/common/json_text.h"

namespace apihost {

std::string CompactJson(const Json::Value& value) {
    return nimb_platform::JsonText(value, "");
}

namespace {

// Members are written by hand so that "ok" comes first, as people read it.
std::string ErrorObject(int code, const Json::Value& detail) {
    std::string text = "{\"code\":" + std::to_string(code);
    if (!detail.isNull()) text += ",\"detail\":" + CompactJson(detail);
    return text + "}";
}

}  // namespace

std::string FormatAnswer(const NIMB::RecordingResponse& response) {
    std::string text = response.IsSuccess() ? "{\"ok\":true" : "{\"ok\":false";
    // Left out unless the handler asked, so an explicit false stays distinct from no request at
    // all.
    if (response.HttpdRestartCalled()) {
        text += response.HttpdRestart() ? ",\"restart_httpd\":true" : ",\"restart_httpd\":false";
    }
    if (response.IsSuccess()) {
        if (!response.Data().isNull()) text += ",\"data\":" + CompactJson(response.Data());
    } else {
        text += ",\"error\":" + ErrorObject(response.ErrorCode(), response.ErrorDetail());
    }
    return text + "}\n";
}

std::string FormatHostError(int code, const std::string& detail) {
    // The Json::Value wrapper gets quotes in detail escaped; an empty detail is a string, not
    // null, and is still written as "".
    return "{\"ok\":false,\"error\":" + ErrorObject(code, Json::Value(detail)) + "}\n";
}

}  // namespace apihost
