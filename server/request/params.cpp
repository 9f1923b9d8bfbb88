#include "server/request/params.h"

#include <utility>

#include "server/request/fast_json.h"
#include "support/json/strict_json.h"

namespace tav_request {

tav_support::StatusOr<Json::Value> ParseParams(const std::string& text) {
    // A long list spends most of jsoncpp's parse in its tokens and string
    // copies; plain requests take the quick reader, which keeps to RFC 8259
    // by itself. Everything else (and every error) is checked against RFC
    // 8259 and then built by jsoncpp.
    PlainJsonReader plain(text.data(), text.data() + text.size());
    Json::Value params;
    if (plain.ReadObjectText(params)) return params;
    return ParseParamsWithJsoncpp(text);
}

tav_support::StatusOr<Json::Value> ParseParamsInPlace(std::string& text) {
    PlainJsonReader plain(text);
    Json::Value params;
    if (plain.ReadObjectText(params)) return params;
    return ParseParamsWithJsoncpp(text);
}

tav_support::StatusOr<Json::Value> ParseParamsWithJsoncpp(const std::string& text) {
    // jsoncpp's strict mode still takes comments, leading zeros, a lone '-',
    // '+', "1.", raw control bytes in strings and a byte order mark: only a
    // text that keeps to RFC 8259 reaches it.
    const tav_support::Status checked = tav_support::CheckStrictJson(text);
    if (!checked.ok()) return tav_support::Status::Error("PARAMS is not valid JSON: " + checked.message());
    if (text[text.find_first_not_of(" \t\n\r")] != '{')
        return tav_support::Status::Error("PARAMS must be a JSON object");
    tav_support::StatusOr<Json::Value> parsed =
        tav_support::BuildCheckedJson(text, tav_support::DuplicateKeys::kLastWins);
    if (!parsed.ok())
        return tav_support::Status::Error("PARAMS is not valid JSON: " + parsed.status().message());
    return parsed;
}

}  // namespace tav_request
