// The API path with a web server in front: which answers make the web
// server follow the stores, and how (always after a restart request, only
// when changed after any other successful "set", never after a "get", a
// refused request or a set that failed, whose stores are put back), and the
// answers going out as the handler gave them.
#include "server/web/routing/front_following_gateway.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "tests/server/web/web_fakes.h"

namespace {

using httpd::ReloadWhen;
using tav_request::CallOutcome;
using tav_request::CallStatus;
using web::WebServerFront;

class RecordingFront final : public WebServerFront {
public:
    web::StoresCheck CheckStores(ReloadWhen when) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(when);
        web::StoresCheck checked;
        checked.outcome = takes ? web::StoresCheck::Outcome::Accepted : web::StoresCheck::Outcome::Refused;
        return checked;
    }
    bool ServeChecked(const web::StoresCheck&) override { return true; }
    std::vector<ReloadWhen> calls;
    bool takes = true;

private:
    std::mutex mutex_;
};

class NoUndo final : public web::StoreUndo {
public:
    tav_support::Status Take() override { return tav_support::Status::Ok(); }
    tav_support::Status Restore() override { return tav_support::Status::Ok(); }
    tav_support::Status Commit() override { return tav_support::Status::Ok(); }
};

// An envelope as the request path makes it: its text, and where a member
// beside "ok" goes (after "ok" and "restart_httpd").
CallOutcome Answer(CallStatus status, const std::string& head, const std::string& tail,
                   bool restartHttpd = false) {
    CallOutcome outcome;
    outcome.status = status;
    outcome.envelope.text = head + tail;
    outcome.envelope.besideOk = head.size();
    outcome.httpdRestartCalled = restartHttpd;
    outcome.httpdRestart = restartHttpd;
    return outcome;
}

TEST(FrontFollowingGateway, FollowsTheStoresAfterWhatMayHaveChangedThem) {
    using Kind = CallStatus;
    using When = ReloadWhen;
    const std::string ok = "{\"ok\":true";
    const std::string failed = "{\"ok\":false";
    const struct {
        const char* name;
        const char* method;
        CallOutcome answer;
        std::optional<When> followed;
    } cases[] = {
        {"a get", "get", Answer(Kind::SuccessAnswer, ok, ",\"data\":{\"timeout\":15}}\n"), std::nullopt},
        {"a set", "set", Answer(Kind::SuccessAnswer, ok, "}\n"), When::IfChanged},
        {"a set asking for a restart", "set",
         Answer(Kind::SuccessAnswer, ok + ",\"restart_httpd\":true", "}\n", true), When::Always},
        {"a set that changed nothing there", "set",
         Answer(Kind::SuccessAnswer, ok + ",\"restart_httpd\":false", "}\n"), When::IfChanged},
        {"a set refused by its handler", "set",
         Answer(Kind::ErrorAnswer, failed, ",\"error\":{\"code\":3800}}\n"), std::nullopt},
        {"a set whose handler failed", "set",
         Answer(Kind::HandlerFault, failed, ",\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n"),
         std::nullopt},
        {"params that are no object", "set", Answer(Kind::ParamsRefused, "", ""), std::nullopt},
        {"no such row", "set", Answer(Kind::NoRow, "", ""), std::nullopt},
    };
    for (const auto& c : cases) {
        web_test::RecordingGateway modules;
        modules.result = c.answer;
        RecordingFront front;
        NoUndo undo;
        web::FrontFollowingGateway gateway(modules, front, undo);
        const CallOutcome result = gateway.Call("NIMB.Core.Security.TAV", 4, c.method, "{}");
        ASSERT_EQ(modules.calls.size(), 1u) << c.name;
        EXPECT_EQ(result.envelope.text, c.answer.envelope.text) << c.name;
        if (c.followed) {
            EXPECT_EQ(front.calls, std::vector<When>{*c.followed}) << c.name;
        } else {
            EXPECT_TRUE(front.calls.empty()) << c.name;
        }
    }
}

}  // namespace
