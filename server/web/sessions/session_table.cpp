/*
 * Holds the sessions in one map and, for those with a recorded address change, the address last
 * reported in a second map under the same digest, so whatever removes a session clears both. A
 * request goes through Check, which may end the session by time or by address, refuse its token or
 * renew it, and which tells the caller through SessionCheck what to record and whether the table
 * changed. Check, Liveness, RemoveEnded and Restore share EndedByTime, so they agree on when a
 * session is over. Restore must turn stored wall times into steady ones before that test means
 * anything.
 */
#include "server/web/sessions/session_table.h"

#include <algorithm>

#include "server/web/sessions/random_token.h"

namespace web {

const char* Describe(SessionVerdict verdict) {
    switch (verdict) {
        case SessionVerdict::Live:
            return "session live";
        case SessionVerdict::NoSession:
            return "no session";
        case SessionVerdict::IdleExpired:
            return "session idle time-out";
        case SessionVerdict::LifetimeOver:
            return "session lifetime over";
        case SessionVerdict::AddressChanged:
            return "client address changed";
        case SessionVerdict::BadToken:
            return "missing or wrong X-NIMB-Token";
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return "no session";
}

const char kEndedByLogout[] = "logout";
const char kEndedByAdmin[] = "ended by the admin";
const char kEndedByPasswordChange[] = "password change";
const char kEndedToMakeRoom[] = "too many sessions";

// The three verdicts that do not end a session share the neutral "ended".
const char* EndReason(SessionVerdict verdict) {
    switch (verdict) {
        case SessionVerdict::IdleExpired:
            return "idle";
        case SessionVerdict::LifetimeOver:
            return "lifetime";
        case SessionVerdict::AddressChanged:
            return "address change";
        case SessionVerdict::Live:
        case SessionVerdict::NoSession:
        case SessionVerdict::BadToken:
            break;
    }
    return "ended";
}

// A digest shorter than kHandleDigits comes back whole, since substr stops at the end of the
// string.
std::string HandleOf(const std::string& idDigest) { return idDigest.substr(0, kHandleDigits); }

// Lifetime is tested first, so a session past both limits reports LifetimeOver. The bounds differ:
// the lifetime ends at exactly 28800 seconds, while with an idle time-out of 600 a session unused
// for 600 seconds still lives and one unused for 601 does not.
std::optional<SessionVerdict> EndedByTime(const Session& session, const SecuritySettings& settings,
                                          std::int64_t steadyNow) {
    if (steadyNow - session.createdSteady >= kSessionLifetimeSeconds) return SessionVerdict::LifetimeOver;
    if (steadyNow - session.lastUsedSteady > settings.IdleTimeoutSeconds())
        return SessionVerdict::IdleExpired;
    return std::nullopt;
}

// Without a trail the starting point is session.lastAddress, so Check must call this before it
// stores the new address there, or the first move would look like no move. Example: a move from A
// to B recorded at 100 leaves the trail at B; a request from C at 130 is not due and returns
// nothing, and one from C at 160 records B to C.
std::optional<AddressChange> SessionTable::AddressChangeToRecord(const Session& session,
                                                                 const std::string& address,
                                                                 std::int64_t steadyNow, bool endsSession) {
    auto trail = trails_.find(session.idDigest);
    const std::string& reported = trail == trails_.end() ? session.lastAddress : trail->second.reported;
    if (address == reported) return std::nullopt;
    const bool due =
        trail == trails_.end() || steadyNow - trail->second.recordedAt >= kAddressEventIntervalSeconds;
    if (!due && !endsSession) return std::nullopt;
    // Built before the trail is overwritten, because reported may refer to the string inside that
    // trail.
    AddressChange change{session.username, reported, address};
    trails_[session.idDigest] = AddressTrail{address, steadyNow};
    return change;
}

// The trail goes first because session->first cannot be read once the session is erased. The
// returned iterator is the next element, which lets RemoveEnded go on with its loop.
SessionTable::SessionMap::iterator SessionTable::Erase(SessionMap::iterator session) {
    trails_.erase(session->first);
    return sessions_.erase(session);
}

// Scans the whole table, and counts sessions that have run out of time but are not yet removed.
// The result is end() when the account is below the cap, so callers must test it before use.
SessionTable::SessionMap::iterator SessionTable::SessionToMakeRoomFor(const std::string& username) {
    std::size_t held = 0;
    auto unusedLongest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.username != username) continue;
        ++held;
        if (unusedLongest == sessions_.end() ||
            it->second.lastUsedSteady < unusedLongest->second.lastUsedSteady)
            unusedLongest = it;
    }
    return held >= kMaxSessionsPerAccount ? unusedLongest : sessions_.end();
}

std::optional<Session> SessionTable::Add(const std::string& idDigest, const std::string& username,
                                         const std::string& csrfToken, const std::string& address,
                                         const Instant& now) {
    std::optional<Session> ended;
    auto room = SessionToMakeRoomFor(username);
    if (room != sessions_.end()) {
        // Copied out before Erase destroys the entry. With 64 sessions held, one goes and the new
        // one brings the account back to 64.
        ended = room->second;
        Erase(room);
    }
    // A trail left under this digest would give the new session a starting address that is not its
    // own.
    trails_.erase(idDigest);
    sessions_[idDigest] =
        Session{idDigest, username, csrfToken, address, address, now.wall, now.wall, now.steady, now.steady};
    return ended;
}

SessionCheck SessionTable::Check(const std::string& idDigest, const std::string& address,
                                 const SecuritySettings& settings, const Instant& now,
                                 const SessionUse& use) {
    SessionCheck check;
    auto found = sessions_.find(idDigest);
    if (found == sessions_.end()) return check;
    Session& session = found->second;

    if (std::optional<SessionVerdict> ended = EndedByTime(session, settings, now.steady)) {
        // The copy must come before Erase, after which the reference session is dangling.
        check.session = session;
        Erase(found);
        check.verdict = *ended;
        check.change = SessionCheck::Change::Structure;
        return check;
    }
    // Compared with the login address, not the latest one, so turning the binding on also ends a
    // session that moved earlier and is still away.
    const bool endsSession = settings.bindToAddress && address != session.loginAddress;
    if (settings.notifyAddressChange)
        check.addressChange = AddressChangeToRecord(session, address, now.steady, endsSession);
    if (endsSession) {
        check.session = session;
        Erase(found);
        check.verdict = SessionVerdict::AddressChanged;
        check.change = SessionCheck::Change::Structure;
        return check;
    }
    // Done before the token test, so a request refused with BadToken still moves the session and
    // reports Structure.
    if (address != session.lastAddress) {
        session.lastAddress = address;
        check.change = SessionCheck::Change::Structure;
    }
    // A missing token is refused without any comparison. On this path check.session stays
    // default-constructed, so callers cannot read the session from it.
    if (settings.requireCsrfToken && use.changesState &&
        !(use.hasToken && ConstantTimeEquals(use.token, session.csrfToken))) {
        check.verdict = SessionVerdict::BadToken;
        return check;
    }
    // A second request within the same steady second changes nothing and so asks for no write. A
    // Structure change already noted is kept, as Activity would understate it.
    if (use.countsAsUse && session.lastUsedSteady != now.steady) {
        session.lastUsed = now.wall;
        session.lastUsedSteady = now.steady;
        if (check.change == SessionCheck::Change::None) check.change = SessionCheck::Change::Activity;
    }
    check.verdict = SessionVerdict::Live;
    check.session = session;
    return check;
}

SessionVerdict SessionTable::Liveness(const std::string& idDigest, const SecuritySettings& settings,
                                      std::int64_t steadyNow) const {
    const auto found = sessions_.find(idDigest);
    if (found == sessions_.end()) return SessionVerdict::NoSession;
    return EndedByTime(found->second, settings, steadyNow).value_or(SessionVerdict::Live);
}

// Uses the same bound as EndedByTime: a session created at 1000 is within its lifetime at 29799
// and no longer at 29800.
bool SessionTable::IsWithinLifetime(const std::string& idDigest, std::int64_t steadyNow) const {
    const auto found = sessions_.find(idDigest);
    return found != sessions_.end() && steadyNow - found->second.createdSteady < kSessionLifetimeSeconds;
}

bool SessionTable::Remove(const std::string& idDigest) {
    trails_.erase(idDigest);
    return sessions_.erase(idDigest) != 0;
}

// The trail is dropped with the session and Put does not bring it back, so the next address change
// is reported from lastAddress.
std::optional<Session> SessionTable::Take(const std::string& idDigest) {
    auto found = sessions_.find(idDigest);
    if (found == sessions_.end()) return std::nullopt;
    Session taken = found->second;
    Erase(found);
    return taken;
}

// Overwrites an entry with the same digest and does not apply the account's cap.
void SessionTable::Put(const Session& session) { sessions_[session.idDigest] = session; }

std::vector<EndedSession> SessionTable::RemoveEnded(const SecuritySettings& settings,
                                                    std::int64_t steadyNow) {
    std::vector<EndedSession> removed;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (std::optional<SessionVerdict> ended = EndedByTime(it->second, settings, steadyNow)) {
            removed.push_back(EndedSession{it->second, *ended});
            it = Erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<Session> SessionTable::Sessions() const {
    std::vector<Session> all;
    all.reserve(sessions_.size());
    for (const auto& entry : sessions_) all.push_back(entry.second);
    return all;
}

namespace {

// A stored wall time as a moment on both clocks: the time since it on the
// wall clock, taken back from the steady now; a time in the future is now.
void SetFromWallTime(std::int64_t& wall, std::int64_t& steady, const Instant& now) {
    // The wall time is capped first so that the steady time never lies after now. With now at wall
    // 1000 and steady 50, a stored 900 becomes steady -50; a negative value is fine, as only
    // differences are used.
    wall = std::min(wall, now.wall);
    steady = now.steady - (now.wall - wall);
}

}  // namespace

// Works on copies, and adds to the table without clearing it. Sessions already there are not
// counted towards the cap.
void SessionTable::Restore(const std::vector<Session>& sessions, const SecuritySettings& settings,
                           const Instant& now) {
    std::vector<Session> restored;
    for (Session session : sessions) {
        SetFromWallTime(session.created, session.createdSteady, now);
        SetFromWallTime(session.lastUsed, session.lastUsedSteady, now);
        if (!EndedByTime(session, settings, now.steady)) restored.push_back(std::move(session));
    }
    // Most recently used first, so that an account over its cap keeps its
    // latest sessions.
    std::stable_sort(restored.begin(), restored.end(),
                     [](const Session& a, const Session& b) { return a.lastUsedSteady > b.lastUsedSteady; });
    std::unordered_map<std::string, std::size_t> held;
    for (Session& session : restored) {
        if (++held[session.username] > kMaxSessionsPerAccount) continue;
        // The key is read before the assignment moves the session's strings away.
        sessions_[session.idDigest] = std::move(session);
    }
}

}  // namespace web
