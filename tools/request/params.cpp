#include "tools/request/params.h"

#include <json/reader.h>

#include <memory>
#include <utility>

#include "tools/request/fast_json.h"

namespace tav_request {

bool ParseParams(const std::string& text, Json::Value& params, std::string& error) {
    // A long list spends most of jsoncpp's parse in its tokens and string
    // copies; plain requests take the quick reader, everything else (and
    // every error) is jsoncpp's.
    PlainJsonReader plain(text.data(), text.data() + text.size());
    if (plain.ReadObjectText(params)) return true;
    return ParseParamsWithJsoncpp(text, params, error);
}

bool ParseParamsWithJsoncpp(const std::string& text, Json::Value& params, std::string& error) {
    // Plain JSON only: no comments, trailing commas or other leniencies of
    // jsoncpp, and nothing after the object.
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
        // jsoncpp throws instead of failing past its nesting limit.
        reason = tooDeep.what();
    }
    if (!ok) {
        error = "PARAMS is not valid JSON: " + reason;
        return false;
    }
    if (!parsed.isObject()) {
        error = "PARAMS must be a JSON object";
        return false;
    }
    params = std::move(parsed);
    return true;
}

}  // namespace tav_request
