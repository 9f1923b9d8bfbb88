// The event log's reader on a temporary root, with the log's own writer set
// to a small rotation size: pages newest first across the log and its old
// files, "before" pointing into an old file, numbers that stay with their
// events when the log rotates between two pages, an empty log, and lines
// that hold no event (skipped and counted) or no number (counted on from
// their neighbours, as the writer numbers the lines after them).
#include "hostlibs/eventlog/event_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostlibs/eventlog/log_file.h"
#include "tests/testing/child_process.h"
#include "tests/testing/temp_root.h"

namespace {

using event_log::EventPage;
using event_log::EventReader;
using event_log::LogFile;
using event_log::Rotation;

const char kLog[] = "var/log/events.jsonl";

// An event as the writer stores it, its first text telling which it is.
std::string EventObject(int which) {
    return "{\"args\":[\"event " + std::to_string(which) +
           "\",\"b\",\"\",\"\"],\"id\":\"0x11B01010\",\"time\":\"2026-12-22T16:20:00Z\"}";
}

// Each line is about 100 bytes, so a log of 300 bytes holds three.
const Rotation kSmallRotation{300, 4};

class EventReaderTest : public ::testing::Test {
protected:
    void Append(int from, int to) const {
        const LogFile log(tav_support::RootedPath{root_.Path(), kLog}, kSmallRotation);
        for (int which = from; which <= to; ++which) ASSERT_TRUE(log.AppendNumbered(EventObject(which)));
    }

    EventPage Page(std::optional<std::uint64_t> before, std::size_t limit) const {
        const EventReader reader(tav_support::RootedPath{root_.Path(), kLog}, kSmallRotation.keptFiles);
        tav_support::StatusOr<EventPage> page = reader.Page(before, limit);
        EXPECT_TRUE(page.ok()) << page.status().message();
        return page.ok() ? std::move(*page) : EventPage();
    }

    // The numbers of a page, newest first.
    static std::vector<std::uint64_t> Numbers(const EventPage& page) {
        std::vector<std::uint64_t> numbers;
        for (const event_log::StoredEvent& event : page.events) numbers.push_back(event.sequence);
        return numbers;
    }

    test_support::TempRoot root_;
};

TEST_F(EventReaderTest, PagesGoNewestFirstAcrossTheLogAndItsOldFiles) {
    Append(1, 13);  // the log and four old files, none dropped yet
    ASSERT_TRUE(root_.Exists(std::string(kLog) + ".4"));
    ASSERT_FALSE(root_.Exists(std::string(kLog) + ".5"));
    struct Case {
        std::optional<std::uint64_t> before;
        std::size_t limit;
        std::vector<std::uint64_t> numbers;
        std::optional<std::uint64_t> nextBefore;
    };
    const Case cases[] = {
        {std::nullopt, 5, {13, 12, 11, 10, 9}, 9},
        {9, 5, {8, 7, 6, 5, 4}, 4},
        {4, 5, {3, 2, 1}, std::nullopt},
        {std::nullopt, 13, {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, std::nullopt},
        {std::nullopt, 1, {13}, 13},
        // Into the oldest file, past the files that are too new.
        {2, 100, {1}, std::nullopt},
        {3, 1, {2}, 2},
        {1, 10, {}, std::nullopt},
        // Numbers past the newest read from the newest.
        {1000, 2, {13, 12}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("before " + (c.before ? std::to_string(*c.before) : "none") + ", limit " +
                     std::to_string(c.limit));
        const EventPage page = Page(c.before, c.limit);
        EXPECT_EQ(Numbers(page), c.numbers);
        EXPECT_EQ(page.nextBefore, c.nextBefore);
        EXPECT_EQ(page.skippedLines, 0u);
    }
    // Each event is read back whole, the one its number was given to.
    const EventPage page = Page(8, 1);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].id, "0x11B01010");
    EXPECT_EQ(page.events[0].time, "2026-12-22T16:20:00Z");
    EXPECT_EQ(page.events[0].args, (std::vector<std::string>{"event 7", "b", "", ""}));
}

TEST_F(EventReaderTest, ARotationBetweenTwoPagesLeavesTheNextPageWhereItWas) {
    Append(1, 8);
    const EventPage first = Page(std::nullopt, 3);
    ASSERT_EQ(Numbers(first), (std::vector<std::uint64_t>{8, 7, 6}));
    ASSERT_EQ(first.nextBefore, std::optional<std::uint64_t>(6));
    const std::vector<std::uint64_t> nextBeforeAppends = Numbers(Page(first.nextBefore, 3));

    // Enough to rotate every line of both pages into older files.
    Append(9, 15);
    const EventPage next = Page(first.nextBefore, 3);
    EXPECT_EQ(Numbers(next), nextBeforeAppends);
    EXPECT_EQ(Numbers(next), (std::vector<std::uint64_t>{5, 4, 3}));
    for (const event_log::StoredEvent& event : next.events)
        EXPECT_EQ(event.args[0], "event " + std::to_string(event.sequence));

    // Two more drop the oldest file (events 1 to 3): the page ends early
    // rather than showing other events under their numbers.
    Append(16, 17);
    ASSERT_FALSE(root_.Exists(std::string(kLog) + ".5"));
    const EventPage afterDrop = Page(first.nextBefore, 3);
    EXPECT_EQ(Numbers(afterDrop), (std::vector<std::uint64_t>{5, 4}));
    for (const event_log::StoredEvent& event : afterDrop.events)
        EXPECT_EQ(event.args[0], "event " + std::to_string(event.sequence));
    EXPECT_EQ(afterDrop.nextBefore, std::nullopt);
    EXPECT_EQ(Numbers(Page(std::nullopt, 1)), (std::vector<std::uint64_t>{17}));
}

TEST_F(EventReaderTest, AnEmptyOrMissingLogReadsAsNoEvents) {
    const struct {
        const char* name;
        std::optional<std::string> log;
    } cases[] = {
        {"no log", std::nullopt},
        {"an empty log", ""},
        {"a torn line alone", "{\"seq\":1,\"args\":[],\"id\":\"0x1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot root;
        if (c.log) root.Write(kLog, *c.log);
        const EventReader reader(tav_support::RootedPath{root.Path(), kLog}, 4);
        for (const std::optional<std::uint64_t> before :
             {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(5)}) {
            const tav_support::StatusOr<EventPage> page = reader.Page(before, 10);
            ASSERT_TRUE(page.ok()) << page.status().message();
            EXPECT_TRUE(page->events.empty());
            EXPECT_EQ(page->nextBefore, std::nullopt);
            EXPECT_EQ(page->skippedLines, 0u);
        }
    }
}

TEST_F(EventReaderTest, LinesThatHoldNoEventAreSkippedAndCountedAndKeepTheirNumber) {
    // An old file of lines written before lines were numbered, then a log
    // with lines that hold no event among numbered ones.
    const std::string legacy =
        "{\"args\":[\"old 1\",\"\",\"\",\"\"],\"id\":\"0x11B01011\"}\n"
        "{\"args\":[\"old 2\",\"\",\"\",\"\"],\"id\":\"0x11B01012\"}\n";
    root_.Write(std::string(kLog) + ".1", legacy);
    root_.Write(kLog,
                "{\"args\":[\"old 3\",\"\",\"\",\"\"],\"id\":\"0x11B01013\"}\n"
                "not json at all\n"
                "\n"
                "{\"seq\":6,\"args\":[\"x\"],\"id\":\"no hex\"}\n"
                "{\"seq\":7,\"args\":[1,2],\"id\":\"0x11B01010\"}\n"
                "{\"seq\":8,\"id\":\"0x11B01010\"}\n"
                "[\"an array\"]\n"
                "{\"seq\":10,\"args\":[\"\xFF\",\"\",\"\",\"\"],\"id\":\"0x11b0102a\"}\n");
    // The writer goes on from the last number.
    Append(11, 11);

    const EventPage page = Page(std::nullopt, 10);
    EXPECT_EQ(Numbers(page), (std::vector<std::uint64_t>{11, 10, 3, 2, 1}));
    EXPECT_EQ(page.skippedLines, 6u);
    EXPECT_EQ(page.nextBefore, std::nullopt);
    ASSERT_EQ(page.events.size(), 5u);
    EXPECT_EQ(page.events[0].args[0], "event 11");
    // Bytes are given as stored; the answer of the web host makes them UTF-8.
    EXPECT_EQ(page.events[1].args[0], "\xFF");
    EXPECT_EQ(page.events[1].id, "0x11b0102a");
    EXPECT_EQ(page.events[2].args[0], "old 3");
    EXPECT_EQ(page.events[4].args[0], "old 1");
    EXPECT_EQ(page.events[4].time, "");

    // A page that ends on an event says where the next begins, past the
    // lines that hold none.
    const EventPage first = Page(std::nullopt, 2);
    EXPECT_EQ(Numbers(first), (std::vector<std::uint64_t>{11, 10}));
    EXPECT_EQ(first.nextBefore, std::optional<std::uint64_t>(10));
    EXPECT_EQ(Numbers(Page(10, 1)), (std::vector<std::uint64_t>{3}));
}

TEST_F(EventReaderTest, TheWriterNumbersOnFromLinesWrittenBeforeNumbersAcrossARotation) {
    // Three unnumbered lines: the first numbered line is the fourth.
    root_.Write(kLog, std::string(EventObject(1)) + "\n" + EventObject(2) + "\n" + EventObject(3) + "\n");
    Append(4, 7);  // rotates: the new log goes on from the old file's last line
    ASSERT_TRUE(root_.Exists(std::string(kLog) + ".1"));
    const EventPage page = Page(std::nullopt, 10);
    ASSERT_EQ(Numbers(page), (std::vector<std::uint64_t>{7, 6, 5, 4, 3, 2, 1}));
    for (const event_log::StoredEvent& event : page.events)
        EXPECT_EQ(event.args[0], "event " + std::to_string(event.sequence));
    EXPECT_EQ(root_.Read(kLog).substr(0, 8), "{\"seq\":7");
}

TEST_F(EventReaderTest, APageFarBackInALargeFileStartsAtItsEventsWhateverLiesAround) {
    // 6,000 lines in one file of some 600 KB, with a stretch written before
    // lines were numbered (2,000 to 2,099) and one that holds no event
    // (3,000 to 3,009), both numbered by their place.
    const auto unnumbered = [](int n) { return n >= 2000 && n < 2100; };
    const auto broken = [](int n) { return n >= 3000 && n < 3010; };
    std::string text;
    for (int n = 1; n <= 6000; ++n) {
        const std::string event = EventObject(n);
        if (broken(n))
            text += "not an event " + std::to_string(n) + "\n";
        else if (unnumbered(n))
            text += event + "\n";
        else
            text += "{\"seq\":" + std::to_string(n) + "," + event.substr(1) + "\n";
    }
    root_.Write(kLog, text);
    for (const std::uint64_t before : {6001u, 6000u, 5000u, 3500u, 3011u, 3010u, 3005u, 3001u, 2101u, 2100u,
                                       2050u, 2001u, 2000u, 1000u, 4u, 2u, 1u}) {
        SCOPED_TRACE("before " + std::to_string(before));
        std::vector<std::uint64_t> expected;
        for (std::uint64_t n = before - 1; n >= 1 && expected.size() < 3; --n) {
            if (!broken(static_cast<int>(n))) expected.push_back(n);
        }
        const EventPage page = Page(before, 3);
        EXPECT_EQ(Numbers(page), expected);
        for (const event_log::StoredEvent& event : page.events)
            EXPECT_EQ(event.args[0], "event " + std::to_string(event.sequence));
    }
}

TEST_F(EventReaderTest, ProcessesAppendingAtOnceAcrossRotationsNumberEveryLineOnceInOrder) {
    const int processes = 6;
    const int eachAppends = 20;
    // Room for every line in the log and its four old files, with rotations
    // between them.
    const Rotation rotation{3000, 4};
    std::vector<std::function<int()>> writers;
    for (int p = 0; p < processes; ++p) {
        writers.push_back([this, p, rotation] {
            const LogFile log(tav_support::RootedPath{root_.Path(), kLog}, rotation);
            for (int e = 0; e < eachAppends; ++e) {
                if (!log.AppendNumbered(EventObject(p * 100 + e))) return 1;
            }
            return 0;
        });
    }
    for (int status : settings_test::RunInChildrenAtOnce(writers)) ASSERT_EQ(status, 0);
    ASSERT_TRUE(root_.Exists(std::string(kLog) + ".3"));

    const EventPage page = Page(std::nullopt, 500);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = processes * eachAppends; n >= 1; --n) expected.push_back(n);
    EXPECT_EQ(Numbers(page), expected);
    // Each writer's own events in the order it appended them.
    std::vector<int> lastOf(processes, eachAppends);
    for (const event_log::StoredEvent& event : page.events) {
        const int which = std::stoi(event.args[0].substr(6));
        EXPECT_EQ(which % 100, lastOf[which / 100] - 1) << event.args[0];
        lastOf[which / 100] = which % 100;
    }
}

}  // namespace
