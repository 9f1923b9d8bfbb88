/*
 * Writes a line or counts it, by the time since the last one written; a held line's own text is
 * dropped.
 */
#include "server/web/http/throttled_log.h"

#include "server/web/server_log.h"

namespace web::network {

void ThrottledLog::Line(const std::string& line) {
    const Clock::time_point now = Clock::now();
    // Until logged_ is set, last_ holds no real time.
    if (logged_ && now - last_ < interval_) {
        ++held_;
        return;
    }
    std::string text = line;
    if (held_ > 0) text += " (" + std::to_string(held_) + " more like it since the last such line)";
    LogLine(text);
    logged_ = true;
    last_ = now;
    held_ = 0;
}

}  // namespace web::network
