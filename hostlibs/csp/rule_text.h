// The text of a rule file apart from any file, for the rule store that
// writes it and the web server's front that reads it: the JSON object last
// saved, and the reading of a stored text back into that object and into the
// sources of one directive.
//
// Example:
//   const std::string text = rule_text::WriteRule(content);  // "{\n  \"rule\" : ...}\n"
//   tav_support::StatusOr<Json::Value> rule = rule_text::ReadRule(text);
//   tav_support::StatusOr<std::vector<std::string>> sources =
//       rule_text::DirectiveSources(*rule, "frame-ancestors");
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "support/status.h"

namespace NIMB {
namespace TAV {
namespace rule_text {

// The file text of content: its JSON text with two spaces a level, and a
// newline.
std::string WriteRule(const Json::Value& content);

// The content held in text: exactly one JSON object as RFC 8259 writes JSON
// (support/json/strict_json.h), else why not. A text that is not even JSON
// gives the check's fault; another JSON value says it is not an object.
tav_support::StatusOr<Json::Value> ReadRule(const std::string& text);

// The sources content holds for directive, content["rule"][directive], when
// that is an array of strings; else a failure that says the rule has no such
// list. Each source is as stored: whether it is a valid source is the
// caller's check.
tav_support::StatusOr<std::vector<std::string>> DirectiveSources(const Json::Value& content,
                                                                 const std::string& directive);

}  // namespace rule_text
}  // namespace TAV
}  // namespace NIMB
