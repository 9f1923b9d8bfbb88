/*
 * Converts rule content to file text and back, and picks one directive's sources out of the parsed
 * object. The two reading functions report unusable content through the returned status, so
 * callers test it before using the value.
 */
#include "hostlibs/csp/rule_text.h"

#include "support/json/json_text.h"
#include "support/json/strict_json.h"
#include "support/stored_names.h"

namespace NIMB {
namespace TAV {
namespace rule_text {

std::string WriteRule(const Json::Value& content) { return tav_support::JsonText(content, "  ") + "\n"; }

tav_support::StatusOr<Json::Value> ReadRule(const std::string& text) {
    tav_support::StatusOr<Json::Value> content = tav_support::ReadStrictJson(text);
    if (!content.ok()) return content.status();
    if (!content->isObject()) return tav_support::Status::Error("not a JSON object");
    return content;
}

tav_support::StatusOr<std::vector<std::string>> DirectiveSources(const Json::Value& content,
                                                                 const std::string& directive) {
    const auto noList = [&directive] {
        return tav_support::Status::Error("not a rule with a \"" + directive + "\" list of strings");
    };
    // Each step tests the type first: jsoncpp throws on a member of a value
    // that is not an object.
    if (!content.isObject()) return noList();
    // A const lookup of a missing member yields a null value and inserts nothing, so the type test
    // that follows also catches absence.
    const Json::Value& rule = content[tav_support::stored::kRuleMember];
    if (!rule.isObject()) return noList();
    const Json::Value& list = rule[directive];
    if (!list.isArray()) return noList();
    std::vector<std::string> sources;
    sources.reserve(list.size());
    for (const Json::Value& source : list) {
        // One non-string item refuses the whole list; without this test asString would turn 42
        // into "42". An empty array succeeds with no sources.
        if (!source.isString()) return noList();
        sources.push_back(source.asString());
    }
    return sources;
}

}  // namespace rule_text
}  // namespace TAV
}  // namespace NIMB
