/*
 * Builds answer envelopes as text and remembers in besideOk where another top-level member can be
 * inserted. WithMemberBesideOk later splices one in at that offset without parsing or serialising
 * the answer again.
 */
#include "tools/request/envelope.h"

#include "platform/common/json_text.h"

namespace tav_request {
namespace {

std::string CompactJson(const Json::Value& value) { return nimb_platform::JsonText(value, ""); }

// Members are written by hand so that "ok" comes first, as people read it.
std::string ErrorObject(int code, const Json::Value& detail) {
    std::string text = "{\"code\":" + std::to_string(code);
    if (!detail.isNull()) text += ",\"detail\":" + CompactJson(detail);
    return text + "}";
}

}  // namespace

Envelope FormatAnswer(const NIMB::RecordingResponse& response) {
    Envelope envelope;
    std::string& text = envelope.text;
    text = response.IsSuccess() ? "{\"ok\":true" : "{\"ok\":false";
    if (response.HttpdRestartCalled()) {
        text += response.HttpdRestart() ? ",\"restart_httpd\":true" : ",\"restart_httpd\":false";
    }
    // Taken after "ok" and any "restart_httpd" but before "data" or "error"; for a plain success
    // it is 10, the length of {"ok":true.
    envelope.besideOk = text.size();
    if (response.IsSuccess()) {
        if (!response.Data().isNull()) text += ",\"data\":" + CompactJson(response.Data());
    } else {
        text += ",\"error\":" + ErrorObject(response.ErrorCode(), response.ErrorDetail());
    }
    text += "}\n";
    return envelope;
}

Envelope FormatHostError(int code, const std::string& detail) {
    Envelope envelope;
    envelope.text = "{\"ok\":false";
    envelope.besideOk = envelope.text.size();
    envelope.text += ",\"error\":" + ErrorObject(code, Json::Value(detail)) + "}\n";
    return envelope;
}

// Adding "id" with value 5 to {"ok":true,"data":1} gives {"ok":true,"id":5,"data":1}. The envelope
// itself is unchanged, and name is not checked against members already there.
std::string WithMemberBesideOk(const Envelope& envelope, const std::string& name, const Json::Value& value) {
    std::string text = envelope.text.substr(0, envelope.besideOk);
    // The name is serialised as a JSON string too, which quotes and escapes it.
    text += "," + CompactJson(Json::Value(name)) + ":" + CompactJson(value);
    text.append(envelope.text, envelope.besideOk, std::string::npos);
    return text;
}

}  // namespace tav_request
