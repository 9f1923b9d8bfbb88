/*
 * Builds the newline-separated NAME=value messages of systemd's notify protocol and hands them to
 * the sink. A failed send goes to the log and not to the caller, so serving never depends on it.
 */
#include "server/web/service_notifier.h"

#include "server/web/server_log.h"

namespace web {

// A line break inside the text would start a new assignment in the message, so each becomes a
// space.
std::string OneLineStatus(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

ServiceNotifier::ServiceNotifier(NotifySink& sink, pid_t mainPid) : sink_(sink), mainPid_(mainPid) {}

void ServiceNotifier::Ready(const std::string& status) {
    Send("READY=1\nMAINPID=" + std::to_string(mainPid_) + "\nSTATUS=" + OneLineStatus(status));
}

void ServiceNotifier::Stopping() {
    // Later calls send nothing.
    if (stopping_) return;
    stopping_ = true;
    Send("STOPPING=1\nSTATUS=stopping");
}

void ServiceNotifier::Failed(const std::string& why) { Send("STATUS=" + OneLineStatus(why)); }

void ServiceNotifier::Send(const std::string& message) {
    const tav_support::Status sent = sink_.Send(message);
    // Said once: a manager that cannot be told once will not be told later.
    if (!sent.ok() && !sinkFailed_) {
        sinkFailed_ = true;
        LogLine(sent.Prefixed("cannot tell the service manager how serve stands").message());
    }
}

}  // namespace web
