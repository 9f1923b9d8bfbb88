// The content-security-policy rule store: named rules that the web server
// turns into Content-Security-Policy header directives.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace NIMB {
namespace TAV {

// The member names of a rule's content: {RULE: {FRAME_ANCESTORS: [sources]}}.
extern const std::string RULE;
extern const std::string FRAME_ANCESTORS;

class CspRule {
public:
    // ruleName names the rule this object reads and writes; reportOnly selects
    // the Content-Security-Policy-Report-Only header instead of the enforced one.
    CspRule(const std::string& ruleName, bool reportOnly);
    ~CspRule();
    CspRule(const CspRule&) = delete;
    CspRule& operator=(const CspRule&) = delete;

    // Whether source may stand, unchanged, as one source of the directive.
    bool IsValidUrl(const std::string& directive, const std::string& source) const;
    // Replaces the rule's content; true only when the rule now holds exactly it.
    bool Save(const Json::Value& content);
    // Removes the rule; removing a rule that does not exist is harmless.
    void Delete();

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace TAV
}  // namespace NIMB
