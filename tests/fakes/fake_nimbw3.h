// The in-memory web-server settings engine behind the fake nimbw3::Engine,
// Engine::Private, TAV and Validator (hostapi/nimbw3.h). Every call is recorded
// through the Recorder first:
//   "Engine::Private::Private"     {}            (one per engine built)
//   "TAV::TAV"                     {}
//   "TAV::GetTrustProxyList"       {}
//   "TAV::SetTrustProxyList"       {item, ...}   (the list as given)
//   "TAV::Save"                    {}
//   "TAV::~TAV"                    {}
//   "Validator::IsCIDRValid"       {text}
// A failing SetTrustProxyList takes nothing; a failing Save stores nothing.
// A fault armed for "TAV::~TAV" is recorded but never raised: a destructor
// that threw would end the test program.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

class EngineStore {
public:
    static EngineStore& Instance();

    // Forgets the stored list and the validator's texts.
    void Clear();
    // Replaces the stored list without recording a call.
    void Seed(std::vector<std::string> list) { stored_ = std::move(list); }
    const std::vector<std::string>& Stored() const { return stored_; }

    // The fake validator refuses or accepts these texts whatever its rule.
    void Refuse(const std::string& text) { refused_.insert(text); }
    void Accept(const std::string& text) { accepted_.insert(text); }
    // Without a text set by Refuse or Accept: a non-empty text of hex digits,
    // dots, colons and slashes with a dot or a colon in it.
    bool Validates(const std::string& text) const;

    // Engine states and settings objects alive now: both drop back to zero
    // when a request has released everything it built.
    int LiveStates() const { return liveStates_; }
    int LiveSettings() const { return liveSettings_; }
    void StateBuilt() { ++liveStates_; }
    void StateDropped() { --liveStates_; }
    void SettingsBuilt() { ++liveSettings_; }
    void SettingsDropped() { --liveSettings_; }

    // The most owners of an engine state seen by a settings call since
    // Clear: 1 when the caller let its handle go once the settings object
    // was built.
    long MostOwnersSeen() const { return mostOwners_; }
    void NoteOwners(long owners) { mostOwners_ = std::max(mostOwners_, owners); }

private:
    std::vector<std::string> stored_;
    std::set<std::string> refused_;
    std::set<std::string> accepted_;
    int liveStates_ = 0;
    int liveSettings_ = 0;
    long mostOwners_ = 0;
};

}  // namespace fakes
