// What serve tells a service manager, read through a fake sink: the ready
// message names the main process and its status, a stop is told once, and
// a status never spans lines (each line of a message is one assignment).
#include "server/web/service_notifier.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

class RecordingSink final : public web::NotifySink {
public:
    tav_support::Status Send(const std::string& message) override {
        messages.push_back(message);
        return failing ? tav_support::Status::FromErrno("sd_notify", ECONNREFUSED)
                       : tav_support::Status::Ok();
    }
    std::vector<std::string> messages;
    bool failing = false;
};

struct NotifyCase {
    const char* name;
    void (*steps)(web::ServiceNotifier&);
    std::vector<std::string> messages;
};

const NotifyCase kCases[] = {
    {"ready then stopped by a signal",
     [](web::ServiceNotifier& n) {
         n.Ready("serving https://0.0.0.0:443");
         n.Stopping();
     },
     {"READY=1\nMAINPID=4321\nSTATUS=serving https://0.0.0.0:443", "STOPPING=1\nSTATUS=stopping"}},
    {"a start that fails says why and never ready",
     [](web::ServiceNotifier& n) { n.Failed("nginx cannot start: bind() to 0.0.0.0:443 failed"); },
     {"STATUS=nginx cannot start: bind() to 0.0.0.0:443 failed"}},
    {"a reason of several lines goes out as one",
     [](web::ServiceNotifier& n) { n.Failed("nginx refused the config:\nline two\r\nREADY=1"); },
     {"STATUS=nginx refused the config: line two  READY=1"}},
    {"a second signal tells nothing more",
     [](web::ServiceNotifier& n) {
         n.Stopping();
         n.Stopping();
     },
     {"STOPPING=1\nSTATUS=stopping"}},
};

TEST(ServiceNotifier, SendsEachStateAsOneMessageOfAssignments) {
    for (const NotifyCase& c : kCases) {
        RecordingSink sink;
        web::ServiceNotifier notifier(sink, 4321);
        c.steps(notifier);
        EXPECT_EQ(sink.messages, c.messages) << c.name;
    }
}

TEST(ServiceNotifier, ASinkThatFailsIsStillGivenEveryLaterState) {
    RecordingSink sink;
    sink.failing = true;
    web::ServiceNotifier notifier(sink, 7);
    notifier.Ready("serving");
    notifier.Stopping();
    EXPECT_EQ(sink.messages.size(), 2u);
}

}  // namespace
