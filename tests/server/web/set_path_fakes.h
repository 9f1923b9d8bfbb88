// Recording stand-ins for what a set acts on: the undo of the stores and the
// web server in front, each writing the step it takes into one StepLog, in
// order, and failing on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/web/routing/web_server_front.h"
#include "server/web/undo/store_undo.h"

namespace web_test {

// Every step, in the order it ran; sets may run on several threads.
class StepLog {
public:
    void Add(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<std::string> Steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    // The steps so far, leaving none.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(steps_);
        return taken;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

class RecordingUndo final : public web::StoreUndo {
public:
    explicit RecordingUndo(StepLog& log) : log_(log) {}
    tav_support::Status Take() override { return Step("take", takeFails); }
    tav_support::Status Restore() override { return Step("restore", restoreFails); }
    tav_support::Status Commit() override { return Step("commit", commitFails); }
    bool takeFails = false;
    bool restoreFails = false;
    bool commitFails = false;

private:
    tav_support::Status Step(const std::string& name, bool fails) {
        log_.Add(name);
        return fails ? tav_support::Status::Error("No space left on device", 28) : tav_support::Status::Ok();
    }
    StepLog& log_;
};

// Checks with the outcome it is given; an accepted config is "generation".
class RecordingFront final : public web::WebServerFront {
public:
    explicit RecordingFront(StepLog& log,
                            web::StoresCheck::Outcome checked = web::StoresCheck::Outcome::Unchanged,
                            std::uint64_t generationChecked = 7)
        : outcome(checked), generation(generationChecked), log_(log) {}
    web::StoresCheck CheckStores(httpd::ReloadWhen when) override {
        log_.Add(when == httpd::ReloadWhen::Always ? "check always" : "check if changed");
        web::StoresCheck checked;
        checked.outcome = outcome;
        checked.generation = generation;
        checked.why = why;
        return checked;
    }
    bool ServeChecked(const web::StoresCheck& accepted) override {
        log_.Add("load " + std::to_string(accepted.generation));
        return true;
    }
    web::StoresCheck::Outcome outcome;
    std::uint64_t generation;
    std::string why;

private:
    StepLog& log_;
};

}  // namespace web_test
