// The service manager's notification socket through libsystemd's sd_notify:
// $NOTIFY_SOCKET, a path or an abstract name ("@name"). Sends nothing when
// it is unset, as when serve runs from a terminal or a script.
#pragma once

#include "server/web/service_notifier.h"

namespace web {

class SystemdNotifySink final : public NotifySink {
public:
    tav_support::Status Send(const std::string& message) override;
};

}  // namespace web
