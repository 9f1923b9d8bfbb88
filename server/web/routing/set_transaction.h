// One "set" of the web host, all or nothing: under one lock for every set,
// the stores are saved, the handler runs, and the config rendered from the
// stores it leaves is checked; the set stands only when the handler answered
// success and the web server accepts (or needs no change for) the config.
//
//   lock; undo.Take()              fails -> 117, the handler is not called
//   handler()                      an error answer or a fault -> Restore, its answer
//   front.CheckStores(when)        refused -> Restore, 422 {"code":3800,"detail":{"httpd":WHY}}
//                                  unchanged, or no web server now -> Commit, the answer
//                                  accepted -> Commit, unlock, wait for the load, the answer
//
// A trial set (trials set, trial given) runs the same steps, but where the
// set would commit, the trial manager holds the snapshot past the answer,
// which carries "trial":{"id","revert_in_s"} beside "ok". No set runs while
// a trial is pending.
//
// A Restore or a Commit that fails answers 117 with its reason (a commit
// that fails is restored first: a set whose snapshot stays would be undone at
// the next start after its answer went out). A load that fails after the
// check passed keeps the set: the stores are committed and valid, nginx keeps
// its running config (logged), and the next set loads them.
#pragma once

#include <functional>
#include <mutex>

#include "server/request/call_outcome.h"
#include "server/web/routing/api_gateway.h"
#include "server/web/routing/web_server_front.h"
#include "server/web/trials/trial_manager.h"
#include "server/web/undo/store_undo.h"

namespace web {

class SetTransaction {
public:
    // front and undo must outlive the transaction.
    SetTransaction(WebServerFront& front, StoreUndo& undo) : front_(front), undo_(undo) {}

    // Runs handler (the module's "set") as one all-or-nothing set. Sets from
    // several threads run one at a time; only the wait for the load is
    // shared with the sets that follow.
    // trial: run as a trial change (needs SetTrials).
    tav_request::CallOutcome Run(const std::function<tav_request::CallOutcome()>& handler,
                                 const ApiGateway::TrialAsk* trial = nullptr, const std::string& api = "",
                                 int version = 0);

    // The trial manager on the same undo; set before serving starts, it
    // outlives the transaction.
    void SetTrials(TrialManager& trials) { trials_ = &trials; }

private:
    WebServerFront& front_;
    StoreUndo& undo_;
    TrialManager* trials_ = nullptr;  // not owned
    std::mutex setMutex_;
};

}  // namespace web
