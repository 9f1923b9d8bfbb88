/*
 * Reports a start on a fallback config as a log line and then as a host event, and logs a second
 * line when the event cannot be appended.
 */
#include "server/web/start_fallback_report.h"

#include <string>

#include "hostapi/event_log.h"
#include "server/web/server_log.h"

namespace web {
namespace {

// The type and level of the module's own events.
constexpr int kEventType = 2;
constexpr int kEventLevel = 1;

}  // namespace

void ReportStartFallback(const httpd::StartFallback& fallback) {
    if (fallback.config.empty()) return;
    LogLine(fallback.Line());
    // Cuts only the event's reason; the log line is made before this.
    const std::string why = fallback.why.substr(0, kStartFallbackReasonLimit);
    if (NIMBLogSet1(kEventType, kEventLevel, kStartFallbackEvent, fallback.config.c_str(), why.c_str(), "",
                    "") != 0) {
        LogLine("the event of the fallback config could not be appended to the event log");
    }
}

}  // namespace web
