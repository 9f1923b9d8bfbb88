// Recording stand-ins for what a trial change acts on: the undo of the
// stores, the web server in front, the trial's file and the event log, each
// writing the step it takes into one StepLog, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/web/routing/web_server_front.h"
#include "server/web/trials/trial_manager.h"
#include "server/web/trials/trial_store.h"
#include "server/web/undo/store_undo.h"

namespace web_test {

using web::StoresCheck;
using web::TrialRecord;

class StepLog {
public:
    void Add(const std::string& step) { steps.push_back(step); }
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(steps);
        return taken;
    }
    std::vector<std::string> steps;
};

class RecordingUndo final : public web::StoreUndo {
public:
    explicit RecordingUndo(StepLog& log) : log_(log) {}
    tav_support::Status Take() override { return Step("take", false); }
    tav_support::Status Restore() override { return Step("restore", restoreFails); }
    tav_support::Status Commit() override { return Step("commit", false); }
    bool restoreFails = false;

private:
    tav_support::Status Step(const std::string& name, bool fails) {
        log_.Add(name);
        return fails ? tav_support::Status::Error("No space left on device", 28) : tav_support::Status::Ok();
    }
    StepLog& log_;
};

class RecordingFront final : public web::WebServerFront {
public:
    explicit RecordingFront(StepLog& log) : log_(log) {}
    StoresCheck CheckStores(httpd::ReloadWhen when) override {
        log_.Add(when == httpd::ReloadWhen::Always ? "check always" : "check if changed");
        StoresCheck checked;
        checked.outcome = outcome;
        checked.generation = 3;
        checked.why = "nginx refused it";
        return checked;
    }
    bool ServeChecked(const StoresCheck& accepted) override {
        log_.Add("load " + std::to_string(accepted.generation));
        return true;
    }
    StoresCheck::Outcome outcome = StoresCheck::Outcome::Accepted;

private:
    StepLog& log_;
};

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
