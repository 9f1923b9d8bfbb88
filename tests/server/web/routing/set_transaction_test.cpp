// One "set" of the web host, all or nothing, against a recording undo and web
// server that fail on demand: which of Take, the handler, the check, Restore,
// Commit and the load run, in which order, and the answer and its HTTP status.
#include "server/web/routing/set_transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/web/routing/routes.h"
#include "tests/server/web/set_path_fakes.h"

namespace {

using tav_request::CallOutcome;
using tav_request::CallStatus;
using web::StoresCheck;

using web_test::RecordingFront;
using web_test::RecordingUndo;
using web_test::StepLog;

// Runs web::SetTransaction with a handler lambda between a recording undo and a recording front
// that write to one StepLog, so a single list shows the order of steps across all of them. Answer
// builds what the handler returns. The first test goes through the outcomes one at a time, setting
// the fakes to fail or refuse before Run and then comparing the steps, the body and the HTTP
// status. The second runs two sets from two threads and reads from the same kind of log that they
// took turns.
CallOutcome Answer(CallStatus status, int code, const std::string& text, bool restart = false) {
    CallOutcome outcome;
    outcome.status = status;
    outcome.errorCode = code;
    outcome.envelope.text = text;
    // The first comma marks the place: index 10 in the restart text, right after "true", and npos
    // in the plain "{\"ok\":true}" text, which has no comma.
    outcome.envelope.besideOk = text.find(',');
    outcome.httpdRestartCalled = restart;
    outcome.httpdRestart = restart;
    return outcome;
}

// Only a successful handler reaches the check. ErrorAnswer and HandlerFault go straight to
// restore, while ParamsRefused goes to commit without a check.
TEST(SetTransaction, KeepsTheStoresWholeWhateverTheHandlerAndTheWebServerAnswer) {
    using Kind = CallStatus;
    using Check = StoresCheck::Outcome;
    const std::string ok = "{\"ok\":true}\n";
    const std::string restart = "{\"ok\":true,\"restart_httpd\":true}\n";
    const std::string refused = "{\"ok\":false,\"error\":{\"code\":3800}}\n";
    const std::string failed = "{\"ok\":false,\"error\":{\"code\":117}}\n";
    const std::string fault = "{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n";
    // This text and the two after it share code 117 and the same cause, so their opening words are
    // what tells a failed save, restore and commit apart.
    const std::string cannotSave =
        "{\"ok\":false,\"error\":{\"code\":117,\"detail\":\"the stores cannot be saved before the set: No "
        "space left on device\"}}\n";
    const std::string cannotPutBack =
        "{\"ok\":false,\"error\":{\"code\":117,\"detail\":\"the stores cannot be put back: No space left on "
        "device\"}}\n";
    const std::string cannotCommit =
        "{\"ok\":false,\"error\":{\"code\":117,\"detail\":\"the set cannot be committed: No space left on "
        "device\"}}\n";
    const struct {
        const char* name;
        CallOutcome handler;
        // What the front answers if it is asked. Unavailable does not undo the set: that row
        // commits and keeps the handler's answer. In rows whose steps hold no check the value has
        // no effect.
        Check check;
        bool takeFails, restoreFails, commitFails;
        // The complete list in order, so a step left out here must not run. After a failed take
        // not even the handler runs, and a load follows only the commit of the set that asked for
        // a restart.
        std::vector<std::string> steps;
        // A failing undo step replaces the handler's own answer. In the row where restore fails,
        // the handler's 3800 would have been a 400, but the caller gets the 117 text and a 500.
        std::string body;
        int httpStatus;
    } cases[] = {
        {"a set that changes no config",
         Answer(Kind::SuccessAnswer, 0, ok),
         Check::Unchanged,
         false,
         false,
         false,
         {"take", "handler", "check if changed", "commit"},
         ok,
         200},
        {"a set asking for a restart",
         Answer(Kind::SuccessAnswer, 0, restart, true),
         Check::Accepted,
         false,
         false,
         false,
         {"take", "handler", "check always", "commit", "load 7"},
         restart,
         200},
        {"a config the web server refuses",
         Answer(Kind::SuccessAnswer, 0, restart, true),
         Check::Refused,
         false,
         false,
         false,
         {"take", "handler", "check always", "restore"},
         "{\"ok\":false,\"error\":{\"code\":3800,\"detail\":{\"httpd\":\"nginx refused the config: it "
         "\\\"cannot\\\"\"}}}\n",
         422},
        {"a web server that stops",
         Answer(Kind::SuccessAnswer, 0, ok),
         Check::Unavailable,
         false,
         false,
         false,
         {"take", "handler", "check if changed", "commit"},
         ok,
         200},
        {"a handler's refusal",
         Answer(Kind::ErrorAnswer, 3800, refused),
         Check::Accepted,
         false,
         false,
         false,
         {"take", "handler", "restore"},
         refused,
         400},
        {"a handler's 117 after a first write",
         Answer(Kind::ErrorAnswer, 117, failed),
         Check::Accepted,
         false,
         false,
         false,
         {"take", "handler", "restore"},
         failed,
         500},
        {"a handler's fault",
         Answer(Kind::HandlerFault, 500, fault),
         Check::Accepted,
         false,
         false,
         false,
         {"take", "handler", "restore"},
         fault,
         500},
        {"params that are no object",
         Answer(Kind::ParamsRefused, 0, ""),
         Check::Accepted,
         false,
         false,
         false,
         {"take", "handler", "commit"},
         "",
         400},
        {"a snapshot that cannot be taken",
         Answer(Kind::SuccessAnswer, 0, ok),
         Check::Accepted,
         true,
         false,
         false,
         {"take"},
         cannotSave,
         500},
        {"a restore that fails",
         Answer(Kind::ErrorAnswer, 3800, refused),
         Check::Accepted,
         false,
         true,
         false,
         {"take", "handler", "restore"},
         cannotPutBack,
         500},
        {"a commit that fails is undone",
         Answer(Kind::SuccessAnswer, 0, ok),
         Check::Accepted,
         false,
         false,
         true,
         {"take", "handler", "check if changed", "commit", "restore"},
         cannotCommit,
         500},
    };
    for (const auto& c : cases) {
        // Log and fakes are built anew for each row, so neither steps nor failure flags carry
        // over.
        StepLog log;
        RecordingUndo undo(log);
        undo.takeFails = c.takeFails;
        undo.restoreFails = c.restoreFails;
        undo.commitFails = c.commitFails;
        RecordingFront front(log);
        front.outcome = c.check;
        // The quotes are there to be escaped: the refused row expects them as \"cannot\" inside
        // the JSON detail. The other rows never show this text.
        front.why = "nginx refused the config: it \"cannot\"";
        web::SetTransaction set(front, undo);
        const CallOutcome answer = set.Run([&] {
            log.Add("handler");
            return c.handler;
        });
        EXPECT_EQ(log.Steps(), c.steps) << c.name;
        EXPECT_EQ(answer.envelope.text, c.body) << c.name;
        // The status is taken from the transaction's answer, not from the handler's. A refused
        // config turns a successful handler into a 422.
        EXPECT_EQ(web::HttpStatusFor(answer), c.httpStatus) << c.name;
    }
}

// A set that waits for its load lets the next set run meanwhile; two
// handlers and their checks never overlap.
TEST(SetTransaction, SetsRunOneAtATimeUpToTheirCheck) {
    StepLog log;
    RecordingUndo undo(log);
    RecordingFront front(log);
    web::SetTransaction set(front, undo);
    const auto run = [&](const std::string& name) {
        set.Run([&] {
            log.Add(name + " begins");
            // The pause holds the handler open long enough for the other thread to arrive. Without
            // it one set could finish before the other starts, and the test would pass even if
            // nothing kept them apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            log.Add(name + " ends");
            return Answer(CallStatus::SuccessAnswer, 0, "{\"ok\":true}\n");
        });
    };
    std::thread first(run, "a");
    std::thread second(run, "b");
    // The threads work on references to the local log and transaction, so both must be joined
    // before the log is read and before those objects go out of scope.
    first.join();
    second.join();
    std::vector<std::string> handlers;
    for (const std::string& step : log.Steps()) {
        // Only the known steps around the handler are dropped. Anything unexpected, such as a
        // load, stays in the list and breaks the count of four.
        if (step != "take" && step != "commit" && step != "check if changed") handlers.push_back(step);
    }
    ASSERT_EQ(handlers.size(), 4u);
    // Either thread may win, so no name is fixed. Names are one letter long, which lets substr(0,
    // 1) carry the name over: after "b begins" must come "b ends".
    EXPECT_EQ(handlers[0].substr(1), " begins");
    EXPECT_EQ(handlers[1], handlers[0].substr(0, 1) + " ends");
    EXPECT_EQ(handlers[3], handlers[2].substr(0, 1) + " ends");
    // The second take must come after the first commit, so the turn covers the whole run from
    // snapshot to commit, not just the handler.
    EXPECT_EQ(log.Steps(),
              (std::vector<std::string>{"take", handlers[0], handlers[1], "check if changed", "commit",
                                        "take", handlers[2], handlers[3], "check if changed", "commit"}));
}

}  // namespace
