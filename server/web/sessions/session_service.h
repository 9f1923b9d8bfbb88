// The sessions of the running server: the session table behind a lock,
// with the clock, the event log and the sessions file around it. Safe to
// call from any thread. The caller reads the settings once per request and
// passes them in, so one request acts on one view of them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/web/sessions/clock.h"
#include "server/web/sessions/periodic_task.h"
#include "server/web/sessions/security_settings.h"
#include "server/web/sessions/session_file.h"
#include "server/web/sessions/session_table.h"
#include "support/status.h"

namespace web {

class SessionService {
public:
    // file may be null: then sessions are never kept across a restart.
    SessionService(const Clock& clock, EventSink& events, const SessionFile* file);

    // At start: keeps the stored sessions when the settings say so, and
    // removes the file otherwise. From here on, renewed times of use are
    // written out by a thread of the service's own.
    void Start(const SecuritySettings& settings);

    struct NewSession {
        std::string id;  // for the cookie; the table keeps its digest only
        std::string csrfToken;
    };
    // A new session with a fresh id and token. When previousId names a live
    // session (the client logged in again), that session ends; when the
    // account holds kMaxSessionsPerAccount sessions, the one unused longest
    // ends (recorded in the event log). When the settings keep sessions
    // across a restart and the file cannot be written, no session is made
    // and nothing ends: the failure says why.
    tav_support::StatusOr<NewSession> Create(const std::string& username, const std::string& address,
                                             const std::string& previousId, const SecuritySettings& settings);

    // The rules applied to a request carrying the cookie value id from
    // address (see SessionTable::Check). An address change is recorded in
    // the event log when the settings ask for it.
    SessionCheck Check(const std::string& id, const std::string& address, const SecuritySettings& settings,
                       const SessionUse& use);

    // Live when the cookie value id names a session that has not ended by
    // time, judged with settings; else NoSession or how it ended. No side
    // effect: the session is not renewed, moved or ended, and nothing is
    // recorded or written; the full rules (Check) still decide once a
    // request is read.
    SessionVerdict Liveness(const std::string& id, const SecuritySettings& settings) const;
    // Whether id names a session whose lifetime is not over, for a caller
    // that must not read the stores (the network thread). Never false for a
    // session the full rules would take under any settings (the idle time-out
    // and the address are theirs to judge); no side effect either.
    bool MayBeLive(const std::string& id) const;

    // Ends the session of id, recorded in the event log with reason; false
    // when there was none.
    bool End(const std::string& id, const SecuritySettings& settings, const std::string& reason);

    struct Listed {
        std::string handle;           // HandleOf the id's digest
        std::string address;          // of the latest request
        std::int64_t loggedInAt = 0;  // wall times
        std::int64_t lastUsedAt = 0;
        bool current = false;  // the session of currentId
    };
    // The live sessions of username, the latest login first (on the steady
    // clock; sessions of one second by handle); currentId is the asking
    // request's cookie value.
    std::vector<Listed> List(const std::string& username, const std::string& currentId,
                             const SecuritySettings& settings);

    // Ends the live session of username named by handle, recorded with
    // reason; false when none has that handle.
    bool EndByHandle(const std::string& username, const std::string& handle, const SecuritySettings& settings,
                     const std::string& reason);
    // Ends every session of username but the one of keepId, each recorded
    // with reason; how many ended.
    std::size_t EndOthers(const std::string& username, const std::string& keepId,
                          const SecuritySettings& settings, const std::string& reason);

    // At stop: the sessions file brought up to date (or removed).
    void Flush(const SecuritySettings& settings);

    std::size_t Size() const;

    // A session's renewed time of use is written out this often, off the
    // threads that serve requests; logins, logouts and ended sessions are
    // written at once.
    static constexpr std::int64_t kActivityWriteInterval = 60;

private:
    // Now: the table changed in a way the file must hold before the caller
    // goes on. IfOutOfStep: only when the file does not follow the setting
    // (it was just switched). Due: the periodic write of renewed times of
    // use. AtStop: the last write.
    enum class Urgency { Now, IfOutOfStep, Due, AtStop };
    tav_support::Status Persist(const SecuritySettings& settings, Urgency urgency);
    tav_support::Status PersistHoldingFile(const SecuritySettings& settings, Urgency urgency);
    void RecordEnded(const Session& session, const std::string& reason);
    void RecordEnded(const std::vector<EndedSession>& ended);
    // Writes the file after sessions were removed from the table.
    void PersistRemoval(const SecuritySettings& settings);

    const Clock& clock_;
    EventSink& events_;
    const SessionFile* file_;

    mutable std::mutex mutex_;  // guards table_, generation_ and latestSettings_
    SessionTable table_;
    std::uint64_t generation_ = 0;  // counts changes of table_
    // The settings of the latest request, for the periodic write.
    SecuritySettings latestSettings_;

    std::mutex fileMutex_;  // guards the members below and the file itself
    std::uint64_t savedGeneration_ = 0;
    bool fileInSync_ = false;  // the file holds generation savedGeneration_
    bool fileMayExist_ = true;

    // Last: stopped before anything it uses goes.
    std::unique_ptr<PeriodicTask> activityWriter_;
};

}  // namespace web
