/*
 * Turns a trial record into JSON text and back, and keeps that text in one file below the root.
 * Save goes through FormatTrialRecord and Load through ParseTrialRecord; the two share their key
 * names, so a key changed in one must change in the other. The store caches nothing: each call
 * works on the file itself.
 */
#include "server/web/trials/trial_store.h"

#include <json/value.h>

#include <utility>

#include "support/files/file_io.h"
#include "support/json/json_text.h"
#include "support/json/strict_json.h"

namespace web {
namespace {

using tav_support::RootedPath;
using tav_support::Status;
using tav_support::StatusOr;

constexpr mode_t kTrialFileMode = 0600;

}  // namespace

std::string FormatTrialRecord(const TrialRecord& record) {
    Json::Value value(Json::objectValue);
    value["id"] = record.id;
    value["api"] = record.api;
    value["version"] = record.version;
    value["started_by"] = record.startedBy;
    value["started_from"] = record.startedFrom;
    // The cast names jsoncpp's own 64-bit type, so the choice of Json::Value constructor does not
    // hang on what std::int64_t is on the platform.
    value["seconds"] = static_cast<Json::Int64>(record.seconds);
    value["deadline"] = static_cast<Json::Int64>(record.deadlineWall);
    value["deadline_steady"] = static_cast<Json::Int64>(record.deadlineSteady);
    return tav_support::JsonText(value, "") + "\n";
}

StatusOr<TrialRecord> ParseTrialRecord(const std::string& text) {
    const StatusOr<Json::Value> parsed = tav_support::ReadStrictJson(text);
    if (!parsed.ok()) return parsed.status().Prefixed("the trial record is not JSON");
    const Json::Value& value = *parsed;
    // Must come before the lookups by name below: jsoncpp does not allow them on an array, a
    // number or a text.
    if (!value.isObject()) return Status::Error("the trial record is not a JSON object");
    // value is const, so looking up a missing key yields null and adds nothing; a missing field
    // and one of the wrong type therefore end in the same error.
    for (const char* name : {"id", "api", "started_by", "started_from"}) {
        if (!value[name].isString())
            return Status::Error(std::string("the trial record has no text \"") + name + "\"");
    }
    for (const char* name : {"version", "seconds", "deadline", "deadline_steady"}) {
        if (!value[name].isInt64())
            return Status::Error(std::string("the trial record has no integer \"") + name + "\"");
    }
    // The loop above lets any 64-bit integer through: 3000000000 passes there but does not fit an
    // int, and asInt would throw on it.
    if (!value["version"].isInt()) return Status::Error("the trial record's version is out of range");
    TrialRecord record;
    record.id = value["id"].asString();
    record.api = value["api"].asString();
    record.version = value["version"].asInt();
    record.startedBy = value["started_by"].asString();
    record.startedFrom = value["started_from"].asString();
    record.seconds = value["seconds"].asInt64();
    record.deadlineWall = value["deadline"].asInt64();
    record.deadlineSteady = value["deadline_steady"].asInt64();
    return record;
}

Status TrialStore::Save(const TrialRecord& record) {
    const RootedPath path{root_, kTrialFile};
    int error = 0;
    if (!tav_support::ReplaceFileAtomically(path, FormatTrialRecord(record), kTrialFileMode, error))
        return Status::Error(
            "cannot write " + path.Display() + ": " + tav_support::FileErrorCategory().message(error), error);
    return Status::Ok();
}

StatusOr<std::optional<TrialRecord>> TrialStore::Load() const {
    const RootedPath path{root_, kTrialFile};
    std::string content;
    int error = 0;
    const tav_support::ReadResult read = tav_support::ReadWholeFile(path, content, error);
    // No file is a success that holds an empty optional, so a caller checks the status first and
    // then whether there is a record.
    if (read == tav_support::ReadResult::Missing) return std::optional<TrialRecord>();
    if (read == tav_support::ReadResult::Failed)
        return Status::Error(
            "cannot read " + path.Display() + ": " + tav_support::FileErrorCategory().message(error), error);
    // A file that is there but does not parse is an error, not "no trial": the caller can tell
    // damage from absence.
    StatusOr<TrialRecord> record = ParseTrialRecord(content);
    if (!record.ok()) return record.status().Prefixed("cannot read " + path.Display());
    return std::optional<TrialRecord>(std::move(record).value());
}

Status TrialStore::Remove() {
    const RootedPath path{root_, kTrialFile};
    if (!tav_support::RemoveFileDurably(path)) return Status::FromErrno("cannot remove " + path.Display());
    return Status::Ok();
}

}  // namespace web
