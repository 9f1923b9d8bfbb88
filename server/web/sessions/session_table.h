// The live sessions and the rules that end them, as plain data and
// decisions: no clock, store or lock of its own (the caller passes the time
// and the settings in force, and serialises calls). Durations are measured
// on the steady times; the wall times are kept for display and the file.
//
// Sessions are keyed by the SHA-256 digest of their id; the id itself is
// known only to the client holding the cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/web/sessions/clock.h"
#include "server/web/sessions/security_settings.h"

namespace web {

// A session ends this long after its login, whatever its activity.
constexpr std::int64_t kSessionLifetimeSeconds = 8 * 60 * 60;
// A session's change of address is recorded at most this often, so that a
// client flipping between addresses cannot grow the event log at will.
constexpr std::int64_t kAddressEventIntervalSeconds = 60;
// An account holds at most this many live sessions: a login past it ends
// the one unused longest, so no client can grow the table (and the file
// rewritten at each login) without bound.
constexpr std::size_t kMaxSessionsPerAccount = 64;

struct Session {
    std::string idDigest;
    std::string username;
    std::string csrfToken;
    std::string loginAddress;   // the client address of the login
    std::string lastAddress;    // the client address of the latest request
    std::int64_t created = 0;   // wall time of the login
    std::int64_t lastUsed = 0;  // wall time of the latest request that counted as use
    // The same two moments on the steady clock; not stored (see Restore).
    std::int64_t createdSteady = 0;
    std::int64_t lastUsedSteady = 0;
};

enum class SessionVerdict { Live, NoSession, IdleExpired, LifetimeOver, AddressChanged, BadToken };

// What a request asks of its session besides being live.
struct SessionUse {
    // The request renews the idle time (the page's own status polling does not).
    bool countsAsUse = true;
    // The request changes state (a POST other than /login): when the
    // settings ask for it, it must carry the session's CSRF token.
    bool changesState = false;
    bool hasToken = false;
    std::string token;
};

// The text a refusal gives as its reason.
const char* Describe(SessionVerdict verdict);

// Why a session ended, as the event log says it.
extern const char kEndedByLogout[];          // "logout"
extern const char kEndedByAdmin[];           // "ended by the admin"
extern const char kEndedByPasswordChange[];  // "password change"
extern const char kEndedToMakeRoom[];        // "too many sessions"
// For a session the rules ended: "idle", "lifetime" or "address change".
const char* EndReason(SessionVerdict verdict);

// A session as the admin sees it in the list of sessions: the first
// kHandleDigits hex digits of its id's digest name it, enough to tell an
// account's sessions apart and too few to stand for the digest.
constexpr std::size_t kHandleDigits = 12;
std::string HandleOf(const std::string& idDigest);

struct EndedSession {
    Session session;
    SessionVerdict verdict;  // how it ended
};

struct AddressChange {
    std::string username;
    std::string from;
    std::string to;
};

struct SessionCheck {
    SessionVerdict verdict = SessionVerdict::NoSession;
    // A copy of the session after the request, when Live; the session as
    // it ended, when the request ended it.
    Session session;
    // A change of client address to be recorded (notification on), whether
    // or not the session goes on.
    std::optional<AddressChange> addressChange;
    // How the table changed: sessions added, removed or moved to another
    // address (Structure), only a later time of use (Activity), or not.
    enum class Change { None, Activity, Structure } change = Change::None;
};

class SessionTable {
public:
    // Adds a new session that logged in now from address. When the account
    // holds kMaxSessionsPerAccount sessions already, the one unused longest
    // ends to make room: it is returned.
    std::optional<Session> Add(const std::string& idDigest, const std::string& username,
                               const std::string& csrfToken, const std::string& address, const Instant& now);

    // Applies the rules, in this order, to a request carrying the session
    // of idDigest from address: the 8-hour lifetime and the idle time-out
    // (the session ends), a change of address (recorded when notification
    // is on; the session ends when bound to its login address), the CSRF
    // token (BadToken: refused, the session goes on but is not renewed),
    // and then the request counts as use.
    //
    // A change of address is recorded at most once per
    // kAddressEventIntervalSeconds for one session, always from the address
    // the previous record left the session at (the login address at first)
    // to the current one, so the records stay one unbroken trail: moves
    // within the interval are folded into the first record after it, made by
    // the first request after the interval that comes from another address
    // than the one last recorded. A move that ends a bound session is
    // recorded at once: it is the session's last.
    SessionCheck Check(const std::string& idDigest, const std::string& address,
                       const SecuritySettings& settings, const Instant& now, const SessionUse& use);

    // Live when idDigest names a session that has not ended by time at the
    // steady time steadyNow, else NoSession or how it ended. Changes nothing:
    // no time of use, no address, no removal.
    SessionVerdict Liveness(const std::string& idDigest, const SecuritySettings& settings,
                            std::int64_t steadyNow) const;
    // Whether idDigest names a session whose 8-hour lifetime is not over at
    // the steady time steadyNow: what can be told without the settings.
    // Changes nothing.
    bool IsWithinLifetime(const std::string& idDigest, std::int64_t steadyNow) const;

    // Ends a session; false when there was none.
    bool Remove(const std::string& idDigest);
    // Ends a session and gives it back, to be put back with Put when what
    // ended it is undone; none when there was none.
    std::optional<Session> Take(const std::string& idDigest);
    void Put(const Session& session);

    // Removes the sessions that have ended by time; the ones that went.
    std::vector<EndedSession> RemoveEnded(const SecuritySettings& settings, std::int64_t steadyNow);

    std::vector<Session> Sessions() const;
    std::size_t Size() const { return sessions_.size(); }

    // Puts sessions back from the sessions file, whose times are wall
    // times: each becomes a steady time as far before now as the wall time
    // is before now's wall time, a wall time in the future counting as now.
    // Sessions that have ended by time are left out, and so are the ones
    // past an account's kMaxSessionsPerAccount most recently used.
    void Restore(const std::vector<Session>& sessions, const SecuritySettings& settings, const Instant& now);

private:
    // Where the latest recorded address change left a session, and when it
    // was recorded; kept in memory only.
    struct AddressTrail {
        std::string reported;
        std::int64_t recordedAt = 0;  // steady time
    };
    using SessionMap = std::unordered_map<std::string, Session>;

    std::optional<AddressChange> AddressChangeToRecord(const Session& session, const std::string& address,
                                                       std::int64_t steadyNow, bool endsSession);
    // The account's session unused longest, when it holds the most it may.
    SessionMap::iterator SessionToMakeRoomFor(const std::string& username);
    SessionMap::iterator Erase(SessionMap::iterator session);

    SessionMap sessions_;
    std::unordered_map<std::string, AddressTrail> trails_;  // by idDigest, for sessions with a record
};

// Whether a session has ended by time at the steady time steadyNow.
std::optional<SessionVerdict> EndedByTime(const Session& session, const SecuritySettings& settings,
                                          std::int64_t steadyNow);

}  // namespace web
