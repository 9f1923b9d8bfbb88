// A start after serve stopped at each point of a trial's life, on a real
// undo snapshot and event log under a temporary root: the stores end as
// the crash window says, trial.json is gone, and the event names the cause.
#include "server/web/trials/trial_at_start.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/web/trials/trial_store.h"
#include "server/web/undo/undo_snapshot.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/temp_root.h"

namespace {

const char kSettings[] = "etc/system.conf";

// The id and args of every event in the root's event log, oldest first.
std::vector<std::vector<std::string>> Events(const test_support::TempRoot& root) {
    std::vector<std::vector<std::string>> events;
    std::istringstream lines(root.Read("var/log/events.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        const Json::Value event = test_support::ParseJsonOrFail(line);
        std::vector<std::string> row{event["id"].asString()};
        for (const Json::Value& arg : event["args"]) row.push_back(arg.asString());
        events.push_back(row);
    }
    return events;
}

TEST(RecoverAtStart, EachCrashWindowOfATrialEndsInACleanState) {
    const std::string before = "timeout=\"15\"\n";
    const std::string during = "timeout=\"30\"\n";
    const struct {
        const char* window;
        bool snapshot;  // the manifest is still there
        bool record;    // trial.json is still there
        std::string settings;
        std::vector<std::string> event;  // id and args; empty: none
    } cases[] = {
        {"a trial set cut before trial.json", true, false, before, {"0x11B01027"}},
        {"a pending trial, or a revert cut short",
         true,
         true,
         before,
         {"0x11B01025", "admin", "10.0.0.1", "NIMB.Core.Security.TAV 4", "restart"}},
        {"a keep or revert cut after the snapshot went", false, true, during, {}},
        {"nothing pending", false, false, during, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        test_support::TempRoot root;
        test_support::ScopedRootEnv rootEnv(root.Path());
        root.Write(kSettings, before);
        web::UndoSnapshot undo(root.Path());
        ASSERT_TRUE(undo.Take().ok());
        root.Write(kSettings, during);
        if (!c.snapshot) {
            ASSERT_TRUE(undo.Commit().ok());
        }
        if (c.record) {
            web::TrialRecord record;
            record.id = "0123";
            record.api = "NIMB.Core.Security.TAV";
            record.version = 4;
            record.startedBy = "admin";
            record.startedFrom = "10.0.0.1";
            record.seconds = 30;
            ASSERT_TRUE(web::TrialStore(root.Path()).Save(record).ok());
        }

        const tav_support::StatusOr<std::string> line = web::RecoverAtStart(root.Path());
        ASSERT_TRUE(line.ok()) << line.status().message();
        EXPECT_EQ(root.Read(kSettings), c.settings);
        EXPECT_FALSE(root.Exists(web::kTrialFile));
        EXPECT_FALSE(*web::UndoSnapshot(root.Path()).Complete());
        const std::vector<std::vector<std::string>> events = Events(root);
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(*line, "");
        } else {
            ASSERT_EQ(events.size(), 1u);
            if (c.event.size() == 1) {
                EXPECT_EQ(events[0][0], c.event[0]);
            } else {
                EXPECT_EQ(events[0], c.event);
                EXPECT_NE(line->find("trial change"), std::string::npos) << *line;
            }
        }
    }
}

}  // namespace
