// Trial changes against a recording undo, web server, trial file and event
// log and a clock moved by hand: a trial set holds its snapshot past the
// answer, no set runs while it is pending, and keep, revert and the deadline
// end it with the steps each must take, in order.
#include "server/web/trials/trial_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/web/routing/routes.h"
#include "server/web/routing/set_transaction.h"
#include "server/web/trials/trial_store.h"
#include "tests/server/web/trials/trial_fakes.h"
#include "tests/server/web/web_fakes.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/temp_root.h"

namespace {

using tav_request::CallOutcome;
using tav_request::CallStatus;
using web::StoresCheck;
using web::TrialManager;
using web::TrialRecord;
using web_test::MemoryTrialFile;
using web_test::RecordingFront;
using web_test::RecordingTrialEvents;
using web_test::RecordingUndo;
using web_test::StepLog;

CallOutcome Answer(CallStatus status, int code, const std::string& text) {
    CallOutcome outcome;
    outcome.status = status;
    outcome.errorCode = code;
    outcome.envelope.text = text;
    // The offset just after the ok member, where another member can go beside it: the first comma,
    // or the last brace when ok stands alone. For {"ok":true} that is 10, and for
    // {"ok":false,"error":...} it is 11. This holds only while ok comes first in the text.
    outcome.envelope.besideOk = text.find(',') == std::string::npos ? text.rfind('}') : text.find(',');
    return outcome;
}

// Joins a real TrialManager and a real SetTransaction over recording fakes. Both get the same undo
// and front, so the snapshot a set takes is the one that a later keep commits or a revert
// restores, and the one StepLog shows the order across all of them.
class TrialTest : public ::testing::Test {
protected:
    // The constructor body runs after every member is built, so trials is complete here although
    // it is declared further down.
    TrialTest() { sets.SetTrials(trials); }

    // Runs a set that answers answer, as a trial of seconds (0: a plain set).
    CallOutcome RunSet(const CallOutcome& answer, std::int64_t seconds) {
        // The ask lives on this stack frame and is handed over by address, so it has to last only
        // until Run returns. With 0 seconds a null pointer goes in its place, which makes the set
        // a plain one.
        web::ApiGateway::TrialAsk ask;
        ask.seconds = seconds;
        ask.startedBy = "admin";
        ask.startedFrom = "10.0.0.1";
        return sets.Run(
            [&] {
                // The handler logs into the same StepLog, so the tests can see that it runs after
                // the snapshot is taken and before the config is checked.
                log.Add("handler");
                return answer;
            },
            seconds > 0 ? &ask : nullptr, "NIMB.Core.Security.TAV.Proxy", 1);
    }

    // Starts a trial of 30 seconds that succeeds and gives its id.
    std::string StartTrial() {
        // This counts on front accepting and file saving, and on no trial being pending; otherwise
        // the answer carries no trial to read an id from.
        const CallOutcome outcome = RunSet(Answer(CallStatus::SuccessAnswer, 0, "{\"ok\":true}\n"), 30);
        // Drops the steps of the start, so that the next Take shows only what the test itself
        // caused.
        log.Take();
        return test_support::ParseJsonOrFail(outcome.envelope.text)["trial"]["id"].asString();
    }

    // Members are built in the order they are declared and destroyed in reverse. The log comes
    // first because the fakes keep references to it, and trials and sets come last because they
    // are given the fakes.
    StepLog log;
    web_test::ManualClock clock;
    RecordingUndo undo{log};
    // Generation 3 differs from the fake's default of 7, so "load 3" shows that the generation the
    // check accepted is the one that gets loaded.
    RecordingFront front{log, web::StoresCheck::Outcome::Accepted, 3};
    MemoryTrialFile file{log};
    RecordingTrialEvents events{log};
    TrialManager trials{undo, front, file, clock, events};
    web::SetTransaction sets{front, undo};
};

// The record is saved before the new config is loaded. A save that fails can therefore be undone
// with a restore alone, since the web server has not yet moved to the trial's config. A config
// that did not change is still a pending trial, but nothing is loaded for it.
TEST_F(TrialTest, ATrialSetHoldsItsSnapshotOnlyWhenTheSetStands) {
    using Check = StoresCheck::Outcome;
    const std::string ok = "{\"ok\":true}\n";
    const std::string refused = "{\"ok\":false,\"error\":{\"code\":3800}}\n";
    const struct {
        const char* name;
        CallOutcome handler;
        Check check;
        bool saveFails;
        std::vector<std::string> steps;
        bool pending;
    } cases[] = {
        {"a set that stands",
         Answer(CallStatus::SuccessAnswer, 0, ok),
         Check::Accepted,
         false,
         {"take", "handler", "check if changed", "save trial", "load 3"},
         true},
        {"a set that changes no config",
         Answer(CallStatus::SuccessAnswer, 0, ok),
         Check::Unchanged,
         false,
         {"take", "handler", "check if changed", "save trial"},
         true},
        {"the handler's refusal",
         Answer(CallStatus::ErrorAnswer, 3800, refused),
         Check::Accepted,
         false,
         {"take", "handler", "restore"},
         false},
        {"a config the web server refuses",
         Answer(CallStatus::SuccessAnswer, 0, ok),
         Check::Refused,
         false,
         {"take", "handler", "check if changed", "restore"},
         false},
        {"a trial record that cannot be written",
         Answer(CallStatus::SuccessAnswer, 0, ok),
         Check::Accepted,
         true,
         {"take", "handler", "check if changed", "save trial", "restore"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all the cases, so both knobs are set anew for each one.
        front.outcome = c.check;
        file.saveFails = c.saveFails;
        const CallOutcome outcome = RunSet(c.handler, 45);
        EXPECT_EQ(log.Take(), c.steps);
        EXPECT_EQ(trials.Pending(), c.pending);
        const Json::Value answer = test_support::ParseJsonOrFail(outcome.envelope.text);
        if (c.pending) {
            EXPECT_TRUE(answer["ok"].asBool());
            EXPECT_EQ(answer["trial"]["revert_in_s"].asInt(), 45);
            ASSERT_TRUE(file.saved.has_value());
            EXPECT_EQ(answer["trial"]["id"].asString(), file.saved->id);
            EXPECT_EQ(file.saved->startedBy, "admin");
            EXPECT_EQ(file.saved->startedFrom, "10.0.0.1");
            // The clock moves only by hand, so the deadline can be compared exactly: the wall time
            // now plus the 45 seconds asked for.
            EXPECT_EQ(file.saved->deadlineWall, clock.WallNow() + 45);
            const std::optional<web::TrialView> shown = trials.Current();
            ASSERT_TRUE(shown.has_value());
            EXPECT_EQ(shown->revertInSeconds, 45);
            // Ends the trial before the next case. Left pending, it would make the next set answer
            // 409 and run none of its steps.
            ASSERT_EQ(trials.Keep(file.saved->id).result, TrialManager::Finish::Done);
            log.Take();
        } else {
            EXPECT_FALSE(answer.isMember("trial"));
            EXPECT_FALSE(file.saved.has_value());
        }
    }
}

TEST_F(TrialTest, NoSetRunsWhileATrialIsPendingAndEachIdIsItsOwn) {
    const std::string first = StartTrial();
    EXPECT_EQ(first.size(), 32u);
    // 0 asks for a plain set and 30 for another trial; a pending trial holds off both.
    for (const std::int64_t seconds : {0, 30}) {
        const CallOutcome refused = RunSet(Answer(CallStatus::SuccessAnswer, 0, "{\"ok\":true}\n"), seconds);
        EXPECT_EQ(refused.status, CallStatus::ErrorAnswer);
        // A set that passed the router's check just before the trial began
        // gets the router's own answer.
        EXPECT_EQ(web::HttpStatusFor(refused), 409);
        EXPECT_EQ(
            refused.envelope.text,
            "{\"ok\":false,\"error\":{\"code\":409,\"detail\":\"a trial change awaits keep or revert\"}}\n");
        EXPECT_TRUE(log.Take().empty()) << "nothing may be taken, called or written";
    }
    // The first trial must end before a second can start. The ids must then differ, or a late keep
    // or revert meant for the first would act on the second.
    ASSERT_EQ(trials.Keep(first).result, TrialManager::Finish::Done);
    log.Take();
    EXPECT_NE(StartTrial(), first);
}

TEST_F(TrialTest, KeepCommitsAndRevertRestoresAndReloadsAndAnEndedOrUnknownIdIsNotFound) {
    const struct {
        const char* name;
        bool keep;
        std::vector<std::string> steps;
        std::vector<std::vector<std::string>> events;
    } cases[] = {
        {"keep", true, {"commit", "remove trial"}, {}},
        {"revert",
         false,
         {"restore", "event revert", "remove trial", "check always", "load 3"},
         {{"admin", "10.0.0.1", "NIMB.Core.Security.TAV.Proxy 1", "revert"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake appends to this list and nothing else empties it, so one case's event would
        // otherwise show up in the next.
        events.reverted.clear();
        const std::string id = StartTrial();
        auto finish = [&](const std::string& which) {
            return c.keep ? trials.Keep(which) : trials.Revert(which);
        };
        // An id of the right length that belongs to no trial, and then an empty one. Neither may
        // touch the stores or end the trial, which the finish with the real id below still finds
        // pending.
        EXPECT_EQ(finish("0123456789abcdef0123456789abcdef").result, TrialManager::Finish::UnknownId);
        EXPECT_EQ(finish("").result, TrialManager::Finish::UnknownId);
        EXPECT_TRUE(log.Take().empty());
        EXPECT_EQ(finish(id).result, TrialManager::Finish::Done);
        // Keep has nothing to load, as the trial's config was loaded when it started. Revert puts
        // the stores back first, and only then records the event, drops the trial's file and has
        // the web server check and load again.
        EXPECT_EQ(log.Take(), c.steps);
        EXPECT_EQ(events.reverted, c.events);
        EXPECT_FALSE(trials.Pending());
        EXPECT_FALSE(trials.Current().has_value());
        EXPECT_FALSE(file.saved.has_value());
        // Once ended, the id is no trial's: neither keep nor revert acts.
        EXPECT_EQ(trials.Keep(id).result, TrialManager::Finish::UnknownId);
        EXPECT_EQ(trials.Revert(id).result, TrialManager::Finish::UnknownId);
        EXPECT_TRUE(log.Take().empty());
    }
}

TEST_F(TrialTest, TheDeadlineRevertsOnTheSteadyClockAndARevertThatFailsStaysPending) {
    const std::string id = StartTrial();
    // 29 of the 30 seconds have passed, so the revert is not due and 1 second is left.
    clock.Advance(29);
    clock.StepWall(3600);  // the wall clock's step moves no deadline
    trials.RevertIfDue();
    EXPECT_TRUE(log.Take().empty());
    ASSERT_TRUE(trials.Current().has_value());
    EXPECT_EQ(trials.Current()->revertInSeconds, 1);

    clock.Advance(1);
    // The deadline is reached, but the restore fails. The revert stops there: no event, and the
    // trial's file stays, so the trial is still pending. The time left shows as 0.
    undo.restoreFails = true;
    trials.RevertIfDue();
    EXPECT_EQ(log.Take(), std::vector<std::string>{"restore"});
    EXPECT_TRUE(trials.Pending());
    EXPECT_EQ(trials.Current()->revertInSeconds, 0);

    undo.restoreFails = false;
    // The clock has not moved since the failure. An overdue trial is tried again on the next call,
    // and this time every step follows.
    trials.RevertIfDue();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"restore", "event deadline", "remove trial",
                                                    "check always", "load 3"}));
    EXPECT_FALSE(trials.Pending());
    EXPECT_EQ(trials.Keep(id).result, TrialManager::Finish::UnknownId);
}

TEST(TrialStore, KeepsTheRecordInAFileOfMode0600AndRefusesOneThatIsNoRecord) {
    test_support::TempRoot root;
    web::TrialStore store(root.Path());
    ASSERT_TRUE(store.Load().ok());
    // A missing file is a successful load that holds no record, unlike the unreadable files below,
    // which are errors.
    EXPECT_FALSE(store.Load()->has_value());

    TrialRecord record;
    record.id = "00ff";
    record.api = "NIMB.Core.Security.TAV.Embed";
    record.version = 1;
    record.startedBy = "admin";
    record.startedFrom = "::1";
    record.seconds = 600;
    record.deadlineWall = 1700000600;
    record.deadlineSteady = 5600;
    ASSERT_TRUE(store.Save(record).ok());
    struct stat info {};
    ASSERT_EQ(::stat(root.File(web::kTrialFile).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const auto loaded = store.Load();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    ASSERT_TRUE(loaded->has_value());
    // The first star opens the StatusOr and the second the optional. Comparing the formatted text
    // checks every field that the format writes.
    EXPECT_EQ(web::FormatTrialRecord(**loaded), web::FormatTrialRecord(record));

    // Among these are an array, an object with too few members, and one whose members are all
    // there but whose id is a number where a string belongs.
    for (const char* text : {"", "[]", "{\"id\":\"x\"}",
                             "{\"id\":1,\"api\":\"a\",\"started_by\":\"b\","
                             "\"started_from\":\"c\",\"version\":1,\"seconds\":15,"
                             "\"deadline\":1,\"deadline_steady\":1}"}) {
        SCOPED_TRACE(text);
        root.Write(web::kTrialFile, text);
        const auto refused = store.Load();
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.status().message().find("trial.json"), std::string::npos);
    }
    ASSERT_TRUE(store.Remove().ok());
    EXPECT_FALSE(root.Exists(web::kTrialFile));
    // Removing a file that is already gone succeeds, so a removal can be repeated.
    EXPECT_TRUE(store.Remove().ok());
}

}  // namespace
