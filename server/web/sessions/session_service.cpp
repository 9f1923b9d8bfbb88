#include "server/web/sessions/session_service.h"

#include "server/web/server_log.h"
#include "server/web/sessions/digest.h"
#include "server/web/sessions/random_token.h"

namespace web {

SessionService::SessionService(const Clock& clock, EventSink& events, const SessionFile* file)
    : clock_(clock), events_(events), file_(file) {}

void SessionService::Start(const SecuritySettings& settings) {
    if (file_ == nullptr) return;
    if (settings.keepSessionsAcrossRestart) {
        tav_support::StatusOr<std::vector<Session>> stored = file_->Load();
        if (!stored.ok()) LogLine(stored.status().message() + "; no session is kept from before");
        const std::vector<Session> restored =
            stored.ok() ? std::move(stored).value() : std::vector<Session>();
        std::lock_guard<std::mutex> lock(mutex_);
        table_.Restore(restored, settings, clock_.Now());
        ++generation_;
    }
    Persist(settings, Urgency::Now);
}

SessionService::NewSession SessionService::Create(const std::string& username, const std::string& address,
                                                  const std::string& previousId,
                                                  const SecuritySettings& settings) {
    NewSession created{NewToken(), NewToken()};
    const std::string digest = Sha256Hex(created.id);
    const std::string previousDigest = IsTokenText(previousId) ? Sha256Hex(previousId) : "";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!previousDigest.empty()) table_.Remove(previousDigest);
        table_.RemoveEnded(settings, clock_.Now());
        table_.Add(digest, username, created.csrfToken, address, clock_.Now());
        ++generation_;
    }
    Persist(settings, Urgency::Now);
    return created;
}

SessionCheck SessionService::Check(const std::string& id, const std::string& address,
                                   const SecuritySettings& settings, const SessionUse& use) {
    // A value of another form cannot be a session id; it is not looked up.
    if (!IsTokenText(id)) return SessionCheck{};
    const std::string digest = Sha256Hex(id);
    SessionCheck check;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        check = table_.Check(digest, address, settings, clock_.Now(), use);
        if (check.change != SessionCheck::Change::None) ++generation_;
    }
    if (check.addressChange) {
        const AddressChange& change = *check.addressChange;
        if (!events_.AddressChanged(change.username, change.from, change.to)) {
            LogLine("cannot record in the event log that the session of " + change.username + " moved from " +
                    change.from + " to " + change.to);
        }
    }
    // Also without a change: the setting may have been switched since the
    // last write, and the file must follow it.
    Persist(settings, check.change == SessionCheck::Change::Structure ? Urgency::Now : Urgency::WhenDue);
    return check;
}

SessionVerdict SessionService::Liveness(const std::string& id, const SecuritySettings& settings) const {
    if (!IsTokenText(id)) return SessionVerdict::NoSession;
    const std::string digest = Sha256Hex(id);
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.Liveness(digest, settings, clock_.Now());
}

bool SessionService::MayBeLive(const std::string& id) const {
    if (!IsTokenText(id)) return false;
    const std::string digest = Sha256Hex(id);
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.IsWithinLifetime(digest, clock_.Now());
}

bool SessionService::End(const std::string& id, const SecuritySettings& settings) {
    if (!IsTokenText(id)) return false;
    const std::string digest = Sha256Hex(id);
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = table_.Remove(digest);
        if (removed) ++generation_;
    }
    if (removed) Persist(settings, Urgency::Now);
    return removed;
}

void SessionService::Flush(const SecuritySettings& settings) { Persist(settings, Urgency::AtStop); }

std::size_t SessionService::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.Size();
}

void SessionService::Persist(const SecuritySettings& settings, Urgency urgency) {
    if (file_ == nullptr) return;
    // A renewed time of use never waits for another thread's write: that
    // write, or a later one, takes it along.
    std::unique_lock<std::mutex> fileLock(fileMutex_, std::defer_lock);
    if (urgency == Urgency::WhenDue) {
        if (!fileLock.try_lock()) return;
    } else {
        fileLock.lock();
    }
    if (!settings.keepSessionsAcrossRestart) {
        // No session may survive a restart: no file may hold one.
        if (fileMayExist_) {
            if (file_->Remove()) {
                fileMayExist_ = false;
            } else {
                LogLine("cannot remove the sessions file " + std::string(kSessionsFile));
            }
        }
        fileInSync_ = false;
        return;
    }
    const std::int64_t now = clock_.Now();
    std::vector<Session> sessions;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
        if (fileInSync_ && generation == savedGeneration_) return;
        // A file that does not yet hold the sessions (the setting was just
        // switched on) is written at once, whatever the urgency.
        if (fileInSync_ && urgency == Urgency::WhenDue && now - lastSave_ < kActivityWriteInterval) return;
        table_.RemoveEnded(settings, now);
        sessions = table_.Sessions();
    }
    fileMayExist_ = true;
    if (!file_->Save(sessions)) {
        LogLine("cannot write the sessions file " + std::string(kSessionsFile));
        fileInSync_ = false;
        return;
    }
    savedGeneration_ = generation;
    fileInSync_ = true;
    lastSave_ = now;
}

}  // namespace web
