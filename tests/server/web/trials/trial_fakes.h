// Recording stand-ins for what a trial change acts on besides a set's own
// (set_path_fakes.h): the trial's file and the event log, each writing the
// step it takes into the same StepLog, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/web/routing/web_server_front.h"
#include "server/web/trials/trial_manager.h"
#include "server/web/trials/trial_store.h"
#include "server/web/undo/store_undo.h"
#include "tests/server/web/set_path_fakes.h"

namespace web_test {

using web::StoresCheck;
using web::TrialRecord;

class MemoryTrialFile final : public web::TrialFile {
public:
    explicit MemoryTrialFile(StepLog& log) : log_(log) {}
    tav_support::Status Save(const TrialRecord& record) override {
        log_.Add("save trial");
        if (saveFails)
            return tav_support::Status::Error("cannot write var/lib/trial.json: Disk quota exceeded");
        saved = record;
        return tav_support::Status::Ok();
    }
    tav_support::StatusOr<std::optional<TrialRecord>> Load() const override { return saved; }
    tav_support::Status Remove() override {
        log_.Add("remove trial");
        saved.reset();
        return tav_support::Status::Ok();
    }
    std::optional<TrialRecord> saved;
    bool saveFails = false;

private:
    StepLog& log_;
};

class RecordingTrialEvents final : public web::TrialEvents {
public:
    explicit RecordingTrialEvents(StepLog& log) : log_(log) {}
    bool Reverted(const TrialRecord& trial, const std::string& how) override {
        log_.Add("event " + how);
        reverted.push_back(
            {trial.startedBy, trial.startedFrom, trial.api + " " + std::to_string(trial.version), how});
        return true;
    }
    std::vector<std::vector<std::string>> reverted;

private:
    StepLog& log_;
};

}  // namespace web_test
