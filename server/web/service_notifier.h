// What serve tells a service manager that waits for it (systemd's
// Type=notify): that it is ready once it serves, that it is stopping once a
// signal starts the shutdown, and why a start failed. The messages go
// through a NotifySink, so that they can be read without a service manager;
// the one on libsystemd sends nothing when no manager waits
// ($NOTIFY_SOCKET unset).
//
//   SystemdNotifySink sink;
//   ServiceNotifier notifier(sink);
//   notifier.Ready("serving https://0.0.0.0:443");   // READY=1, MAINPID, STATUS
//   notifier.Stopping();                             // STOPPING=1
#pragma once

#include <sys/types.h>

#include <string>

#include "support/status.h"

namespace web {

// Where the state lines go: one message of "NAME=VALUE" lines.
class NotifySink {
public:
    virtual ~NotifySink() = default;
    // Ok when the message went out or no one waits for it; else why not.
    virtual tav_support::Status Send(const std::string& message) = 0;
};

class ServiceNotifier {
public:
    ServiceNotifier(NotifySink& sink, pid_t mainPid);

    // serve serves: READY=1 with this process as the main one, and status as
    // the line the manager shows.
    void Ready(const std::string& status);
    // A signal started the shutdown: STOPPING=1.
    void Stopping();
    // serve ends with a failure: why, as the status the manager shows
    // (after a start, or once it served, when nginx ended on its own).
    void Failed(const std::string& why);

private:
    void Send(const std::string& message);

    NotifySink& sink_;
    pid_t mainPid_;
    bool stopping_ = false;
    bool sinkFailed_ = false;
};

// A STATUS= value in one line: a newline would start another assignment.
std::string OneLineStatus(const std::string& text);

}  // namespace web
