// Small JSON readers and builders that many tests share. The readers differ
// only in what a text that is not JSON does to the test: a failure of the
// running test, an exception, or a null value for the caller to compare.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// Parses text with jsoncpp's default reader; fills errors and returns false
// when it is not JSON (value then holds whatever the reader left in it).
inline bool ParseJsonInto(const std::string& text, Json::Value& value, std::string& errors) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// For JSON a test writes itself: a text that is not JSON fails the test.
inline Json::Value ParseJsonOrFail(const std::string& text) {
    Json::Value value;
    std::string errors;
    if (!ParseJsonInto(text, value, errors)) ADD_FAILURE() << "bad JSON in test: " << text << ": " << errors;
    return value;
}

// Throws std::invalid_argument when text is not JSON, for callers that must
// stop at once (a table built before any test runs, a helper that returns).
inline Json::Value ParseJsonOrThrow(const std::string& text) {
    Json::Value value;
    std::string errors;
    if (!ParseJsonInto(text, value, errors)) {
        throw std::invalid_argument("not JSON: " + text + ": " + errors);
    }
    return value;
}

// Null when text is not JSON, so that what a program printed or stored
// compares unequal to the expected value instead of stopping the test.
inline Json::Value ParseJsonOrNull(const std::string& text) {
    Json::Value value;
    std::string errors;
    if (!ParseJsonInto(text, value, errors)) return Json::Value();
    return value;
}

// A JSON array of the given strings.
inline Json::Value ArrayOf(const std::vector<std::string>& items) {
    Json::Value array(Json::arrayValue);
    for (const std::string& item : items) array.append(item);
    return array;
}

// One line, no indentation; text outside ASCII written as \u escapes.
inline std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// One line, no indentation; text kept as its UTF-8 bytes.
inline std::string CompactUtf8Json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace test_support
