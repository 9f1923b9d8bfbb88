// The in-memory event log (see fake_event_log.h).
#include "tests/fakes/fake_event_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "hostapi/event_log.h"
#include "tests/fakes/recorder.h"

namespace fakes {
namespace {

// Built on first use, so it is ready whatever order static objects are set up in.
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

// Handed out by reference and unguarded here, so each caller holds LogMutex while using it.
std::vector<LoggedEvent>& EventList() {
    static std::vector<LoggedEvent> events;
    return events;
}

// Pads to eight upper-case digits: 0x1F gives "0x0000001F", ten characters and a terminator, which
// fit in text.
std::string EventIdText(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
    return text;
}

}  // namespace

// The copy is made while the lock is held, so later events don't change what the caller got.
std::vector<LoggedEvent> Events() {
    std::lock_guard<std::mutex> lock(LogMutex());
    return EventList();
}

void ClearEvents() {
    std::lock_guard<std::mutex> lock(LogMutex());
    EventList().clear();
}

}  // namespace fakes

extern "C" int NIMBLogSet1(int type, int level, std::uint32_t eventId, const char* arg1, const char* arg2,
                           const char* arg3, const char* arg4) {
    std::vector<std::string> texts = {fakes::Text(arg1), fakes::Text(arg2), fakes::Text(arg3),
                                      fakes::Text(arg4)};
    std::vector<std::string> args = {std::to_string(type), std::to_string(level),
                                     fakes::EventIdText(eventId)};
    // Copied, not moved, because texts goes into the stored event below.
    args.insert(args.end(), texts.begin(), texts.end());
    // Runs before the lock is taken, so a fault thrown here leaves the event list untouched.
    if (fakes::Host().Enter("NIMBLogSet1", std::move(args))) return fakes::kFailed;
    std::lock_guard<std::mutex> lock(fakes::LogMutex());
    fakes::EventList().push_back({type, level, eventId, std::move(texts)});
    return 0;
}
