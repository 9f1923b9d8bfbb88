/*
 * Keeps a proxy list in memory and plays the engine that edits it. A TAV object holds an engine
 * and a pending list: SetTrustProxyList fills the pending list, Save moves it into the one
 * EngineStore, and GetTrustProxyList reads only that store. Each host call goes through the
 * recorder first, which can make it fail or throw before anything changes.
 */
#include "tests/fakes/fake_nimbw3.h"

#include <new>
#include <optional>
#include <utility>

#include "hostapi/nimbw3.h"
#include "tests/fakes/recorder.h"

namespace fakes {

EngineStore& EngineStore::Instance() {
    static EngineStore store;
    return store;
}

// The counts of live objects stay, since objects built earlier still lower them when they are
// destroyed.
void EngineStore::Clear() {
    stored_.clear();
    refused_.clear();
    accepted_.clear();
    mostOwners_ = 0;
}

bool EngineStore::Validates(const std::string& text) const {
    if (refused_.count(text) != 0) return false;
    if (accepted_.count(text) != 0) return true;
    bool hasSeparator = false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (c == '.' || c == ':') hasSeparator = true;
        if (!hex && c != '.' && c != ':' && c != '/') return false;
    }
    return hasSeparator;
}

}  // namespace fakes

namespace nimbw3 {

struct Engine::Private::Data {};

struct TAV::Data {
    explicit Data(Engine held) : engine(std::move(held)) {}
    Engine engine;
    // Empty until a list is set, which keeps "nothing to save" apart from "save an empty list".
    std::optional<std::vector<std::string>> pending;
};

Engine::Private::Private() {
    fakes::Host().Enter("Engine::Private::Private");
    data_.reset(new Data);
    // Counted last: if Enter throws, no destructor runs for this object, so the count must not
    // have risen.
    fakes::EngineStore::Instance().StateBuilt();
}

Engine::Private::~Private() { fakes::EngineStore::Instance().StateDropped(); }

Engine::Engine(boost::shared_ptr<Private> state) : state_(std::move(state)) {}

Engine::~Engine() = default;

TAV::TAV(Engine engine) {
    fakes::Host().Enter("TAV::TAV");
    data_.reset(new Data(std::move(engine)));
    fakes::EngineStore::Instance().SettingsBuilt();
}

TAV::~TAV() {
    fakes::EngineStore::Instance().SettingsDropped();
    // A destructor cannot pass an exception on: a fault armed here is
    // recorded but not raised (see fake_nimbw3.h), and when memory runs out
    // the record itself is lost rather than ending the test program.
    try {
        fakes::Host().Enter("TAV::~TAV");
    } catch (const fakes::InjectedFault&) {
    } catch (const std::bad_alloc&) {
    }
}

std::vector<std::string> TAV::GetTrustProxyList() const {
    // The answer of Enter is ignored, so a call armed to fail still returns the list; only a
    // thrown fault stops it.
    fakes::Host().Enter("TAV::GetTrustProxyList");
    fakes::EngineStore::Instance().NoteOwners(data_->engine.state_.use_count());
    return fakes::EngineStore::Instance().Stored();
}

bool TAV::SetTrustProxyList(const std::vector<std::string>& list) {
    if (fakes::Host().Enter("TAV::SetTrustProxyList", list)) return false;
    fakes::EngineStore::Instance().NoteOwners(data_->engine.state_.use_count());
    data_->pending = list;
    return true;
}

bool TAV::Save() {
    if (fakes::Host().Enter("TAV::Save")) return false;
    fakes::EngineStore::Instance().NoteOwners(data_->engine.state_.use_count());
    // Without a pending list the stored one stays as it is, so a second Save in a row changes
    // nothing.
    if (data_->pending) fakes::EngineStore::Instance().Seed(std::move(*data_->pending));
    data_->pending.reset();
    return true;
}

bool Validator::IsCIDRValid(const std::string& text) {
    if (fakes::Host().Enter("Validator::IsCIDRValid", {text})) return false;
    return fakes::EngineStore::Instance().Validates(text);
}

}  // namespace nimbw3
