#include "server/web/systemd_notify_sink.h"

#include <systemd/sd-daemon.h>

namespace web {

tav_support::Status SystemdNotifySink::Send(const std::string& message) {
    // The variable stays set: every later state goes to the same manager.
    const int sent = ::sd_notify(0, message.c_str());
    if (sent < 0) return tav_support::Status::FromErrno("sd_notify", -sent);
    return tav_support::Status::Ok();
}

}  // namespace web
