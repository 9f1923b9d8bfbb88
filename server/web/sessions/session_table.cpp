#include "server/web/sessions/session_table.h"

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
    return "no session";
}

std::optional<SessionVerdict> EndedByTime(const Session& session, const SecuritySettings& settings,
                                          std::int64_t now) {
    if (now - session.created >= kSessionLifetimeSeconds) return SessionVerdict::LifetimeOver;
    if (now - session.lastUsed > settings.IdleTimeoutSeconds()) return SessionVerdict::IdleExpired;
    return std::nullopt;
}

std::optional<AddressChange> SessionTable::AddressChangeToRecord(const Session& session,
                                                                 const std::string& address, std::int64_t now,
                                                                 bool endsSession) {
    auto trail = trails_.find(session.idDigest);
    const std::string& reported = trail == trails_.end() ? session.lastAddress : trail->second.reported;
    if (address == reported) return std::nullopt;
    const bool due = trail == trails_.end() || now - trail->second.recordedAt >= kAddressEventIntervalSeconds;
    if (!due && !endsSession) return std::nullopt;
    AddressChange change{session.username, reported, address};
    trails_[session.idDigest] = AddressTrail{address, now};
    return change;
}

SessionTable::SessionMap::iterator SessionTable::Erase(SessionMap::iterator session) {
    trails_.erase(session->first);
    return sessions_.erase(session);
}

const Session& SessionTable::Add(const std::string& idDigest, const std::string& username,
                                 const std::string& csrfToken, const std::string& address, std::int64_t now) {
    Session session{idDigest, username, csrfToken, address, address, now, now};
    trails_.erase(idDigest);
    Session& stored = sessions_[idDigest];
    stored = std::move(session);
    return stored;
}

SessionCheck SessionTable::Check(const std::string& idDigest, const std::string& address,
                                 const SecuritySettings& settings, std::int64_t now, const SessionUse& use) {
    SessionCheck check;
    auto found = sessions_.find(idDigest);
    if (found == sessions_.end()) return check;
    Session& session = found->second;

    if (std::optional<SessionVerdict> ended = EndedByTime(session, settings, now)) {
        Erase(found);
        check.verdict = *ended;
        check.change = SessionCheck::Change::Structure;
        return check;
    }
    const bool endsSession = settings.bindToAddress && address != session.loginAddress;
    if (settings.notifyAddressChange)
        check.addressChange = AddressChangeToRecord(session, address, now, endsSession);
    if (endsSession) {
        Erase(found);
        check.verdict = SessionVerdict::AddressChanged;
        check.change = SessionCheck::Change::Structure;
        return check;
    }
    if (address != session.lastAddress) {
        session.lastAddress = address;
        check.change = SessionCheck::Change::Structure;
    }
    if (settings.requireCsrfToken && use.changesState &&
        !(use.hasToken && ConstantTimeEquals(use.token, session.csrfToken))) {
        check.verdict = SessionVerdict::BadToken;
        return check;
    }
    if (use.countsAsUse && session.lastUsed != now) {
        session.lastUsed = now;
        if (check.change == SessionCheck::Change::None) check.change = SessionCheck::Change::Activity;
    }
    check.verdict = SessionVerdict::Live;
    check.session = session;
    return check;
}

SessionVerdict SessionTable::Liveness(const std::string& idDigest, const SecuritySettings& settings,
                                      std::int64_t now) const {
    const auto found = sessions_.find(idDigest);
    if (found == sessions_.end()) return SessionVerdict::NoSession;
    return EndedByTime(found->second, settings, now).value_or(SessionVerdict::Live);
}

bool SessionTable::IsWithinLifetime(const std::string& idDigest, std::int64_t now) const {
    const auto found = sessions_.find(idDigest);
    return found != sessions_.end() && now - found->second.created < kSessionLifetimeSeconds;
}

bool SessionTable::Remove(const std::string& idDigest) {
    trails_.erase(idDigest);
    return sessions_.erase(idDigest) != 0;
}

std::size_t SessionTable::RemoveEnded(const SecuritySettings& settings, std::int64_t now) {
    std::size_t removed = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (EndedByTime(it->second, settings, now)) {
            it = Erase(it);
            ++removed;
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

void SessionTable::Restore(const std::vector<Session>& sessions, const SecuritySettings& settings,
                           std::int64_t now) {
    for (const Session& session : sessions) {
        if (!EndedByTime(session, settings, now)) sessions_[session.idDigest] = session;
    }
}

}  // namespace web
