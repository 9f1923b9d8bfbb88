// The file-backed system event log: one JSON object a line, appended to
// $NIMB_ROOT/var/log/events.jsonl.
#include "hostapi/event_log.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/json/json_text.h"
#include "support/stored_names.h"

namespace {

using tav_support::stored::kEventLogFile;
const int kFailed = -1;
const mode_t kNewFileMode = 0644;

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

// The length of the well-formed UTF-8 sequence that starts at text[start]
// (no overlong forms, surrogates or code points above U+10FFFF), or 0.
size_t Utf8SequenceLength(const std::string& text, size_t start) {
    unsigned char lead = static_cast<unsigned char>(text[start]);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - start < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(text[start + k]);
        unsigned char low = k == 1 ? secondLow : 0x80;
        unsigned char high = k == 1 ? secondHigh : 0xBF;
        if (byte < low || byte > high) return 0;
    }
    return length;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD. A JSON string holds Unicode text only, and jsoncpp, handed broken
// UTF-8, would decode the bytes after a bad lead byte into a wrong character.
std::string WellFormedUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        size_t length = Utf8SequenceLength(text, position);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++position;
        } else {
            result.append(text, position, length);
            position += length;
        }
    }
    return result;
}

// The event as one line of compact JSON, newline included. jsoncpp escapes
// quotes, backslashes and control bytes, so a line never breaks inside.
std::string EventLine(int type, int level, std::uint32_t eventId, const char* const (&args)[4]) {
    Json::Value event(Json::objectValue);
    event["time"] = UtcNow();
    event["type"] = type;
    event["level"] = level;
    event["id"] = EventId(eventId);
    Json::Value texts(Json::arrayValue);
    for (const char* arg : args) texts.append(WellFormedUtf8(arg != nullptr ? arg : ""));
    event["args"] = texts;
    return tav_support::JsonText(event, "") + "\n";
}

// Where the last whole line of the log ends: the size without a torn last
// line. False when the log cannot be read.
bool EndOfLastWholeLine(int fd, off_t size, off_t& end) {
    char buffer[4096];
    off_t position = size;
    while (position > 0) {
        off_t start =
            position > static_cast<off_t>(sizeof buffer) ? position - static_cast<off_t>(sizeof buffer) : 0;
        ssize_t got = ::pread(fd, buffer, static_cast<size_t>(position - start), start);
        if (got != position - start) return false;
        for (ssize_t i = got; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                end = start + i;
                return true;
            }
        }
        position = start;
    }
    end = 0;
    return true;
}

}  // namespace

extern "C" int NIMBLogSet1(int type, int level, std::uint32_t eventId, const char* arg1, const char* arg2,
                           const char* arg3, const char* arg4) {
    const char* const args[4] = {arg1, arg2, arg3, arg4};
    std::string line = EventLine(type, level, eventId, args);
    // Opened for reading too, to look at the last byte; never through a
    // symlink, and only a regular file (OpenRegularFile checks both before
    // the lock is taken, so a FIFO cannot make this wait).
    int error = 0;
    tav_support::UniqueFd log(tav_support::OpenRegularFile(tav_support::UnderRoot(kEventLogFile),
                                                           O_RDWR | O_APPEND | O_CREAT, kNewFileMode, error));
    if (!log.IsOpen() || !tav_support::LockExclusive(log.Get())) return kFailed;
    struct stat info {};
    if (::fstat(log.Get(), &info) != 0) return kFailed;
    // A writer killed in mid-line left a torn last line. Its event was never
    // reported recorded: cut it off, so that every line stays one event.
    off_t end = 0;
    if (!EndOfLastWholeLine(log.Get(), info.st_size, end)) return kFailed;
    if (end != info.st_size) {
        if (::ftruncate(log.Get(), end) != 0) return kFailed;
        info.st_size = end;
    }
    if (!tav_support::WriteAll(log.Get(), line.data(), line.size()) || ::fsync(log.Get()) != 0) {
        // Under the lock nobody else appended: cut back to where this write
        // started, so a failure leaves no half line. Best effort: the event
        // counts as not recorded either way.
        static_cast<void>(::ftruncate(log.Get(), info.st_size) == 0);
        return kFailed;
    }
    return log.Close() ? 0 : kFailed;
}
