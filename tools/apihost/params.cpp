#include "tools/apihost/params.h"

#include <json/reader.h>

#include <iterator>
#include <memory>
#include <utility>

namespace apihost {

bool ParseParams(const std::string& text, Json::Value& params, std::string& error) {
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

bool ReadAll(std::istream& in, std::string& text) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace apihost
