#include "server/request/params.h"

#include <utility>

#include "server/request/fast_json.h"
#include "support/json/strict_json.h"

namespace tav_request {

bool ParseParams(const std::string& text, Json::Value& params, std::string& error) {
    // A long list spends most of jsoncpp's parse in its tokens and string
    // copies; plain requests take the quick reader, which keeps to RFC 8259
    // by itself. Everything else (and every error) is checked against RFC
    // 8259 and then built by jsoncpp.
    PlainJsonReader plain(text.data(), text.data() + text.size());
    if (plain.ReadObjectText(params)) return true;
    return ParseParamsWithJsoncpp(text, params, error);
}

bool ParseParamsInPlace(std::string& text, Json::Value& params, std::string& error) {
    PlainJsonReader plain(text);
    if (plain.ReadObjectText(params)) return true;
    return ParseParamsWithJsoncpp(text, params, error);
}

bool ParseParamsWithJsoncpp(const std::string& text, Json::Value& params, std::string& error) {
    // jsoncpp's strict mode still takes comments, leading zeros, a lone '-',
    // '+', "1.", raw control bytes in strings and a byte order mark: only a
    // text that keeps to RFC 8259 reaches it.
    const tav_support::Status checked = tav_support::CheckStrictJson(text);
    if (!checked.ok()) {
        error = "PARAMS is not valid JSON: " + checked.message();
        return false;
    }
    if (text[text.find_first_not_of(" \t\n\r")] != '{') {
        error = "PARAMS must be a JSON object";
        return false;
    }
    tav_support::StatusOr<Json::Value> parsed =
        tav_support::BuildCheckedJson(text, tav_support::DuplicateKeys::kLastWins);
    if (!parsed.ok()) {
        error = "PARAMS is not valid JSON: " + parsed.status().message();
        return false;
    }
    params = std::move(parsed).value();
    return true;
}

}  // namespace tav_request
