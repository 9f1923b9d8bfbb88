// The in-memory stand-in of the host for unit tests: every fake host call
// goes through the one Recorder, which logs it, counts it, and fails or
// throws when a test has armed it to.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakes {

// One outside call as the module made it: the operation's name ("NimbConf::Info",
// "PLIXINFOSetKeyValue", ...) and its arguments as texts.
struct Call {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Call& other) const { return name == other.name && args == other.args; }
};

// What an armed fake throws, so tests can tell it from any other exception.
struct InjectedFault : std::runtime_error {
    explicit InjectedFault(const std::string& what) : std::runtime_error(what) {}
};

class Recorder {
public:
    static Recorder& Instance();

    // Forgets every call and everything armed. The stores of the fakes keep
    // what they hold: ResetHost (fake_host.h) empties those too.
    void Reset();

    // Called first by every fake operation. Records the call, then throws
    // InjectedFault when this call is the one armed by ThrowAtCall or its name
    // is armed by ThrowOn. Returns true when the fake should report failure.
    bool Enter(const std::string& name, std::vector<std::string> args = {});

    // The operation fails (returns its failure value) from now on, or for its
    // next `times` calls.
    void FailOn(const std::string& name, int times = -1);
    // The operation throws from now on.
    void ThrowOn(const std::string& name);
    // The index-th recorded call (1-based, all operations counted) throws.
    void ThrowAtCall(size_t index);

    std::vector<Call> Calls() const;
    std::vector<Call> CallsNamed(const std::string& name) const;
    size_t Count(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, int> failures_;  // -1: always
    std::set<std::string> throwing_;
    size_t throwAt_ = 0;
};

// Shorthand for tests.
inline Recorder& Host() { return Recorder::Instance(); }

// What a fake C call of the host returns when it fails.
constexpr int kFailed = -1;

// A C text argument as the fakes record it: "" for a null pointer.
inline std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace fakes
