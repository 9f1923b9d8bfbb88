// The sessions file, var/lib/sessions.json under the root: the sessions
// kept across a restart when "restart_clean_session" is "no". It holds the
// SHA-256 digest of each session id, never the id, so a copy of the file
// cannot be replayed as a cookie.
//
//   {"sessions":[{"id_sha256":"…","username":"admin","csrf_token":"…",
//     "login_address":"…","last_address":"…","created":T,"last_used":T}]}
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/web/sessions/session_table.h"
#include "support/files/root.h"
#include "support/status.h"

namespace web {

extern const char kSessionsFile[];  // relative to the root

// The file's text for sessions.
std::string FormatSessions(const std::vector<Session>& sessions);

// The sessions the file's text holds. A text that is not exactly this form
// (not RFC 8259 JSON, a missing or mistyped member, a digest that is not 64
// hex digits) gives a failure that says why and no session: a file that is
// partly readable is not trusted.
tav_support::StatusOr<std::vector<Session>> ParseSessions(const std::string& text);

// The file on disk, written crash-safe with mode 0600.
class SessionFile {
public:
    explicit SessionFile(tav_support::RootedPath path) : path_(std::move(path)) {}

    // The stored sessions; none when the file is missing. A file that cannot
    // be read or is not a sessions file is a failure that names it and says
    // why, for the log; its caller then keeps no session from before.
    tav_support::StatusOr<std::vector<Session>> Load() const;
    // Writes sessions in place of the file; a failure names the file and
    // the error of the step that failed.
    tav_support::Status Save(const std::vector<Session>& sessions) const;
    // Removes the file; true when it is gone afterwards.
    bool Remove() const;

private:
    tav_support::RootedPath path_;
};

}  // namespace web
