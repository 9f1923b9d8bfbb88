#include "server/request/envelope.h"

#include <utility>

#include "support/json/json_text.h"
#include "support/text/utf8.h"

namespace tav_request {
namespace {

std::string CompactJson(const Json::Value& value) { return tav_support::JsonText(value, ""); }

// Members are written by hand so that "ok" comes first, as people read it.
std::string Head(bool ok, RestartMember restart) {
    std::string text = ok ? "{\"ok\":true" : "{\"ok\":false";
    if (restart == RestartMember::True) text += ",\"restart_httpd\":true";
    if (restart == RestartMember::False) text += ",\"restart_httpd\":false";
    return text;
}

}  // namespace

Envelope SuccessEnvelope(RestartMember restart, std::string dataText) {
    Envelope envelope;
    envelope.text = Head(true, restart);
    envelope.besideOk = envelope.text.size();
    if (!dataText.empty()) {
        // The data of a long list is tens of MiB: the head goes into its
        // buffer rather than the data into a new one.
        dataText.insert(0, envelope.text + ",\"data\":");
        envelope.text = std::move(dataText);
    }
    envelope.text += "}\n";
    return envelope;
}

Envelope ErrorEnvelope(RestartMember restart, int code, const std::string* detailText) {
    Envelope envelope;
    envelope.text = Head(false, restart);
    envelope.besideOk = envelope.text.size();
    envelope.text += ",\"error\":{\"code\":" + std::to_string(code);
    if (detailText != nullptr) envelope.text += ",\"detail\":" + *detailText;
    envelope.text += "}}\n";
    return envelope;
}

Envelope FormatHostSuccess(const Json::Value& data) {
    return SuccessEnvelope(RestartMember::Absent, data.isNull() ? std::string() : CompactJson(data));
}

Envelope FormatHostError(int code, const std::string& detail) {
    // The detail may quote what a client sent; a JSON text holds UTF-8 only,
    // so a detail that is not is sent with its stray bytes escaped.
    const std::string detailText = CompactJson(
        Json::Value(tav_support::IsWellFormedUtf8(detail) ? detail : tav_support::EscapedForMessage(detail)));
    return ErrorEnvelope(RestartMember::Absent, code, &detailText);
}

Envelope WithMemberBesideOk(const Envelope& envelope, const std::string& name, const Json::Value& value) {
    Envelope widened;
    widened.text = envelope.text.substr(0, envelope.besideOk);
    widened.text += "," + CompactJson(Json::Value(name)) + ":" + CompactJson(value);
    widened.besideOk = widened.text.size();
    widened.text.append(envelope.text, envelope.besideOk, std::string::npos);
    return widened;
}

}  // namespace tav_request
