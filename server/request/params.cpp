#include "server/request/params.h"

#include <json/reader.h>

#include <memory>
#include <utility>

#include "server/request/fast_json.h"
#include "server/request/strict_json.h"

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
    std::string fault;
    if (!IsStrictJsonText(text.data(), text.data() + text.size(), fault)) {
        error = "PARAMS is not valid JSON: " + fault;
        return false;
    }
    if (text[text.find_first_not_of(" \t\n\r")] != '{') {
        error = "PARAMS must be a JSON object";
        return false;
    }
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
    if (!ok) {
        error = "PARAMS is not valid JSON: " + reason;
        return false;
    }
    params = std::move(parsed);
    return true;
}

}  // namespace tav_request
