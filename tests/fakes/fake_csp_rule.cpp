// The in-memory rule store (see fake_csp_rule.h). Each fake call records
// itself first, so a test sees every rule store call in the order the module
// made it, and can make any of them fail or throw.
#include "tests/fakes/fake_csp_rule.h"

#include <mutex>
#include <new>

#include "hostapi/csp_rule.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace fakes {
namespace {

std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

CspRuleStore& CspRuleStore::Instance() {
    static CspRuleStore store;
    return store;
}

void CspRuleStore::Clear() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    rules_.clear();
    refused_.clear();
    live_ = 0;
    saves_ = 0;
    failSavesFrom_ = 0;
}

void CspRuleStore::FailSavesFrom(int n) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    failSavesFrom_ = n;
}

bool CspRuleStore::SaveFails() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    ++saves_;
    return failSavesFrom_ > 0 && saves_ >= failSavesFrom_;
}

void CspRuleStore::Refuse(const std::string& source) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    refused_.insert(source);
}

bool CspRuleStore::Refuses(const std::string& source) const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return refused_.count(source) != 0;
}

void CspRuleStore::Put(const std::string& ruleName, const Json::Value& content) { Store(ruleName, content); }

void CspRuleStore::Store(const std::string& ruleName, const Json::Value& content) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    rules_[ruleName] = content;
}

void CspRuleStore::Remove(const std::string& ruleName) {
    std::lock_guard<std::mutex> lock(StoreMutex());
    rules_.erase(ruleName);
}

bool CspRuleStore::Has(const std::string& ruleName) const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return rules_.count(ruleName) != 0;
}

Json::Value CspRuleStore::Content(const std::string& ruleName) const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    auto rule = rules_.find(ruleName);
    return rule == rules_.end() ? Json::Value() : rule->second;
}

int CspRuleStore::Live() const {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return live_;
}

void CspRuleStore::Built() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    ++live_;
}

void CspRuleStore::Dropped() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    --live_;
}

}  // namespace fakes

namespace NIMB {
namespace TAV {

const std::string RULE = "rule";
const std::string FRAME_ANCESTORS = "frame-ancestors";

struct CspRule::Data {
    std::string name;
};

CspRule::CspRule(const std::string& ruleName, bool reportOnly) {
    fakes::Host().Enter("CspRule::CspRule", {ruleName, reportOnly ? "true" : "false"});
    data_.reset(new Data{ruleName});
    fakes::CspRuleStore::Instance().Built();
}

CspRule::~CspRule() {
    fakes::CspRuleStore::Instance().Dropped();
    // A destructor cannot pass an exception on: a fault armed here is
    // recorded but not raised (see fake_csp_rule.h), and when memory runs out
    // the record itself is lost rather than ending the test program.
    try {
        fakes::Host().Enter("CspRule::~CspRule");
    } catch (const fakes::InjectedFault&) {
    } catch (const std::bad_alloc&) {
    }
}

bool CspRule::IsValidUrl(const std::string& directive, const std::string& source) const {
    if (fakes::Host().Enter("CspRule::IsValidUrl", {directive, source})) return false;
    return directive == FRAME_ANCESTORS && !fakes::CspRuleStore::Instance().Refuses(source);
}

bool CspRule::Save(const Json::Value& content) {
    if (fakes::Host().Enter("CspRule::Save", {test_support::CompactUtf8Json(content)})) return false;
    if (fakes::CspRuleStore::Instance().SaveFails()) return false;
    fakes::CspRuleStore::Instance().Store(data_->name, content);
    return true;
}

void CspRule::Delete() {
    if (fakes::Host().Enter("CspRule::Delete")) return;
    fakes::CspRuleStore::Instance().Remove(data_->name);
}

}  // namespace TAV
}  // namespace NIMB
