// Sessions and logins against the two clocks: steps of the wall clock alone
// (NTP, an admin's `date`) neither end a session, nor keep one alive, nor
// stretch a lockout; stored wall times become steady times once at load.
// Also the cap of sessions per account, and a login whose session cannot be
// written while sessions are kept across a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/web/accounts/login_throttle.h"
#include "server/web/sessions/digest.h"
#include "server/web/sessions/session_file.h"
#include "server/web/sessions/session_service.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;
using web_test::ManualClock;
using web_test::RecordingEvents;

const char kHome[] = "10.0.0.1";
// 64-bit like the wall times it is added to, so that -kHour and 9 * kHour need no cast in the
// tables and loops below.
const std::int64_t kHour = 60 * 60;

SecuritySettings TimeOutMinutes(int minutes) {
    SecuritySettings settings;
    settings.idleTimeoutMinutes = minutes;
    return settings;
}

// A row begins with a session last used 2 seconds after its login. The wall clock alone is then
// moved by wallStep, both clocks run on by passing seconds, and one more check must give verdict.
struct ClockCase {
    const char* what;
    int timeoutMinutes;
    std::int64_t wallStep;  // after the login's last use
    std::int64_t passing;   // then, on both clocks
    SessionVerdict verdict;
};

// Durations must come from the steady clock. In the third row the limit is 60 s: after -3600 and
// +65 the wall clock reads 3535 s before the last use, yet 65 steady seconds have passed and the
// session is over. In the fourth, the 65535-minute time-out is far longer than 28800 s, so that
// the lifetime alone can end the session.
TEST(SessionClock, WallClockStepsChangeNoDuration) {
    const std::vector<ClockCase> cases = {
        {"+1 h of the wall clock ends no session used 2 s before", 15, kHour, 2, SessionVerdict::Live},
        {"+9 h of the wall clock ends no session in use", 15, 9 * kHour, 2, SessionVerdict::Live},
        {"-1 h of the wall clock keeps no idle session alive", 1, -kHour, 65, SessionVerdict::IdleExpired},
        {"-9 h of the wall clock does not stretch the 8-hour lifetime", 65535, -9 * kHour, 8 * kHour,
         SessionVerdict::LifetimeOver},
        {"the idle time-out still ends a session when the wall clock stands still", 1, 0, 61,
         SessionVerdict::IdleExpired},
    };
    for (const ClockCase& step : cases) {
        SCOPED_TRACE(step.what);
        ManualClock clock;
        RecordingEvents events;
        SessionService service(clock, events, nullptr);
        const SecuritySettings settings = TimeOutMinutes(step.timeoutMinutes);
        const std::string id = service.Create("admin", kHome, "", settings).value().id;
        clock.Advance(2);
        // This check counts as a use, so the idle time is measured from here and not from the
        // login. The lifetime still counts from the login, which makes the fourth row's session
        // 28802 s old at the last check.
        ASSERT_EQ(service.Check(id, kHome, settings, SessionUse{}).verdict, SessionVerdict::Live);
        clock.StepWall(step.wallStep);
        clock.Advance(step.passing);
        EXPECT_EQ(service.Check(id, kHome, settings, SessionUse{}).verdict, step.verdict);
    }
}

// The lockout window is held to the second in steady time: still refused at kWindowSeconds - 1,
// allowed at kWindowSeconds.
TEST(SessionClock, ALockoutLastsItsWindowWhateverTheWallClockDoes) {
    for (const std::int64_t wallStep : {-kHour, kHour}) {
        SCOPED_TRACE(wallStep);
        ManualClock clock;
        LoginThrottle throttle(clock);
        // Reserve itself counts against the address, before any outcome of a login is known, so
        // these calls alone use up the allowance.
        for (std::size_t i = 0; i < LoginThrottle::kMaxFailures; ++i)
            ASSERT_TRUE(throttle.Reserve(kHome).Allowed());
        clock.StepWall(wallStep);
        const LoginThrottle::Attempt refused = throttle.Reserve(kHome);
        EXPECT_FALSE(refused.Allowed()) << "a forward step does not end the lockout";
        // No steady time has passed since the attempts, so the wait is the whole window. A wait
        // worked out from wall times would be an hour off in one direction or the other.
        EXPECT_EQ(refused.retryAfter, LoginThrottle::kWindowSeconds);
        clock.Advance(LoginThrottle::kWindowSeconds - 1);
        // This refused attempt must not prolong the lockout, or the one a second later would be
        // refused as well.
        EXPECT_FALSE(throttle.Reserve(kHome).Allowed());
        clock.Advance(1);
        EXPECT_TRUE(throttle.Reserve(kHome).Allowed());
    }
}

// Restore is given both readings of one instant, so it can turn a stored wall time into an age and
// place that age on the steady clock. From then on the checks go by that clock.
TEST(SessionClock, StoredWallTimesBecomeSteadyTimesOnceAtLoad) {
    ManualClock clock;
    const Instant now = clock.Now();
    const SecuritySettings settings = TimeOutMinutes(10);
    // The table is keyed by the digest of an id, so the readable name stands in for the id and is
    // hashed again at each look-up. SessionService, in contrast, takes the id itself.
    auto stored = [&](const std::string& name, std::int64_t created, std::int64_t lastUsed) {
        return Session{Sha256Hex(name), "admin", "t", kHome, kHome, created, lastUsed, 0, 0};
    };
    SessionTable table;
    table.Restore({stored("idle 9 min", now.wall - 3600, now.wall - 9 * 60),
                   stored("idle 11 min", now.wall - 3600, now.wall - 11 * 60),
                   stored("logged in 8 h ago", now.wall - 8 * kHour, now.wall - 1),
                   stored("used in the future", now.wall - 60, now.wall + kHour)},
                  settings, now);
    // With a limit of 600 s, the session idle for 660 s is dropped. So is the one used a second
    // ago, because its age has reached the full 8 hours. The other two stay.
    ASSERT_EQ(table.Size(), 2u) << "the sessions that are over by their stored times are dropped";
    for (const Session& session : table.Sessions()) EXPECT_LE(session.lastUsed, now.wall);

    // Within a minute of the load: the session idle 9 minutes ends after 1
    // more; the one used "in the future" counts as used at the load.
    clock.Advance(61);
    // 540 s idle before the load and 61 s since make 601 s, one more than the limit.
    const SessionCheck nine =
        table.Check(Sha256Hex("idle 9 min"), kHome, settings, clock.Now(), SessionUse{});
    EXPECT_EQ(nine.verdict, SessionVerdict::IdleExpired);
    // 540 s more make 601 s since the load. Had the stored time an hour ahead been kept, this
    // session would have lived for another hour.
    clock.Advance(10 * 60 - 60);
    EXPECT_EQ(
        table.Check(Sha256Hex("used in the future"), kHome, settings, clock.Now(), SessionUse{}).verdict,
        SessionVerdict::IdleExpired);
}

TEST(SessionCap, ALoginPastTheCapEndsTheSessionUnusedLongestAndRecordsIt) {
    ManualClock clock;
    RecordingEvents events;
    SessionService service(clock, events, nullptr);
    const SecuritySettings settings;
    std::vector<std::string> ids;
    // The logins are a second apart, so no two sessions share a time of last use and the one to
    // end is certain. Each has its own address, by which the event below can be told apart.
    for (std::size_t i = 0; i < kMaxSessionsPerAccount; ++i) {
        ids.push_back(service.Create("admin", "10.0.1." + std::to_string(i), "", settings).value().id);
        clock.Advance(1);
    }
    // The oldest login is in use again: the second is now unused longest.
    ASSERT_EQ(service.Check(ids[0], "10.0.1.0", settings, SessionUse{}).verdict, SessionVerdict::Live);
    // Filling the account exactly to the cap ends nothing; it is the next login that does.
    EXPECT_TRUE(events.ended.empty());
    const std::string latest = service.Create("admin", kHome, "", settings).value().id;
    EXPECT_EQ(service.Size(), kMaxSessionsPerAccount);
    // The ended session is gone from the table, hence NoSession and not a verdict about expiry.
    // Each check comes from the address of that session's login, so a change of address plays no
    // part.
    EXPECT_EQ(service.Check(ids[1], "10.0.1.1", settings, SessionUse{}).verdict, SessionVerdict::NoSession);
    EXPECT_EQ(service.Check(ids[0], "10.0.1.0", settings, SessionUse{}).verdict, SessionVerdict::Live);
    EXPECT_EQ(service.Check(latest, kHome, settings, SessionUse{}).verdict, SessionVerdict::Live);
    const std::vector<std::vector<std::string>> expected = {{"admin", "10.0.1.1", "too many sessions", ""}};
    EXPECT_EQ(events.ended, expected);
}

// Session "s" + i was last used i seconds before the load. Six more than the cap are stored, so
// the six with the highest numbers must go and "s0" must stay.
TEST(SessionCap, ALoadKeepsAnAccountsMostRecentlyUsedSessionsUpToTheCap) {
    ManualClock clock;
    const Instant now = clock.Now();
    std::vector<Session> stored;
    for (std::size_t i = 0; i < kMaxSessionsPerAccount + 6; ++i) {
        const std::int64_t used = now.wall - static_cast<std::int64_t>(i);
        stored.push_back(
            Session{Sha256Hex("s" + std::to_string(i)), "admin", "t", kHome, kHome, used, used, 0, 0});
    }
    SessionTable table;
    table.Restore(stored, SecuritySettings{}, now);
    EXPECT_EQ(table.Size(), kMaxSessionsPerAccount);
    const SessionCheck newest = table.Check(Sha256Hex("s0"), kHome, SecuritySettings{}, now, SessionUse{});
    EXPECT_EQ(newest.verdict, SessionVerdict::Live);
    const std::string oldest = "s" + std::to_string(kMaxSessionsPerAccount + 5);
    EXPECT_EQ(table.Check(Sha256Hex(oldest), kHome, SecuritySettings{}, now, SessionUse{}).verdict,
              SessionVerdict::NoSession);
}

// A login with sessions kept must store the new session before it ends the one the client held. In
// the other order, a failed write would leave the client with neither.
TEST(SessionFileFailure, ALoginWhoseSessionCannotBeKeptMakesNoSessionAndEndsNone) {
    test_support::TempRoot root;
    ManualClock clock;
    RecordingEvents events;
    // Declared before the service, which is given its address, so that the file is destroyed after
    // it.
    SessionFile file({root.Path(), kSessionsFile});
    SessionService service(clock, events, &file);
    SecuritySettings keeping;
    keeping.keepSessionsAcrossRestart = true;
    service.Start(keeping);
    const std::string held = service.Create("admin", kHome, "", keeping).value().id;

    // A file in the place of var/lib: no sessions file can be written.
    std::filesystem::remove_all(root.File("var/lib"));
    // With a plain file where a directory is needed, opening a path below it fails with ENOTDIR,
    // whose text is looked for below. Unlike a removed directory, this cannot be mended by
    // creating the missing directories.
    root.Write("var/lib", "");
    const tav_support::StatusOr<SessionService::NewSession> refused =
        service.Create("admin", kHome, held, keeping);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.status().message().find("Not a directory"), std::string::npos)
        << refused.status().message();
    EXPECT_EQ(service.Size(), 1u);
    EXPECT_EQ(service.Check(held, kHome, keeping, SessionUse{}).verdict, SessionVerdict::Live)
        << "the session the client held goes on";

    // Without keeping sessions, a login does not depend on the file.
    EXPECT_TRUE(service.Create("admin", kHome, "", SecuritySettings{}).ok());
}

}  // namespace

namespace {

// A login writes the file at once, while a later use changes the time in memory and leaves the
// writing to Flush. The test compares the whole text before and after the check to show this.
TEST(SessionFileWrites, ARenewedTimeOfUseIsNotWrittenOnTheThreadOfTheRequest) {
    test_support::TempRoot root;
    ManualClock clock;
    RecordingEvents events;
    SessionFile file({root.Path(), kSessionsFile});
    SessionService service(clock, events, &file);
    SecuritySettings keeping;
    keeping.keepSessionsAcrossRestart = true;
    service.Start(keeping);
    const std::string id = service.Create("admin", kHome, "", keeping).value().id;
    const std::string atLogin = root.Read(kSessionsFile);

    // Past the once-a-minute interval: a request still leaves the file to
    // the periodic writer (or the stop).
    clock.Advance(SessionService::kActivityWriteInterval + 1);
    // The session must still be live here, so the interval has to stay shorter than the default
    // idle time-out.
    ASSERT_EQ(service.Check(id, kHome, keeping, SessionUse{}).verdict, SessionVerdict::Live);
    EXPECT_EQ(root.Read(kSessionsFile), atLogin);
    service.Flush(keeping);
    const tav_support::StatusOr<std::vector<Session>> stored = file.Load();
    ASSERT_TRUE(stored.ok()) << stored.status().message();
    ASSERT_EQ(stored->size(), 1u);
    // The file holds wall times, since steady times mean nothing after a restart. The clock stands
    // still between the check and Flush, so the two are exactly equal.
    EXPECT_EQ((*stored)[0].lastUsed, clock.WallNow());
}

}  // namespace
