// The pending trial change on disk, var/lib/trial.json (mode 0600), written
// crash-safe: a temporary file, fsynced, renamed, the folder fsynced. It is
// there exactly while a trial set's undo snapshot is held past its answer,
// so that a start after a stop or a crash knows the snapshot it puts back was
// a trial's, and by whom and from where it was started.
//
//   web::TrialStore store(root);
//   store.Save(record);          // after the set is checked, before its answer
//   store.Load()                 // at start: the trial, or none
//   store.Remove();              // after keep or revert
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/status.h"

namespace web {

// Where the pending trial is kept, below the root.
constexpr char kTrialFile[] = "var/lib/trial.json";

struct TrialRecord {
    std::string id;  // opaque, random
    std::string api;
    int version = 0;
    std::string startedBy;     // the username
    std::string startedFrom;   // the client address
    std::int64_t seconds = 0;  // how long the trial was given
    // When it reverts: wall time for what is shown; the steady deadline
    // means something to the process that started the trial only (a
    // restart reverts the trial anyway).
    std::int64_t deadlineWall = 0;
    std::int64_t deadlineSteady = 0;
};

// The record as trial.json holds it, and back; Parse refuses a text that
// is not such a record, naming what is wrong.
std::string FormatTrialRecord(const TrialRecord& record);
tav_support::StatusOr<TrialRecord> ParseTrialRecord(const std::string& text);

class TrialFile {
public:
    virtual ~TrialFile() = default;
    virtual tav_support::Status Save(const TrialRecord& record) = 0;
    // The record, or nothing when no trial is pending on disk.
    virtual tav_support::StatusOr<std::optional<TrialRecord>> Load() const = 0;
    // Removes the file; one that is not there is fine.
    virtual tav_support::Status Remove() = 0;
};

class TrialStore final : public TrialFile {
public:
    explicit TrialStore(std::string root) : root_(std::move(root)) {}
    tav_support::Status Save(const TrialRecord& record) override;
    tav_support::StatusOr<std::optional<TrialRecord>> Load() const override;
    tav_support::Status Remove() override;

private:
    std::string root_;
};

}  // namespace web
