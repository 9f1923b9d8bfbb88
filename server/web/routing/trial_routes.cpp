// The Router's paths of the pending trial change: GET /trial, POST
// /trial/<ID>/keep and POST /trial/<ID>/revert. Any live session of the
// account may keep or revert: a trial that changed the admin's own address
// ends the session that started it, and the new login keeps it.
#include <json/value.h>

#include "server/web/routing/envelope.h"
#include "server/web/routing/json_answer.h"
#include "server/web/routing/router.h"
#include "server/web/server_log.h"

namespace web {

WebResponse Router::TrialPage() const {
    if (!trials_) return Refusal(404, "no such path");
    const std::optional<TrialView> trial = trials_->Current();
    // "data" stands as null when none is pending: the page tells "no trial"
    // from an answer it could not read.
    if (!trial) return JsonResponse(200, "{\"ok\":true,\"data\":null}\n");
    Json::Value data(Json::objectValue);
    data["id"] = trial->record.id;
    data["revert_in_s"] = static_cast<Json::Int64>(trial->revertInSeconds);
    data["api"] = trial->record.api;
    data["version"] = trial->record.version;
    data["started_by"] = trial->record.startedBy;
    data["started_from"] = trial->record.startedFrom;
    return JsonResponse(200, SuccessBody(data));
}

WebResponse Router::FinishTrial(const Target& target) {
    if (!trials_) return Refusal(404, "no such path");
    const TrialManager::Finished finished =
        target.route == Route::TrialKeep ? trials_->Keep(target.handle) : trials_->Revert(target.handle);
    switch (finished.result) {
        case TrialManager::Finish::Done: {
            WebResponse response;
            response.status = 204;
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        }
        case TrialManager::Finish::UnknownId:
            return Refusal(404, "no pending trial change has that id");
        case TrialManager::Finish::Failed:
            LogLine(finished.why);
            return Refusal(500, finished.why);
    }
    return Refusal(500, "internal error");
}

}  // namespace web
