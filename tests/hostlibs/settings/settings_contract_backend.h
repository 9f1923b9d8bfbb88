// What the settings contract tests need from the store under test beyond the
// host calls themselves: a fresh store, the events recorded, and a way to make
// the next writes fail. One implementation sits on the file-backed host
// libraries and a temporary root, one on the in-memory fakes; each test
// program links exactly one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace settings_contract {

struct Event {
    int type;
    int level;
    std::uint32_t id;
    std::vector<std::string> args;
};

class Backend {
public:
    // A store with nothing stored and no events.
    static std::unique_ptr<Backend> Make();
    virtual ~Backend() = default;

    // The events recorded so far, oldest first.
    virtual std::vector<Event> Events() const = 0;
    // From now on every settings write and time-out change fails.
    virtual void MakeWritesFail() = 0;
    // From now on every event fails to be recorded. Called before any event.
    virtual void MakeEventLogFail() = 0;
};

}  // namespace settings_contract
