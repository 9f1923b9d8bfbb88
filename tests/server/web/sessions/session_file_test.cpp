// The sessions file and the restart rule: the file's form (digests, never
// ids), its refusal of anything else, mode 0600, and SessionService keeping
// sessions across a restart only while "restart_clean_session" is "no",
// with ended sessions dropped on the way.
#include "server/web/sessions/session_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "server/web/sessions/digest.h"
#include "server/web/sessions/session_service.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/temp_root.h"

namespace {

using namespace web;
using web_test::ManualClock;
using web_test::RecordingEvents;

// The values differ from field to field, so that a mix-up between the two addresses or the two
// times shows in a round trip: "a" with 100 gives the token "token-a", created 100 and last used
// 105.
Session MakeSession(const std::string& id, std::int64_t created) {
    return Session{Sha256Hex(id), "admin", "token-" + id, "10.0.0.1", "10.0.0.2", created, created + 5, 0, 0};
}

// The seven fields compared are those for which the JSON texts below have keys. The two trailing
// zeros of MakeSession are not compared. Two sessions are used so that their order is checked too.
TEST(SessionFileFormat, RoundTripsEverySessionField) {
    const std::vector<Session> sessions{MakeSession("a", 100), MakeSession("b", 200)};
    const tav_support::StatusOr<std::vector<Session>> parsed = ParseSessions(FormatSessions(sessions));
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    const std::vector<Session>& read = *parsed;
    ASSERT_EQ(read.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read[i].idDigest, sessions[i].idDigest);
        EXPECT_EQ(read[i].username, sessions[i].username);
        EXPECT_EQ(read[i].csrfToken, sessions[i].csrfToken);
        EXPECT_EQ(read[i].loginAddress, sessions[i].loginAddress);
        EXPECT_EQ(read[i].lastAddress, sessions[i].lastAddress);
        EXPECT_EQ(read[i].created, sessions[i].created);
        EXPECT_EQ(read[i].lastUsed, sessions[i].lastUsed);
    }
}

TEST(SessionFileFormat, RefusesEveryTextThatIsNotExactlyASessionsFile) {
    const std::string digest = Sha256Hex("a");
    // Six of the seven keys, all valid; each case below puts its own "id_sha256" in front or
    // leaves it out, so that the case has a single flaw.
    const std::string item =
        "\"username\":\"admin\",\"csrf_token\":\"t\",\"login_address\":\"a\","
        "\"last_address\":\"a\",\"created\":1,\"last_used\":1";
    // The digests are one digit short, then in upper case, then absent. The cut of 14 characters
    // takes off exactly the last key with its comma, ,"last_used":1. The case after it gives
    // "created" twice, first as a string and then as a valid number: a parser that let the last
    // one win would accept it.
    const std::vector<std::string> refused{
        std::string(),
        std::string("[]"),
        std::string("{\"sessions\":{}}"),
        std::string("{\"sessions\":[1]}"),
        "{\"sessions\":[{\"id_sha256\":\"" + digest.substr(1) + "\"," + item + "}]}",
        "{\"sessions\":[{\"id_sha256\":\"" + std::string(64, 'A') + "\"," + item + "}]}",
        "{\"sessions\":[{" + item + "}]}",
        "{\"sessions\":[{\"id_sha256\":\"" + digest + "\"," + item.substr(0, item.size() - 14) + "}]}",
        "{\"sessions\":[{\"id_sha256\":\"" + digest + "\",\"created\":\"1\"," + item + "}]}",
        "{\"sessions\":[]} x",
    };
    for (const std::string& bad : refused) {
        const tav_support::StatusOr<std::vector<Session>> read = ParseSessions(bad);
        EXPECT_FALSE(read.ok()) << bad;
        // A refusal must carry a reason as well, whatever the kind of flaw.
        EXPECT_FALSE(read.status().message().empty()) << bad;
    }
}

struct ReasonCase {
    std::string text;
    const char* reason;
};

// The messages are compared in full, so a change of wording in the parser has to be made here too.
TEST(SessionFileFormat, SaysWhyAFileIsRefused) {
    const std::string digest = Sha256Hex("a");
    // Lacks both "id_sha256" and "username", which each case adds or leaves out.
    const std::string rest =
        "\"csrf_token\":\"t\",\"login_address\":\"a\",\"last_address\":\"a\",\"created\":1,\"last_used\":1";
    // The first text has 14 characters, so its end is reported as column 15. A missing "username"
    // gets the same message as one of the wrong type. In the last case the final 1 is replaced by
    // 1.5, a valid JSON number but not an integer.
    const ReasonCase cases[] = {
        {"{\"sessions\":[]", "not JSON: line 1, column 15 (the end of the text): ',' or '}' expected"},
        {"[]", "not an object with a \"sessions\" array"},
        {"{\"sessions\":[1]}", "a session is not a JSON object"},
        {"{\"sessions\":[{\"id_sha256\":\"ab\",\"username\":\"u\"," + rest + "}]}",
         "a session's \"id_sha256\" is not 64 lower-case hex digits"},
        {"{\"sessions\":[{\"id_sha256\":\"" + digest + "\"," + rest + "}]}",
         "a session's \"username\" is not a string"},
        {"{\"sessions\":[{\"id_sha256\":\"" + digest + "\",\"username\":\"u\"," +
             rest.substr(0, rest.size() - 1) + "1.5}]}",
         "a session's \"last_used\" is not a 64-bit integer"},
    };
    for (const ReasonCase& c : cases) {
        const tav_support::StatusOr<std::vector<Session>> read = ParseSessions(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.status().message(), c.reason) << c.text;
    }
}

// A sessions file hand-edited into texts that jsoncpp's strict mode alone
// reads (and did read as sessions) but RFC 8259 does not allow: each is
// refused as a whole, as any other malformed file is, while the same file
// written as JSON allows is read.
TEST(SessionFileFormat, RefusesAFileOutsideRfc8259EvenWhereJsoncppAloneWouldReadIt) {
    const std::string digest = Sha256Hex("a");
    // Both arguments go into the text as they are, without escaping, so a case can place malformed
    // numbers and raw control characters there. Escapes meant for the JSON parser need a doubled
    // backslash in C++.
    const auto file = [&digest](const std::string& username, const std::string& created) {
        return "{\"sessions\":[{\"id_sha256\":\"" + digest + "\",\"username\":\"" + username +
               "\",\"csrf_token\":\"t\",\"login_address\":\"a\",\"last_address\":\"a\",\"created\":" +
               created + ",\"last_used\":1}]}";
    };
    // Numbers first: leading zeros, a point without digits, a plus sign, a lone minus. Then
    // strings: half of a surrogate pair, a raw tab and a raw 0x01. Last come a byte order mark
    // before the text and a NUL with an x after it; that literal needs its length of 2, or it
    // would end at the NUL.
    const std::string refused[] = {
        file("admin", "01"),
        file("admin", "-01"),
        file("admin", "1."),
        file("admin", "+1"),
        file("admin", "-"),
        file("ad\\udc00min", "1"),
        file("ad\tmin", "1"),
        file("ad\x01min", "1"),
        "\xEF\xBB\xBF" + file("admin", "1"),
        file("admin", "1") + std::string("\0x", 2),
    };
    for (const std::string& bad : refused) {
        const tav_support::StatusOr<std::vector<Session>> read = ParseSessions(bad);
        EXPECT_FALSE(read.ok()) << bad;
        EXPECT_FALSE(read.status().message().empty()) << bad;
    }
    // The counterpart of the raw tab above: written as the escape \t, the same character is
    // allowed and is read back as a real tab.
    const tav_support::StatusOr<std::vector<Session>> read = ParseSessions(file("ad\\tmin", "1"));
    ASSERT_TRUE(read.ok()) << read.status().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].username, "ad\tmin");
}

// A server's sessions on a temporary root: the service over the real file.
struct ServerSessions {
    // The clock and the root come from outside, so that two of these in turn can act as one server
    // before and after a restart, with time running on between them.
    explicit ServerSessions(const test_support::TempRoot& root, ManualClock& clock)
        : file({root.Path(), kSessionsFile}), service(clock, events, &file) {}
    // The order of the members matters: the service is given the other two, so they must be
    // constructed before it and destroyed after it.
    RecordingEvents events;
    SessionFile file;
    SessionService service;
};

// The settings are passed to each call of the service and not held by it, so a test switches the
// rule by passing another value.
SecuritySettings Keeping(bool keep) {
    SecuritySettings settings;
    settings.keepSessionsAcrossRestart = keep;
    return settings;
}

// A default SessionUse counts as activity, so a check with it renews the time of last use.
SessionUse Use() { return SessionUse{}; }

// The inner block ends the first server before the second is made, so the file is all that carries
// the session over. The client's id is found again by hashing it and comparing digests.
TEST(SessionService, KeepsSessionsAcrossARestartAsDigestsInAnOwnerOnlyFileWhenAskedTo) {
    test_support::TempRoot root;
    ManualClock clock;
    std::string id;
    {
        ServerSessions first(root, clock);
        first.service.Start(Keeping(true));
        id = first.service.Create("admin", "10.0.0.1", "", Keeping(true))->id;
        first.service.Flush(Keeping(true));
    }
    const std::string text = root.Read(kSessionsFile);
    EXPECT_EQ(text.find(id), std::string::npos) << "the id itself is never stored";
    EXPECT_NE(text.find(Sha256Hex(id)), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kSessionsFile).c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    clock.Advance(60);
    ServerSessions second(root, clock);
    second.service.Start(Keeping(true));
    EXPECT_EQ(second.service.Check(id, "10.0.0.1", Keeping(true), Use()).verdict, SessionVerdict::Live);
}

// The file exists after the login alone, without a Flush. Starting clean must delete it as well as
// skip it, or a later start with sessions kept would bring the old ones back.
TEST(SessionService, DropsEverySessionAndTheFileAtARestartWithTheCleanDefault) {
    test_support::TempRoot root;
    ManualClock clock;
    std::string id;
    {
        ServerSessions first(root, clock);
        first.service.Start(Keeping(true));
        id = first.service.Create("admin", "10.0.0.1", "", Keeping(true))->id;
    }
    ASSERT_TRUE(root.Exists(kSessionsFile));
    ServerSessions second(root, clock);
    second.service.Start(Keeping(false));
    EXPECT_FALSE(root.Exists(kSessionsFile));
    EXPECT_EQ(second.service.Check(id, "10.0.0.1", Keeping(false), Use()).verdict, SessionVerdict::NoSession);
}

// The checks are made for their effect on the file, and their verdicts are not used. A switch of
// the setting acts on the file within the check itself, with no Flush, unlike a mere renewal of
// the time of use. The session stays in memory while the file is gone, so there is something to
// write again.
TEST(SessionService, RemovesTheFileOnceTheSettingTurnsCleanWhileRunning) {
    test_support::TempRoot root;
    ManualClock clock;
    ServerSessions server(root, clock);
    server.service.Start(Keeping(true));
    const std::string id = server.service.Create("admin", "10.0.0.1", "", Keeping(true))->id;
    ASSERT_TRUE(root.Exists(kSessionsFile));
    server.service.Check(id, "10.0.0.1", Keeping(false), Use());
    EXPECT_FALSE(root.Exists(kSessionsFile));
    server.service.Check(id, "10.0.0.1", Keeping(true), Use());
    EXPECT_TRUE(root.Exists(kSessionsFile)) << "switched on again: written at the next request";
}

TEST(SessionService, LeavesOutSessionsThatEndedWhileTheServerWasDown) {
    test_support::TempRoot root;
    ManualClock clock;
    std::string idle, live;
    {
        ServerSessions first(root, clock);
        first.service.Start(Keeping(true));
        idle = first.service.Create("admin", "10.0.0.1", "", Keeping(true))->id;
        clock.Advance(14 * 60);
        // The empty third argument says that the client held no session, so this login leaves the
        // first one in place.
        live = first.service.Create("admin", "10.0.0.1", "", Keeping(true))->id;
        first.service.Flush(Keeping(true));
    }
    clock.Advance(2 * 60);  // idle is 16 minutes old, live 2
    ServerSessions second(root, clock);
    second.service.Start(Keeping(true));
    // Counted before any check, so it is the load that drops the idle session and not the look-up
    // below.
    EXPECT_EQ(second.service.Size(), 1u);
    EXPECT_EQ(second.service.Check(live, "10.0.0.1", Keeping(true), Use()).verdict, SessionVerdict::Live);
    EXPECT_EQ(second.service.Check(idle, "10.0.0.1", Keeping(true), Use()).verdict,
              SessionVerdict::NoSession);
}

// The text breaks off in the middle of an object, as a cut-off write would leave it. Start must
// come through that with an empty table, so that a bad file costs the logins and not the server.
TEST(SessionService, StartsWithNoSessionWhenTheFileIsDamaged) {
    test_support::TempRoot root;
    root.Write(kSessionsFile, "{\"sessions\":[{\"id_sha256\":");
    ManualClock clock;
    ServerSessions server(root, clock);
    server.service.Start(Keeping(true));
    EXPECT_EQ(server.service.Size(), 0u);
}

// The new login passes the first id as the one held. A fresh id and a fresh token mean that
// nothing known from before the login is of use after it.
TEST(SessionService, ALoginEndsTheSessionTheClientHeldAndGivesANewId) {
    ManualClock clock;
    RecordingEvents events;
    SessionService service(clock, events, nullptr);
    const auto first = service.Create("admin", "10.0.0.1", "", Keeping(false)).value();
    const auto second = service.Create("admin", "10.0.0.1", first.id, Keeping(false)).value();
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.csrfToken, second.csrfToken);
    EXPECT_EQ(service.Check(first.id, "10.0.0.1", Keeping(false), Use()).verdict, SessionVerdict::NoSession);
    EXPECT_EQ(service.Check(second.id, "10.0.0.1", Keeping(false), Use()).verdict, SessionVerdict::Live);
}

}  // namespace
