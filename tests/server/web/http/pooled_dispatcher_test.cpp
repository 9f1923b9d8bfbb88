// The answer the dispatcher gives when a request's rules or handler throw:
// a 500 like every other error (JSON, Cache-Control: no-store), with the
// request logged, and the pool goes on serving.
#include "server/web/http/pooled_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The answer to come; the promise lives with the job that keeps it.
std::future<WebResponse> Send(PooledDispatcher& dispatcher, WebRequest request) {
    auto answered = std::make_shared<std::promise<WebResponse>>();
    std::future<WebResponse> answer = answered->get_future();
    dispatcher.Dispatch(std::move(request),
                        [answered](WebResponse response) { answered->set_value(response); });
    return answer;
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

// A login from the address that logged in before is checked ahead of a full
// queue of wrong logins from elsewhere; one from an address never seen gets
// 503 with Retry-After at once.
TEST(PooledDispatcher, ALoginFromAKnownAddressPassesAFullQueueAndAnUnknownOneIsRefusedAtOnce) {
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
    const std::string right = "{\"username\":\"admin\",\"password\":\"pw\"}";
    ASSERT_EQ(Answer(dispatcher, PageRequest("POST", "/login", right)).status, 200);

    // More wrong logins than the queue holds, each from an address of its
    // own, posted far quicker than one password is checked.
    std::vector<std::future<WebResponse>> storm;
    for (std::size_t i = 0; i < PooledDispatcher::kLoginQueueLength + 8; ++i) {
        WebRequest wrong = PageRequest("POST", "/login", "{\"username\":\"admin\",\"password\":\"no\"}");
        wrong.clientAddress = "10.9.0." + std::to_string(i);
        storm.push_back(Send(dispatcher, std::move(wrong)));
    }
    WebRequest unknown = PageRequest("POST", "/login", right);
    unknown.clientAddress = "10.8.0.1";
    std::future<WebResponse> unknownAnswer = Send(dispatcher, std::move(unknown));
    ASSERT_EQ(unknownAnswer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "refused on the spot";
    const WebResponse refused = unknownAnswer.get();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(Header(refused, "Retry-After"), std::to_string(PooledDispatcher::kLoginsBusyRetryAfterSeconds));

    std::future<WebResponse> knownAnswer = Send(dispatcher, PageRequest("POST", "/login", right));
    ASSERT_EQ(knownAnswer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(knownAnswer.get().status, 200);
    std::size_t stillWaiting = 0;
    for (std::future<WebResponse>& answer : storm) {
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++stillWaiting;
    }
    EXPECT_GT(stillWaiting, PooledDispatcher::kLoginQueueLength / 2)
        << "the known login did not wait for the queue";
    for (std::future<WebResponse>& answer : storm) answer.wait();
}

}  // namespace
