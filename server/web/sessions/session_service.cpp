/*
 * Keeps the live sessions in a table under mutex_ and mirrors them to the sessions file under
 * fileMutex_. A call that changes sessions hashes the id, changes the table under mutex_, lets go
 * of it, then records the events and persists. generation_ goes up with changes to the table and
 * savedGeneration_ holds its value at the last good write; comparing them tells whether the file
 * is behind. Where both locks are held, fileMutex_ is taken first; the opposite order could
 * deadlock. Without a file the sessions live in memory only.
 */
#include "server/web/sessions/session_service.h"

#include <algorithm>
#include <chrono>

#include "server/web/server_log.h"
#include "server/web/sessions/digest.h"
#include "server/web/sessions/random_token.h"

namespace web {

// The clock, the event sink and the file are not owned and must outlive the service; the periodic
// write also reaches them from its own thread.
SessionService::SessionService(const Clock& clock, EventSink& events, const SessionFile* file)
    : clock_(clock), events_(events), file_(file) {}

// Loads the kept sessions if the setting asks for it, brings the file in line with the setting,
// then starts the periodic write. A file that cannot be used does not stop the start: the table is
// restored from an empty list.
void SessionService::Start(const SecuritySettings& settings) {
    if (file_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The periodic write has no request to bring it settings, so it uses the ones left here by
        // the latest call that stored them.
        latestSettings_ = settings;
    }
    if (settings.keepSessionsAcrossRestart) {
        tav_support::StatusOr<std::vector<Session>> stored = file_->Load();
        if (!stored.ok()) LogLine(stored.status().message() + "; no session is kept from before");
        const std::vector<Session> restored =
            stored.ok() ? std::move(stored).value() : std::vector<Session>();
        std::lock_guard<std::mutex> lock(mutex_);
        table_.Restore(restored, settings, clock_.Now());
        ++generation_;
    }
    const tav_support::Status written = Persist(settings, Urgency::Now);
    if (!written.ok()) LogLine(written.message());
    // Made once, so another Start keeps the running thread.
    if (!activityWriter_) {
        activityWriter_ =
            std::make_unique<PeriodicTask>(std::chrono::seconds(kActivityWriteInterval), [this] {
                // The settings are copied out because Persist locks mutex_ itself, and a
                // std::mutex cannot be locked twice by one thread.
                SecuritySettings latest;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    latest = latestSettings_;
                }
                const tav_support::Status saved = Persist(latest, Urgency::Due);
                if (!saved.ok()) LogLine(saved.message());
            });
    }
}

// Adds the new session and writes the file before the id is handed out. If sessions must survive a
// restart and the write fails, the table is put back and the login fails; if they need not, the
// failure is only logged. The table receives the id's digest, so the caller gets the one plain
// copy.
tav_support::StatusOr<SessionService::NewSession> SessionService::Create(const std::string& username,
                                                                         const std::string& address,
                                                                         const std::string& previousId,
                                                                         const SecuritySettings& settings) {
    NewSession created{NewToken(), NewToken()};
    const std::string digest = Sha256Hex(created.id);
    const std::string previousDigest = IsTokenText(previousId) ? Sha256Hex(previousId) : "";
    // The file is held from the change to its write, so that a write that
    // fails is undone before any other write can take the change along.
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    std::optional<Session> previous;
    std::optional<Session> madeRoom;
    std::vector<EndedSession> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        const Instant now = clock_.Now();
        // Taken out before RemoveEnded, so a previous session whose time is over ends once, as a
        // logout, and is not recorded twice.
        if (!previousDigest.empty()) previous = table_.Take(previousDigest);
        ended = table_.RemoveEnded(settings, now.steady);
        madeRoom = table_.Add(digest, username, created.csrfToken, address, now);
        ++generation_;
    }
    // Those that ended by time stay ended whatever the write below does.
    RecordEnded(ended);
    // fileMutex_ is already held, so Persist, which would lock it again, cannot be used here.
    const tav_support::Status kept = PersistHoldingFile(settings, Urgency::Now);
    if (!kept.ok() && !settings.keepSessionsAcrossRestart) {
        // A file left behind holds no session that a restart would keep.
        LogLine(kept.message());
    } else if (!kept.ok()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The new session goes first, so its place is free again when those it displaced are put
        // back.
        table_.Remove(digest);
        if (madeRoom) table_.Put(*madeRoom);
        if (previous) table_.Put(*previous);
        ++generation_;
        return kept.Prefixed("no session is made, as it could not be kept across a restart");
    }
    // These two ends are recorded only now, because a failed write would have put both sessions
    // back.
    if (madeRoom) RecordEnded(*madeRoom, kEndedToMakeRoom);
    // The client logged in anew: its earlier session ends as by a logout.
    if (previous) RecordEnded(*previous, kEndedByLogout);
    return created;
}

void SessionService::RecordEnded(const std::vector<EndedSession>& ended) {
    for (const EndedSession& one : ended) RecordEnded(one.session, EndReason(one.verdict));
}

// A failure to record is logged and changes nothing else: the session stays ended. Callers let go
// of mutex_ first, so a slow event log does not hold up other lookups in the table.
void SessionService::RecordEnded(const Session& session, const std::string& reason) {
    if (!events_.SessionEnded(session.username, session.lastAddress, reason)) {
        LogLine("cannot record in the event log that a session of " + session.username + " ended (" + reason +
                ")");
    }
}

// The table decides the verdict and reports in check what it changed; events and the file follow
// once mutex_ is free. A failed record or write is logged and leaves the verdict as it is.
SessionCheck SessionService::Check(const std::string& id, const std::string& address,
                                   const SecuritySettings& settings, const SessionUse& use) {
    // A value of another form cannot be a session id; it is not looked up.
    if (!IsTokenText(id)) return SessionCheck{};
    const std::string digest = Sha256Hex(id);
    SessionCheck check;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        check = table_.Check(digest, address, settings, clock_.Now(), use);
        // A renewed time of use counts as well. It is not written now, but the higher generation_
        // lets the next periodic write see that the file is behind.
        if (check.change != SessionCheck::Change::None) ++generation_;
    }
    if (check.addressChange) {
        const AddressChange& change = *check.addressChange;
        if (!events_.AddressChanged(change.username, change.from, change.to)) {
            LogLine("cannot record in the event log that the session of " + change.username + " moved from " +
                    change.from + " to " + change.to);
        }
    }
    // The move that ended a bound session is recorded before its end.
    const bool ended = check.verdict == SessionVerdict::IdleExpired ||
                       check.verdict == SessionVerdict::LifetimeOver ||
                       check.verdict == SessionVerdict::AddressChanged;
    if (ended) RecordEnded(check.session, EndReason(check.verdict));
    // A renewed time of use is left to the periodic write; the file is
    // written here only when a session ended or moved, or when it does not
    // follow the setting (switched since the last write).
    const tav_support::Status written = Persist(
        settings, check.change == SessionCheck::Change::Structure ? Urgency::Now : Urgency::IfOutOfStep);
    if (!written.ok()) LogLine(written.message());
    return check;
}

// Asks without using the session: no time of use is renewed and nothing is ended, recorded or
// written, so repeated questions do not keep an idle session alive.
SessionVerdict SessionService::Liveness(const std::string& id, const SecuritySettings& settings) const {
    if (!IsTokenText(id)) return SessionVerdict::NoSession;
    const std::string digest = Sha256Hex(id);
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.Liveness(digest, settings, clock_.SteadyNow());
}

// Looks at the lifetime only, with no settings at hand. True is therefore no verdict: Check may
// still refuse the session, for instance for its idle time or its address.
bool SessionService::MayBeLive(const std::string& id) const {
    if (!IsTokenText(id)) return false;
    const std::string digest = Sha256Hex(id);
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.IsWithinLifetime(digest, clock_.SteadyNow());
}

// Of two calls that end the same session at once, only one gets it from Take; the other returns
// false, so the end is recorded once.
bool SessionService::End(const std::string& id, const SecuritySettings& settings, const std::string& reason) {
    if (!IsTokenText(id)) return false;
    const std::string digest = Sha256Hex(id);
    std::optional<Session> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        removed = table_.Take(digest);
        if (removed) ++generation_;
    }
    if (!removed) return false;
    RecordEnded(*removed, reason);
    PersistRemoval(settings);
    return true;
}

std::vector<SessionService::Listed> SessionService::List(const std::string& username,
                                                         const std::string& currentId,
                                                         const SecuritySettings& settings) {
    const std::string currentDigest = IsTokenText(currentId) ? Sha256Hex(currentId) : "";
    std::vector<Session> sessions;
    std::vector<EndedSession> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        // Drops the ended sessions of all users, not just of username, so the list shows none that
        // is already over.
        ended = table_.RemoveEnded(settings, clock_.SteadyNow());
        if (!ended.empty()) ++generation_;
        sessions = table_.Sessions();
    }
    if (!ended.empty()) {
        RecordEnded(ended);
        PersistRemoval(settings);
    }
    // Newest login first by the steady clock, which a step of the wall
    // clock leaves in order.
    std::sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) {
        // Times are whole seconds, so two logins may tie; the digest then decides, and repeated
        // calls list them in the same order.
        if (a.createdSteady != b.createdSteady) return a.createdSteady > b.createdSteady;
        return a.idDigest < b.idDigest;
    });
    std::vector<Listed> listed;
    for (const Session& session : sessions) {
        if (session.username != username) continue;
        listed.push_back(Listed{HandleOf(session.idDigest), session.lastAddress, session.created,
                                session.lastUsed, session.idDigest == currentDigest});
    }
    return listed;
}

// Finds the session by comparing handles among those of username, so another user's handle matches
// nothing. False also covers a session past its time, which is left in the table for RemoveEnded.
bool SessionService::EndByHandle(const std::string& username, const std::string& handle,
                                 const SecuritySettings& settings, const std::string& reason) {
    if (handle.size() != kHandleDigits) return false;
    std::optional<Session> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        const std::int64_t now = clock_.SteadyNow();
        for (const Session& session : table_.Sessions()) {
            if (session.username != username || HandleOf(session.idDigest) != handle) continue;
            // A session past its time is ended by the rules, not by the admin.
            if (EndedByTime(session, settings, now)) break;
            removed = table_.Take(session.idDigest);
            ++generation_;
            break;
        }
    }
    if (!removed) return false;
    RecordEnded(*removed, reason);
    PersistRemoval(settings);
    return true;
}

// However many sessions end, generation_ goes up once and the file is written once. With three
// sessions of username and one of them kept, two events are recorded and 2 is returned.
std::size_t SessionService::EndOthers(const std::string& username, const std::string& keepId,
                                      const SecuritySettings& settings, const std::string& reason) {
    const std::string keepDigest = IsTokenText(keepId) ? Sha256Hex(keepId) : "";
    std::vector<Session> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latestSettings_ = settings;
        for (const Session& session : table_.Sessions()) {
            if (session.username != username || session.idDigest == keepDigest) continue;
            if (std::optional<Session> taken = table_.Take(session.idDigest))
                removed.push_back(std::move(*taken));
        }
        if (!removed.empty()) ++generation_;
    }
    for (const Session& session : removed) RecordEnded(session, reason);
    if (!removed.empty()) PersistRemoval(settings);
    return removed.size();
}

// The removal stands even if the write fails. PersistHoldingFile then leaves its flags so that a
// later call tries again, as the file may still hold the ended session.
void SessionService::PersistRemoval(const SecuritySettings& settings) {
    const tav_support::Status written = Persist(settings, Urgency::Now);
    if (!written.ok()) LogLine(written.message());
}

// Saves the times of use renewed since the last periodic write, which would otherwise be lost at
// the stop. If nothing changed since, nothing is written.
void SessionService::Flush(const SecuritySettings& settings) {
    const tav_support::Status written = Persist(settings, Urgency::AtStop);
    if (!written.ok()) LogLine(written.message());
}

std::size_t SessionService::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.Size();
}

// Takes fileMutex_ and leaves the rest to PersistHoldingFile, so it must be called with neither
// lock held. For IfOutOfStep, Ok can also mean that another thread had the file and nothing was
// done.
tav_support::Status SessionService::Persist(const SecuritySettings& settings, Urgency urgency) {
    if (file_ == nullptr) return tav_support::Status::Ok();
    // A request never waits for another thread's write only to bring the
    // file in step with the setting: that write, or a later one, does it.
    std::unique_lock<std::mutex> fileLock(fileMutex_, std::defer_lock);
    if (urgency == Urgency::IfOutOfStep) {
        if (!fileLock.try_lock()) return tav_support::Status::Ok();
    } else {
        fileLock.lock();
    }
    return PersistHoldingFile(settings, urgency);
}

// The caller holds fileMutex_, which also guards fileInSync_, fileMayExist_ and savedGeneration_.
// mutex_ is held only while the sessions are copied, so requests can use the table during the slow
// write.
tav_support::Status SessionService::PersistHoldingFile(const SecuritySettings& settings, Urgency urgency) {
    if (file_ == nullptr) return tav_support::Status::Ok();
    if (!settings.keepSessionsAcrossRestart) {
        // No session may survive a restart: no file may hold one.
        fileInSync_ = false;
        // Once the file is gone, later calls stop here without touching the disk. After a failed
        // removal fileMayExist_ stays true and the next call tries again.
        if (!fileMayExist_) return tav_support::Status::Ok();
        if (!file_->Remove()) {
            return tav_support::Status::FromErrno("cannot remove the sessions file " +
                                                  std::string(kSessionsFile));
        }
        fileMayExist_ = false;
        return tav_support::Status::Ok();
    }
    std::vector<Session> sessions;
    std::vector<EndedSession> endedByTime;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read under the same lock as the sessions, so the number belongs to exactly the copy that
        // is written.
        generation = generation_;
        if (fileInSync_ && generation == savedGeneration_) return tav_support::Status::Ok();
        // A file that does not yet hold the sessions (the setting was just
        // switched on) is written whatever the urgency.
        if (fileInSync_ && urgency == Urgency::IfOutOfStep) return tav_support::Status::Ok();
        // generation_ need not go up for these removals: the copy taken next already lacks them,
        // and a failed write clears fileInSync_, which forces another.
        endedByTime = table_.RemoveEnded(settings, clock_.SteadyNow());
        sessions = table_.Sessions();
    }
    RecordEnded(endedByTime);
    // Set before the write, because even a failed one may leave an earlier file that must go if
    // the setting is switched off.
    fileMayExist_ = true;
    const tav_support::Status saved = file_->Save(sessions);
    if (!saved.ok()) {
        // With this cleared, the next call writes whatever its urgency, even IfOutOfStep.
        fileInSync_ = false;
        return saved;
    }
    // The number from the copy, not the present generation_: if the copy was made at 7 and a
    // request raises it to 8 during the write, 7 is stored and the next periodic write still sees
    // a change.
    savedGeneration_ = generation;
    fileInSync_ = true;
    return saved;
}

}  // namespace web
