// GET /events on a temporary root's log: the query's bounds (refused with
// their reason), the answer's shape with each event's plain name, the
// default page size, and an answer that stays UTF-8 whatever bytes the log
// holds.
#include "server/web/events/events_route.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "server/web/events/event_names.h"
#include "support/text/utf8.h"
#include "tests/testing/temp_root.h"

namespace {

using web::EventsRoute;
using web::WebResponse;

// The path is relative to the temporary root; the tests write the log there and Get reads it from
// there.
const char kLog[] = "var/log/events.jsonl";

// Numbered lines 1 to count, as the log's writer writes them.
std::string NumberedLines(int count, const std::string& id = "0x11B01010") {
    std::string text;
    for (int seq = 1; seq <= count; ++seq) {
        text += "{\"seq\":" + std::to_string(seq) + ",\"args\":[\"" + std::to_string(seq) +
                "\",\"\",\"\",\"\"],\"id\":\"" + id + "\",\"time\":\"2026-12-22T16:20:00Z\"}\n";
    }
    return text;
}

// A body that does not parse is reported as a failure together with its text, but the test goes on
// with whatever value the parser left. The helper also turns a JSON literal into an expected
// value.
Json::Value BodyOf(const WebResponse& response) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const std::string& body = response.body;
    EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &value, &errors)) << body;
    return value;
}

// GoogleTest builds a new fixture for each test, so no test sees the log another one wrote.
class EventsRouteTest : public ::testing::Test {
protected:
    // Each call builds its own reader and route, so nothing in them carries over from one request
    // to the next. Write the log before calling.
    WebResponse Get(const std::string& target) const {
        return EventsRoute(event_log::EventReader(tav_support::RootedPath{root_.Path(), kLog}, 4))
            .Answer(target);
    }
    test_support::TempRoot root_;
};

TEST_F(EventsRouteTest, TheQueryIsCheckedAndAPageHoldsOneTo500Events) {
    // 600 events are more than the largest page, so the number returned is set by the query and
    // not by the length of the log.
    root_.Write(kLog, NumberedLines(600));
    struct Case {
        const char* target;
        int status;
        unsigned events;     // on 200
        const char* reason;  // part of the refusal on 400
    };
    // The bound in before is exclusive: before=3 leaves events 1 and 2. Numbers must be plain
    // decimal, so 05 and 1e2 are refused although their values would be in range.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. Both orders
    // of limit and before are tried.
    const Case cases[] = {
        {"/events", 200, 100, ""},
        {"/events?", 200, 100, ""},
        {"/events?limit=1", 200, 1, ""},
        {"/events?limit=500", 200, 500, ""},
        {"/events?before=3", 200, 2, ""},
        {"/events?before=50&limit=10", 200, 10, ""},
        {"/events?limit=10&before=50", 200, 10, ""},
        {"/events?limit=0", 400, 0, "limit must be a whole number from 1 to 500"},
        {"/events?limit=501", 400, 0, "limit must be a whole number from 1 to 500"},
        {"/events?limit=", 400, 0, "limit must be"},
        {"/events?limit=-1", 400, 0, "limit must be"},
        {"/events?limit=05", 400, 0, "limit must be"},
        {"/events?limit=1e2", 400, 0, "limit must be"},
        {"/events?limit=99999999999999999999999", 400, 0, "limit must be"},
        {"/events?limit=1&limit=2", 400, 0, "limit is given twice"},
        {"/events?before=0", 400, 0, "before must be"},
        {"/events?before=x", 400, 0, "before must be"},
        {"/events?before=18446744073709551616", 400, 0, "before must be"},
        {"/events?after=3", 400, 0, "unknown parameter \"after\""},
        {"/events?\xFF=1", 400, 0, "unknown parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const WebResponse response = Get(c.target);
        EXPECT_EQ(response.status, c.status);
        // This matters most for the last row, where the parameter name is the lone byte 0xFF: the
        // refusal must not carry that byte back as it came.
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(response.body));
        const Json::Value body = BodyOf(response);
        if (c.status == 200) {
            EXPECT_TRUE(body["ok"].asBool());
            EXPECT_EQ(body["data"]["events"].size(), c.events);
        } else {
            EXPECT_FALSE(body["ok"].asBool());
            // The reason needs only to occur in the detail, so a row may give just its start, such
            // as "limit must be".
            EXPECT_NE(body["error"]["detail"].asString().find(c.reason), std::string::npos)
                << body["error"]["detail"].asString();
        }
    }
}

TEST_F(EventsRouteTest, AnEventIsShownWithItsNumberTimeIdNameAndTexts) {
    // The log holds events 1 to 3, a line that is no JSON, and event 5, which has no time and
    // whose first text ends in a cut UTF-8 sequence. Number 4 is missing, so page bounds cannot be
    // worked out by counting lines.
    root_.Write(kLog,
                NumberedLines(3, "0x11B01022") + "garbage\n" +
                    "{\"seq\":5,\"args\":[\"bad \xC3\",\"\xE2\x82\xAC\",\"\",\"\"],\"id\":\"0x11B0ABCD\"}\n");
    const WebResponse response = Get("/events?limit=2");
    ASSERT_EQ(response.status, 200);
    EXPECT_TRUE(tav_support::IsWellFormedUtf8(response.body));
    bool noStore = false;
    for (const auto& header : response.headers)
        noStore |= header.first == "Cache-Control" && header.second == "no-store";
    EXPECT_TRUE(noStore);
    const Json::Value data = BodyOf(response)["data"];
    // The events are indexed below, so the test stops here if there are not two. They come newest
    // first: 5, then 3.
    ASSERT_EQ(data["events"].size(), 2u);
    const Json::Value& newest = data["events"][0];
    EXPECT_EQ(newest["seq"].asUInt64(), 5u);
    EXPECT_EQ(newest["id"].asString(), "0x11B0ABCD");
    EXPECT_EQ(newest["name"].asString(), "Event 0x11B0ABCD");
    EXPECT_EQ(newest["time"].asString(), "");
    // The lone 0xC3 comes back as U+FFFD (EF BF BD), while the valid euro sign in the next text is
    // left as it is.
    EXPECT_EQ(newest["args"][0].asString(), "bad \xEF\xBF\xBD");
    EXPECT_EQ(newest["args"][1].asString(), "\xE2\x82\xAC");
    const Json::Value& older = data["events"][1];
    EXPECT_EQ(older["seq"].asUInt64(), 3u);
    EXPECT_EQ(older["name"].asString(), "Login refused");
    EXPECT_EQ(older["time"].asString(), "2026-12-22T16:20:00Z");
    EXPECT_EQ(older["args"], BodyOf(WebResponse{200, {}, "[\"3\",\"\",\"\",\"\"]"}));
    // The oldest number on the page becomes the next bound. As before is exclusive, the next page
    // begins at event 2 and repeats nothing.
    EXPECT_EQ(data["next_before"].asUInt64(), 3u);
    // The garbage line is counted but takes no place on the page, which still holds the two events
    // asked for.
    EXPECT_EQ(data["skipped_lines"].asUInt64(), 1u);

    const Json::Value last = BodyOf(Get("/events?before=3"))["data"];
    EXPECT_EQ(last["events"].size(), 2u);
    // Events 2 and 1 reach the start of the log, so null tells the client there is no further
    // page.
    EXPECT_TRUE(last["next_before"].isNull());
}

// The name goes by the value of the id and not its spelling: 0x11b01021 in lower case is still
// "Login", and 0x1 without a name is written out with eight digits as "Event 0x00000001".
TEST(EventName, SaysEachKnownEventInPlainWordsAndAnyOtherByItsId) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"0x11B01010", "Session time-out changed"},
        {"0x11B01011", "Source address check switched on"},
        {"0x11B01012", "Source address check switched off"},
        {"0x11B01013", "Address change notices switched on"},
        {"0x11B01014", "Address change notices switched off"},
        {"0x11B01020", "Client address changed"},
        {"0x11B01021", "Login"},
        {"0x11B01022", "Login refused"},
        {"0x11B01023", "Session ended"},
        {"0x11B01024", "Change made"},
        {"0x11B01025", "Trial change reverted"},
        {"0x11B01026", "Password changed"},
        {"0x11b01021", "Login"},
        {"0x11B01027", "Unfinished change undone at start"},
        {"0x11B01028", "Web server started without the stored settings"},
        {"0x11B01029", "Event 0x11B01029"},
        {"0x1", "Event 0x00000001"},
        {"0xFFFFFFFF", "Event 0xFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(web::EventName(c.id), c.name) << c.id;
}

}  // namespace
