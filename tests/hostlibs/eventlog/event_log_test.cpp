// The file-backed event log on a temporary root: each event is one compact
// JSON line with its time, type, level, id and four texts, whatever bytes the
// texts hold; a failure returns non-zero and leaves no half line behind; the
// log is never reached through a symlink and never a FIFO or a device; it is
// kept at mode 0640 and rotated past 16 MiB.
#include "hostapi/event_log.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/child_process.h"
#include "tests/testing/temp_root.h"

namespace {

// Relative to the root, so the one constant serves both the fixture's root and the roots that
// single cases make for themselves.
const char kLog[] = "var/log/events.jsonl";

// std::getline drops the newline and gives no empty line after a final one, but a last piece
// without a newline still counts. "a\nb" and "a\nb\n" both give two lines, so a test that cares
// about the closing newline has to look at the text itself.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The failure is recorded without stopping the test, since a fatal assertion cannot be used in a
// function that returns a value. The caller then goes on with whatever the reader left in the
// value.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Anything but white space after the first value is an error, so a text of two events fails
    // here, while the newline that ends one event passes.
    builder["failIfExtra"] = true;
    // A text that broke out of its string and added a second "id" would be refused rather than
    // replace the real one.
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << text << ": " << errors;
    }
    return value;
}

// True for a UTC time such as "2026-12-22T16:20:00Z".
bool IsUtcTime(const std::string& time) {
    // A 'd' stands for one digit and every other character for itself. This checks the shape
    // alone, not whether the month or the hour is in range.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // The loop indexes both strings by the positions of the shape, so the lengths must agree
    // first.
    if (time.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == 'd' ? time[i] >= '0' && time[i] <= '9' : time[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

class EventLogTest : public testing::Test {
protected:
    std::string Log() const { return root.Read(kLog); }

    test_support::TempRoot root;
    // Declared after root because it is built from root's path. Members are destroyed in reverse
    // order, so the environment setting also goes before the folder it points to.
    test_support::ScopedRootEnv env{root.Path()};
};

TEST_F(EventLogTest, AnEventIsOneCompactJsonLineWithItsFields) {
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01010, "15", "30", "", ""), 0);
    const std::string text = Log();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    ASSERT_EQ(Lines(text).size(), 1u);
    Json::Value event = ParseJson(text);
    const std::string time = event["time"].asString();
    EXPECT_TRUE(IsUtcTime(time)) << time;
    // Comparing the whole text fixes the order of the keys and the absence of spaces, which a
    // parsed comparison would not see. The time is the one part not known beforehand, so it is
    // taken from the event after its shape was checked.
    EXPECT_EQ(text,
              "{\"seq\":1,\"args\":[\"15\",\"30\",\"\",\"\"],\"id\":\"0x11B01010\",\"level\":1,\"time\":\"" +
                  time + "\",\"type\":2}\n");
}

TEST_F(EventLogTest, TheIdIsEightUpperCaseHexDigits) {
    struct Case {
        std::uint32_t id;
        const char* text;
    };
    // 0xABCDEF has six digits and shows the padding with zeros to eight; 0xFFFFFFFF would come out
    // wrong if the id were handled as a signed number.
    const Case cases[] = {
        {0x11B01010, "0x11B01010"}, {0x11b01014, "0x11B01014"}, {0, "0x00000000"},
        {0xABCDEF, "0x00ABCDEF"},   {0xFFFFFFFF, "0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case needs a log with one line, as ParseJson refuses a second event. On the first
        // pass there is no file, and remove then just returns false.
        std::filesystem::remove(root.File(kLog));
        ASSERT_EQ(NIMBLogSet1(2, 1, c.id, "", "", "", ""), 0);
        EXPECT_EQ(ParseJson(Log())["id"].asString(), c.text);
    }
}

TEST_F(EventLogTest, TypeAndLevelAreStoredAsGiven) {
    ASSERT_EQ(NIMBLogSet1(-3, 7, 1, "", "", "", ""), 0);
    Json::Value event = ParseJson(Log());
    // Json::Value compares the kind as well as the content, so a type stored as the text "-3"
    // would not match.
    EXPECT_EQ(event["type"], Json::Value(-3));
    EXPECT_EQ(event["level"], Json::Value(7));
}

TEST_F(EventLogTest, TextsOfAnyBytesStayOnTheLineAndReadBack) {
    struct Case {
        const char* name;
        std::string arg;
        std::string stored;  // the text read back from the JSON
    };
    // Well-formed text must read back unchanged, whatever JSON has to escape. Every byte that is
    // not part of a well-formed UTF-8 sequence becomes its own U+FFFD, the bytes EF BF BD: the
    // surrogate ED A0 80 gives three of them, and the cut-off E2 82 gives two.
    const Case cases[] = {
        {"plain", "15", "15"},
        {"quotes and backslashes", "say \"hi\" \\ bye\\", "say \"hi\" \\ bye\\"},
        {"line breaks", "one\ntwo\r\nthree", "one\ntwo\r\nthree"},
        {"control bytes", "\x01\x1B\x1F\t\x7F", "\x01\x1B\x1F\t\x7F"},
        {"json lookalike", "\"],\"id\":\"evil\"}\n{\"", "\"],\"id\":\"evil\"}\n{\""},
        {"well-formed UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a bad lead byte keeps the quote after it", "a\xC3\"b", "a\xEF\xBF\xBD\"b"},
        {"bytes that are never UTF-8", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a lone continuation byte", "x\x80y", "x\xEF\xBF\xBDy"},
        {"an overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a sequence cut off at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root.File(kLog));
        // The texts are passed as C strings, which end at the first zero byte, so no case can hold
        // one. The same text goes in first and third place around a plain one, to show that it
        // does not spill into its neighbours.
        ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01010, c.arg.c_str(), "second", c.arg.c_str(), ""), 0);
        const std::string text = Log();
        // Counted on the raw text before parsing: a line feed stored unescaped would split the
        // event in two.
        ASSERT_EQ(Lines(text).size(), 1u) << text;
        Json::Value args = ParseJson(text)["args"];
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0].asString(), c.stored);
        EXPECT_EQ(args[1].asString(), "second");
        EXPECT_EQ(args[2].asString(), c.stored);
        EXPECT_EQ(args[3].asString(), "");
    }
}

TEST_F(EventLogTest, ANullTextIsStoredAsEmpty) {
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01011, nullptr, "b", nullptr, nullptr), 0);
    // A null text keeps its place as an empty string, so "b" stays second instead of moving up.
    Json::Value expected(Json::arrayValue);
    for (const char* text : {"", "b", "", ""}) expected.append(text);
    EXPECT_EQ(ParseJson(Log())["args"], expected);
}

TEST_F(EventLogTest, EventsAreAppendedInOrderAfterWhatIsThere) {
    root.Write(kLog, "{\"id\":\"earlier\"}\n");
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01013, "", "", "", ""), 0);
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01014, "", "", "", ""), 0);
    std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"id\":\"earlier\"}");
    EXPECT_EQ(ParseJson(lines[1])["id"].asString(), "0x11B01013");
    EXPECT_EQ(ParseJson(lines[2])["id"].asString(), "0x11B01014");
}

// The torn line is a writer killed in mid-line, whose event was never
// reported recorded: it gives way, so that every line stays one event.
TEST_F(EventLogTest, AnEventAfterATornLastLineTakesThePlaceOfTheTornLine) {
    // The second piece has no newline, and that makes it the torn line. Two lines must remain: a
    // third would mean the piece was kept, and an event joined onto it would not parse.
    root.Write(kLog, "{\"id\":\"whole\"}\n{\"id\":\"to");
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01012, "", "", "", ""), 0);
    std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"id\":\"whole\"}");
    EXPECT_EQ(ParseJson(lines[1])["id"].asString(), "0x11B01012");
}

TEST_F(EventLogTest, AnEventThatCannotBeWrittenReturnsNonZeroAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const test_support::TempRoot&)> prepare;
        // A file that holds "x" after prepare and must still hold it after the failed call.
        const char* untouched;
    };
    const Case cases[] = {
        {"var is a file", [](const test_support::TempRoot& r) { r.Write("var", "x"); }, "var"},
        {"var/log is a file", [](const test_support::TempRoot& r) { r.Write("var/log", "x"); }, "var/log"},
        {"the log is a folder",
         [](const test_support::TempRoot& r) { r.Write("var/log/events.jsonl/inside", "x"); },
         "var/log/events.jsonl/inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layouts exclude each other, var being a file in one case and a folder in the next,
        // so each case has a root of its own.
        test_support::TempRoot own;
        test_support::ScopedRootEnv ownEnv(own.Path());
        c.prepare(own);
        EXPECT_NE(NIMBLogSet1(2, 1, 0x11B01010, "15", "30", "", ""), 0);
        EXPECT_EQ(own.Read(c.untouched), "x");
    }
}

TEST_F(EventLogTest, AnEventIsNeverWrittenThroughASymlinkNorToAFileThatIsNotRegular) {
    namespace fs = std::filesystem;
    using Root = test_support::TempRoot;
    struct Case {
        const char* name;
        std::function<void(const Root& root, const Root& outside)> prepare;
    };
    const Case cases[] = {
        {"the log a symlink to a file outside",
         [](const Root& r, const Root& outside) {
             fs::create_directories(r.File("var/log"));
             fs::create_symlink(outside.File("log"), r.File(kLog));
         }},
        {"the log a symlink to a missing file",
         [](const Root& r, const Root& outside) {
             fs::create_directories(r.File("var/log"));
             // The link dangles: an open that follows it and may create files would make "missing"
             // in the outside folder, which the snapshot of that folder would show.
             fs::create_symlink(outside.File("missing"), r.File(kLog));
         }},
        {"var/log a symlink to a folder outside",
         [](const Root& r, const Root& outside) {
             fs::create_directories(r.File("var"));
             fs::create_symlink(outside.Path(), r.File("var/log"));
         }},
        {"var a symlink to a folder outside",
         [](const Root& r, const Root& outside) { fs::create_symlink(outside.Path(), r.File("var")); }},
        {"the log a FIFO",
         [](const Root& r, const Root&) {
             // Opening a FIFO for writing can block for as long as nobody reads it, which is why
             // the call below runs in a child with a time limit.
             fs::create_directories(r.File("var/log"));
             ::mkfifo(r.File(kLog).c_str(), 0644);
         }},
        {"the log a device",
         [](const Root& r, const Root&) {
             fs::create_directories(r.File("var/log"));
             if (::mknod(r.File(kLog).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 ::mkfifo(r.File(kLog).c_str(), 0644);  // no right to make devices: a FIFO stands in
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root own;
        Root outside;
        test_support::ScopedRootEnv ownEnv(own.Path());
        // A torn last line, which a writer that followed the link would cut.
        outside.Write("log", "{\"id\":\"outside\"}\n{\"id\":\"to");
        c.prepare(own, outside);
        // Taken after prepare, so the links and special files belong to the expected state and
        // only what the logging call does can make a difference.
        const auto ownBefore = test_support::TreeSnapshot(own.Path());
        const auto outsideBefore = test_support::TreeSnapshot(outside.Path());
        // The result is turned round: the child exits with 0 when the call reports failure, which
        // is the outcome wanted here, and with 1 when it claims success.
        int status = settings_test::RunInChildWithin(
            10, [] { return NIMBLogSet1(2, 1, 0x11B01010, "15", "30", "", "") != 0 ? 0 : 1; });
        EXPECT_EQ(status, 0) << "1: the event was written; -1: it hung";
        EXPECT_EQ(test_support::TreeSnapshot(own.Path()), ownBefore);
        EXPECT_EQ(test_support::TreeSnapshot(outside.Path()), outsideBefore);
    }
}

TEST_F(EventLogTest, ANewLogIsReadableByItsOwnerAndGroupOnlyWhateverTheUmask) {
    // This umask would cut a file created with mode 0640 down to 0600, so the expected mode shows
    // that the umask does not decide it. The umask belongs to the whole process and is put back
    // before the first assertion, which could otherwise leave the test early with it still set.
    const mode_t previous = ::umask(077);
    int rc = NIMBLogSet1(2, 1, 0x11B01010, "", "", "", "");
    ::umask(previous);
    ASSERT_EQ(rc, 0);
    struct stat info {};
    ASSERT_EQ(::stat(root.File(kLog).c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(EventLogTest, ALogThatOthersCouldReadIsMadeOwnerAndGroupOnlyByTheNextEvent) {
    // 0600 is stricter than the target and must still end as 0640: the mode is set, not just
    // narrowed.
    for (mode_t before : {0644, 0666, 0600}) {
        // The trace prints the mode in decimal, so 0644 shows as 420.
        SCOPED_TRACE(before);
        root.Write(kLog, "{\"id\":\"earlier\"}\n");
        ASSERT_EQ(::chmod(root.File(kLog).c_str(), before), 0);
        ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01010, "", "", "", ""), 0);
        struct stat info {};
        ASSERT_EQ(::stat(root.File(kLog).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(Lines(Log()).size(), 2u);
    }
}

// The log keeps to 16 MiB: a log the next event would take past it becomes
// events.jsonl.1 byte for byte, and the event begins a new log.
TEST_F(EventLogTest, ALogIsRotatedWhenTheNextEventWouldTakeItPast16MiB) {
    const size_t limit = size_t{16} * 1024 * 1024;
    struct Case {
        const char* name;
        size_t before;
        bool rotated;
    };
    // An event with empty texts is far shorter than 4,096 bytes and fits in the first case. At
    // exactly 16 MiB, or 16,777,216 bytes, no event fits.
    const Case cases[] = {
        {"room for the event", limit - 4096, false},
        {"exactly 16 MiB", limit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot own;
        test_support::ScopedRootEnv ownEnv(own.Path());
        std::string before;
        before.reserve(c.before);
        // The text around the x's takes 10 bytes: 7 before them and 3 after, the newline included.
        const std::string line = "{\"id\":\"" + std::string(1000 - 10, 'x') + "\"}\n";  // 1,000 bytes
        while (before.size() + line.size() <= c.before) before += line;
        // Fills up to the exact size and still ends in a newline, so the last line is not a torn
        // one. For 16,777,216 bytes, 16,777 full lines leave 216, filled by 215 y's and the
        // newline. At least one byte must be left over, or the unsigned subtraction wraps; a size
        // that is a multiple of 1,000 would not do.
        before += std::string(c.before - before.size() - 1, 'y') + "\n";
        ASSERT_EQ(before.size(), c.before);
        own.Write(kLog, before);
        ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01010, "", "", "", ""), 0);
        const std::string log = own.Read(kLog);
        if (c.rotated) {
            // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 16 MiB.
            EXPECT_TRUE(own.ReadIfPresent(std::string(kLog) + ".1") == before);
            ASSERT_EQ(Lines(log).size(), 1u);
            EXPECT_EQ(ParseJson(log)["id"].asString(), "0x11B01010");
        } else {
            EXPECT_FALSE(own.Exists(std::string(kLog) + ".1"));
            EXPECT_EQ(log.substr(0, before.size()), before);
            EXPECT_EQ(Lines(log.substr(before.size())).size(), 1u);
        }
    }
}

TEST_F(EventLogTest, AnEventCutShortByTheDiskReturnsNonZeroAndLeavesNoHalfLine) {
    const std::string earlier = "{\"id\":\"earlier\"}\n";
    root.Write(kLog, earlier);
    const std::string longText(4096, 'x');
    // The signal setting and the file size limit hold for a whole process, and a lowered hard
    // limit cannot be raised again without privilege, so both are confined to a child. With
    // SIGXFSZ ignored, a write past the limit fails with an error instead of killing the process.
    int status = settings_test::RunInChild([&earlier, &longText] {
        // Room for a few more bytes only: the line breaks off in the middle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The earlier line is 17 bytes long, so the file may grow to 57, while the event needs
        // more than 4,096.
        rlim_t size = static_cast<rlim_t>(earlier.size() + 40);
        rlimit limit{size, size};
        // A code of its own, so that a setup that failed is not taken for either result of the
        // call.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        return NIMBLogSet1(2, 1, 0x11B01010, longText.c_str(), "", "", "") != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "the write must report failure";
    // Bytes of the new line that did reach the file must be gone again, leaving the 17 that were
    // there.
    EXPECT_EQ(Log(), earlier);
}

TEST_F(EventLogTest, ProcessesLoggingAtOnceEachWriteWholeLines) {
    const int processes = 8;
    const int eventsEach = 50;
    // Long texts make a torn or interleaved line likely if writes were split.
    const std::string padding(3000, 'p');
    std::vector<std::function<int()>> loggers;
    for (int p = 0; p < processes; ++p) {
        // p is copied because the loop goes on changing it before the children run; padding
        // outlives them and can be held by reference.
        loggers.push_back([p, &padding] {
            for (int e = 0; e < eventsEach; ++e) {
                // The strings made by std::to_string live until the whole call has returned, so
                // their pointers stay valid throughout it.
                if (NIMBLogSet1(2, 1, 0x11B01010, std::to_string(p).c_str(), std::to_string(e).c_str(),
                                padding.c_str(), "") != 0) {
                    return 1;
                }
            }
            return 0;
        });
    }
    for (int status : settings_test::RunInChildrenAtOnce(loggers)) EXPECT_EQ(status, 0);

    std::vector<std::string> lines = Lines(Log());
    // 8 processes with 50 events each make 400 lines. At a little over 3,000 bytes a line that is
    // some 1.2 MB, far below the size at which a rotation would move lines out of this file.
    ASSERT_EQ(lines.size(), static_cast<size_t>(processes * eventsEach));
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& line : lines) {
        Json::Value args = ParseJson(line)["args"];
        ASSERT_EQ(args[2].asString(), padding);
        seen.insert({args[0].asString(), args[1].asString()});
    }
    // The set drops repeated pairs, so 400 lines with 400 different pairs mean that no event was
    // lost and none was written twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(processes * eventsEach));
}

}  // namespace
