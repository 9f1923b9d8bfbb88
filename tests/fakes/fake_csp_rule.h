// The in-memory rule store behind the fake NIMB::TAV::CspRule and its
// constants RULE ("rule") and FRAME_ANCESTORS ("frame-ancestors")
// (hostapi/csp_rule.h). Every call is recorded through the Recorder first:
//   "CspRule::CspRule"        {rule name, "true"|"false"}  (the report-only flag)
//   "CspRule::IsValidUrl"     {directive, source}
//   "CspRule::Save"           {the content as compact JSON text}
//   "CspRule::Delete"         {}
//   "CspRule::~CspRule"       {}
// A call armed to fail: IsValidUrl answers false, Save stores nothing and
// answers false, Delete removes nothing. A fault armed for "CspRule::~CspRule"
// is recorded but never raised, and a failed allocation of that record is
// dropped: a destructor that threw would end the test program.
#pragma once

#include <json/value.h>

#include <map>
#include <set>
#include <string>

namespace fakes {

class CspRuleStore {
public:
    static CspRuleStore& Instance();

    // Forgets every rule and every refused source.
    void Clear();

    // IsValidUrl answers false for this source; every other source of the
    // "frame-ancestors" directive is accepted. Any other directive is refused.
    void Refuse(const std::string& source);

    // Save fails from its n-th call on (1-based), counted from Clear; 0: never.
    // For requests that save twice and must fail only the second time.
    void FailSavesFrom(int n);
    // Counts a call of Save; true when this one is to fail.
    bool SaveFails();

    // Seeds a stored rule without recording a call.
    void Put(const std::string& ruleName, const Json::Value& content);
    bool Has(const std::string& ruleName) const;
    // The content last saved under the rule name; null when none is stored.
    Json::Value Content(const std::string& ruleName) const;

    // Rule store objects alive now: zero once a request released all it built.
    int Live() const;

    // Used by the fake itself.
    bool Refuses(const std::string& source) const;
    void Store(const std::string& ruleName, const Json::Value& content);
    void Remove(const std::string& ruleName);
    void Built();
    void Dropped();

private:
    std::map<std::string, Json::Value> rules_;
    std::set<std::string> refused_;
    int live_ = 0;
    int saves_ = 0;
    int failSavesFrom_ = 0;
};

}  // namespace fakes
