/*
 * Runs a configuration change so that it either stands as a whole or leaves the stores as they
 * were. The stores are saved, the handler is called, and the web server's verdict on the result
 * decides between keeping and restoring. A single mutex covers everything from the pending-trial
 * test to the commit or the handover to the trial manager, and only the final load happens outside
 * it. Failures come back as ordinary call outcomes, built by the small helpers at the top.
 */
#include "server/web/routing/set_transaction.h"

#include <json/value.h>

#include <string>

#include "support/json/json_text.h"

namespace web {
namespace {

constexpr int kParametersRefused = 3800;
constexpr int kStoreFailure = 117;

tav_request::CallOutcome StoreFailure(const std::string& why) {
    tav_request::CallOutcome outcome;
    outcome.status = tav_request::CallStatus::ErrorAnswer;
    outcome.errorCode = kStoreFailure;
    outcome.envelope = tav_request::FormatHostError(kStoreFailure, why);
    outcome.reason = why;
    return outcome;
}

// 409: a trial change holds the stores; the same answer as the router's.
tav_request::CallOutcome TrialPending() {
    const std::string why = "a trial change awaits keep or revert";
    tav_request::CallOutcome outcome;
    outcome.status = tav_request::CallStatus::ErrorAnswer;
    outcome.errorCode = 409;
    // This flag, not the code 409 in the envelope, is what makes HttpStatusFor answer 409.
    outcome.trialPending = true;
    outcome.envelope = tav_request::FormatHostError(409, why);
    outcome.reason = why;
    return outcome;
}

// 422: the web server refused the config the new stores render.
tav_request::CallOutcome RefusedByWebServer(const std::string& why) {
    Json::Value detail(Json::objectValue);
    detail["httpd"] = why;
    const std::string detailText = tav_support::JsonText(detail, "");
    tav_request::CallOutcome outcome;
    outcome.status = tav_request::CallStatus::ErrorAnswer;
    outcome.errorCode = kParametersRefused;
    // Tells this apart from a 3800 over bad parameters: HttpStatusFor gives 422 with the flag and
    // 400 without it.
    outcome.webServerRefused = true;
    outcome.envelope =
        tav_request::ErrorEnvelope(tav_request::RestartMember::Absent, kParametersRefused, &detailText);
    outcome.reason = why;
    return outcome;
}

// The stores put back; answer, or 117 when they could not be.
tav_request::CallOutcome RestoredThen(StoreUndo& undo, tav_request::CallOutcome answer) {
    // A failed restore replaces the prepared answer, since that answer would imply that the stores
    // are back in their earlier state.
    const tav_support::Status restored = undo.Restore();
    if (!restored.ok()) return StoreFailure("the stores cannot be put back: " + restored.message());
    return answer;
}

}  // namespace

tav_request::CallOutcome SetTransaction::Run(const std::function<tav_request::CallOutcome()>& handler,
                                             const ApiGateway::TrialAsk* trial, const std::string& api,
                                             int version) {
    // A unique_lock, because the lock is given up before the load at the end; every earlier return
    // releases it through the destructor.
    std::unique_lock<std::mutex> oneSet(setMutex_);
    if (trial && !trials_) return StoreFailure("this server runs no trial changes");
    // The router answers 409 before this; a trial begun since then holds
    // the snapshot, which no other set may take.
    if (trials_ && trials_->Pending()) return TrialPending();
    // Must come before the handler: if saving fails, the stores have not been touched and there is
    // nothing to put back.
    const tav_support::Status taken = undo_.Take();
    if (!taken.ok()) return StoreFailure("the stores cannot be saved before the set: " + taken.message());
    tav_request::CallOutcome outcome = handler();
    if (outcome.status != tav_request::CallStatus::SuccessAnswer) {
        // Once the handler ran, even an error answer may have left writes behind, so the stores
        // are restored.
        if (outcome.HandlerRan()) return RestoredThen(undo_, std::move(outcome));
        // Nothing was called, so nothing was written.
        const tav_support::Status committed = undo_.Commit();
        if (!committed.ok()) return StoreFailure("the set cannot be committed: " + committed.message());
        return outcome;
    }
    // An outcome that asks for a restart forces a reload even when the rendered config is the same
    // as before.
    const StoresCheck checked =
        front_.CheckStores(outcome.RestartAsked() ? httpd::ReloadWhen::Always : httpd::ReloadWhen::IfChanged);
    if (checked.outcome == StoresCheck::Outcome::Refused)
        return RestoredThen(undo_, RefusedByWebServer(checked.why));
    if (trial) {
        const tav_support::StatusOr<std::string> id =
            trials_->Begin(api, version, trial->seconds, trial->startedBy, trial->startedFrom);
        // Without a trial to revert it later, the change must not stay, so it is undone here.
        if (!id.ok()) return RestoredThen(undo_, StoreFailure(id.status().message()));
        Json::Value member(Json::objectValue);
        member["id"] = *id;
        member["revert_in_s"] = static_cast<Json::Int64>(trial->seconds);
        outcome.envelope = tav_request::WithMemberBesideOk(outcome.envelope, "trial", member);
    } else {
        // The commit comes before the load, so the change is already settled when the lock is
        // released.
        const tav_support::Status committed = undo_.Commit();
        if (!committed.ok())
            return RestoredThen(undo_, StoreFailure("the set cannot be committed: " + committed.message()));
    }
    // Without an accepted new config there is nothing to load.
    if (checked.outcome != StoresCheck::Outcome::Accepted) return outcome;
    // Unlocking first lets the next set start while this one waits for its load.
    oneSet.unlock();
    front_.ServeChecked(checked);
    return outcome;
}

}  // namespace web
