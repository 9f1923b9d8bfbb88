// The answer the dispatcher gives when a request's rules or handler throw:
// a 500 like every other error (JSON, Cache-Control: no-store), with the
// request logged, and the pool goes on serving.
#include "server/web/http/pooled_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/routing/router.h"
#include "server/web/sessions/session_service.h"
#include "tests/server/web/web_fakes.h"

namespace {

using namespace web;
using web_test::Header;
using web_test::PageRequest;

// A gateway whose every call fails with an exception, as a broken handler's would.
class ThrowingGateway final : public ApiGateway {
public:
    tav_request::CallOutcome Call(const std::string&, int, const std::string&, std::string) override {
        throw std::runtime_error("the handler broke");
    }
};

WebResponse Answer(PooledDispatcher& dispatcher, WebRequest request) {
    std::promise<WebResponse> answered;
    std::future<WebResponse> answer = answered.get_future();
    dispatcher.Dispatch(std::move(request),
                        [&answered](WebResponse response) { answered.set_value(response); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answer.get();
}

TEST(PooledDispatcher, AFaultOfTheRulesOrHandlerIsA500ThatIsNeverStored) {
    web_test::ManualClock clock;
    web_test::RecordingEvents events;
    web_test::MemoryPasswordStore passwords;
    web_test::FixedSettings settings;
    ThrowingGateway gateway;
    SessionService sessions(clock, events, nullptr);
    AdminAccount account(passwords);
    account.SetPassword("pw");
    LoginThrottle throttle(clock);
    Router router(gateway, sessions, account, throttle, settings);
    PooledDispatcher dispatcher(router, 1, 1);

    const WebResponse login =
        Answer(dispatcher, PageRequest("POST", "/login", "{\"username\":\"admin\",\"password\":\"pw\"}"));
    ASSERT_EQ(login.status, 200) << login.body;
    WebRequest call = PageRequest("POST", "/api/NIMB.Core.Security.TAV/4/set", "{}");
    call.cookie = "NIMBSESSID=" + web_test::CookieValue(login);
    const WebResponse fault = Answer(dispatcher, call);
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(Header(fault, "Content-Type"), "application/json");
    EXPECT_EQ(Header(fault, "Cache-Control"), "no-store");
    EXPECT_NE(fault.body.find("\"ok\":false"), std::string::npos) << fault.body;
    EXPECT_EQ(Answer(dispatcher, PageRequest("GET", "/session")).status, 401) << "the pool serves on";
}

}  // namespace
