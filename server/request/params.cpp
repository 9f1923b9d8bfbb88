#include "server/request/params.h"

#include <json/reader.h>

#include <memory>
#include <utility>

#include "server/request/fast_json.h"
#include "server/request/strict_json.h"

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
    std::string fault;
    if (!IsStrictJsonText(text.data(), text.data() + text.size(), fault))
        return tav_support::Status::Error("PARAMS is not valid JSON: " + fault);
    if (text[text.find_first_not_of(" \t\n\r")] != '{')
        return tav_support::Status::Error("PARAMS must be a JSON object");
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string reason;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &reason);
    } catch (const Json::Exception& tooDeep) {
        // Past its nesting limit jsoncpp throws instead of failing; the check
        // above keeps texts within it, so this is a refusal all the same.
        reason = tooDeep.what();
    }
    if (!ok) return tav_support::Status::Error("PARAMS is not valid JSON: " + reason);
    return parsed;
}

}  // namespace tav_request
