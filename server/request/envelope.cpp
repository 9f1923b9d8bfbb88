#include "server/request/envelope.h"

#include "support/json/json_text.h"

namespace tav_request {
namespace {

std::string CompactJson(const Json::Value& value) { return tav_support::JsonText(value, ""); }

// Members are written by hand so that "ok" comes first, as people read it.
std::string ErrorObject(int code, const std::string* detailText) {
    std::string text = "{\"code\":" + std::to_string(code);
    if (detailText != nullptr) text += ",\"detail\":" + *detailText;
    return text + "}";
}

}  // namespace

Envelope FormatAnswer(NIMB::RecordingResponse& response) {
    Envelope envelope;
    std::string& text = envelope.text;
    text = response.IsSuccess() ? "{\"ok\":true" : "{\"ok\":false";
    if (response.HttpdRestartCalled()) {
        text += response.HttpdRestart() ? ",\"restart_httpd\":true" : ",\"restart_httpd\":false";
    }
    envelope.besideOk = text.size();
    if (response.IsSuccess()) {
        if (!response.DataIsNull()) {
            // The envelope is put around the data's own text, which has room
            // for it: the data of a long list is tens of MiB.
            std::string data = response.TakeDataText();
            data.insert(0, text + ",\"data\":");
            text = std::move(data);
        }
    } else {
        const std::string* detail = response.ErrorDetailIsNull() ? nullptr : &response.ErrorDetailText();
        text += ",\"error\":" + ErrorObject(response.ErrorCode(), detail);
    }
    text += "}\n";
    return envelope;
}

Envelope FormatHostError(int code, const std::string& detail) {
    Envelope envelope;
    envelope.text = "{\"ok\":false";
    envelope.besideOk = envelope.text.size();
    const std::string detailText = CompactJson(Json::Value(detail));
    envelope.text += ",\"error\":" + ErrorObject(code, &detailText) + "}\n";
    return envelope;
}

std::string WithMemberBesideOk(const Envelope& envelope, const std::string& name, const Json::Value& value) {
    std::string text = envelope.text.substr(0, envelope.besideOk);
    text += "," + CompactJson(Json::Value(name)) + ":" + CompactJson(value);
    text.append(envelope.text, envelope.besideOk, std::string::npos);
    return text;
}

}  // namespace tav_request
