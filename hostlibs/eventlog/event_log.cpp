// The file-backed system event log: one JSON object a line, appended to
// $NIMB_ROOT/var/log/events.jsonl (mode 0640), which is rotated past 16 MiB
// keeping four old files (hostlibs/eventlog/log_file.h).
#include "hostapi/event_log.h"

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "hostlibs/eventlog/log_file.h"
#include "support/files/root.h"
#include "support/json/json_text.h"
#include "support/stored_names.h"
#include "support/text/utf8.h"

namespace {

using tav_support::stored::kEventLogFile;
const int kFailed = -1;

// The current time in UTC, e.g. "2026-12-22T16:20:00Z".
std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&now, &parts) == nullptr) return "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string EventId(std::uint32_t eventId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(eventId));
    return text;
}

// The event as compact JSON on one line; the log puts its sequence number
// first and ends the line. jsoncpp escapes quotes, backslashes and control
// bytes, so a line never breaks inside.
std::string EventObject(int type, int level, std::uint32_t eventId, const char* const (&args)[4]) {
    Json::Value event(Json::objectValue);
    event["time"] = UtcNow();
    event["type"] = type;
    event["level"] = level;
    event["id"] = EventId(eventId);
    Json::Value texts(Json::arrayValue);
    for (const char* arg : args)
        texts.append(tav_support::WithReplacementCharacters(arg != nullptr ? arg : ""));
    event["args"] = texts;
    return tav_support::JsonText(event, "");
}

}  // namespace

extern "C" int NIMBLogSet1(int type, int level, std::uint32_t eventId, const char* arg1, const char* arg2,
                           const char* arg3, const char* arg4) {
    const char* const args[4] = {arg1, arg2, arg3, arg4};
    const std::string object = EventObject(type, level, eventId, args);
    return event_log::LogFile(tav_support::UnderRoot(kEventLogFile), event_log::Rotation())
                   .AppendNumbered(object)
               ? 0
               : kFailed;
}
