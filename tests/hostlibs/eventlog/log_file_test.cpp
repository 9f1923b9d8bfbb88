// The event log's file with a small rotation size on a temporary root: it is
// rotated only when the next line would take it past the size, four old
// files are kept and the oldest dropped, a rotation cut short by a kill is
// finished by the next one without losing a file, and processes appending at
// once across many rotations, or killed at any moment, record every line
// once, in order.
#include "hostlibs/eventlog/log_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/child_process.h"
#include "tests/testing/temp_root.h"

namespace {

using event_log::LogFile;
using event_log::Rotation;

const char kLog[] = "var/log/events.jsonl";

using Files = std::map<std::string, std::string>;

// A whole line of exactly size bytes, newline included: mark, then dots.
std::string LineOf(char mark, size_t size) {
    return std::string(1, mark) + std::string(size - 2, '.') + "\n";
}

// The name of the log ("") or of its old file .1 to .5 ("1" to "5").
std::string FileName(const std::string& suffix) {
    return suffix.empty() ? kLog : std::string(kLog) + "." + suffix;
}

// The log and its old files by suffix; a missing file is left out.
Files FilesIn(const test_support::TempRoot& root) {
    Files files;
    for (const std::string suffix : {"", "1", "2", "3", "4", "5"}) {
        if (std::optional<std::string> text = root.ReadIfPresent(FileName(suffix))) files[suffix] = *text;
    }
    return files;
}

// Line i of writer round, 100 bytes with its newline.
std::string NumberedLine(int round, int i) {
    std::string line = std::to_string(round) + " " + std::to_string(i) + " ";
    return line + std::string(99 - line.size(), 'x') + "\n";
}

void WriteFiles(const test_support::TempRoot& root, const Files& files) {
    for (const auto& file : files) root.Write(FileName(file.first), file.second);
}

LogFile LogIn(const test_support::TempRoot& root, off_t maxBytes, int keptFiles = 4) {
    return LogFile(tav_support::RootedPath{root.Path(), kLog}, Rotation{maxBytes, keptFiles});
}

TEST(LogFile, RotatesOnlyWhenTheNextLineWouldTakeTheLogPastItsSize) {
    struct Case {
        const char* name;
        size_t before;  // bytes of whole lines in the log; 0: no log
        size_t line;
        bool rotated;
    };
    const Case cases[] = {
        {"no log yet, a line longer than the size", 0, 150, false},
        {"a line that fills the log exactly", 50, 50, false},
        {"one byte past the size", 51, 50, true},
        {"a full log and a two-byte line", 100, 2, true},
        {"a log already past the size", 500, 10, true},
        {"a log past the size and a line longer than the size", 500, 150, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot root;
        const std::string before = c.before == 0 ? "" : LineOf('o', c.before);
        if (c.before != 0) root.Write(kLog, before);
        const std::string line = LineOf('n', c.line);
        ASSERT_TRUE(LogIn(root, 100).Append(line));
        const Files expected = c.rotated ? Files{{"", line}, {"1", before}} : Files{{"", before + line}};
        EXPECT_EQ(FilesIn(root), expected);
    }
}

TEST(LogFile, KeepsFourOldFilesAndDropsTheOldest) {
    test_support::TempRoot root;
    // 60-byte lines in a 100-byte log: every line after the first rotates.
    std::vector<std::string> lines;
    for (char mark = '1'; mark <= '7'; ++mark) {
        lines.push_back(LineOf(mark, 60));
        ASSERT_TRUE(LogIn(root, 100).Append(lines.back()));
    }
    const Files expected = {
        {"", lines[6]}, {"1", lines[5]}, {"2", lines[4]}, {"3", lines[3]}, {"4", lines[2]},
    };
    EXPECT_EQ(FilesIn(root), expected);
}

// A rotation renames .3 to .4, .2 to .3, .1 to .2 and the log to .1, in that
// order; a writer killed after any of them leaves the files below. The next
// append finishes the rotation: no file is lost, none is dropped twice.
TEST(LogFile, ARotationCutShortByAKillIsFinishedByTheNextAppend) {
    const std::string L = LineOf('L', 90), A = LineOf('A', 90), B = LineOf('B', 90), C = LineOf('C', 90),
                      D = LineOf('D', 90);
    const std::string next = LineOf('n', 20);
    struct Case {
        const char* name;
        Files before;
        Files after;
    };
    const Files full = {{"", next}, {"1", L}, {"2", A}, {"3", B}, {"4", C}};
    const Case cases[] = {
        {"not begun", {{"", L}, {"1", A}, {"2", B}, {"3", C}, {"4", D}}, full},
        {"killed after .3 to .4", {{"", L}, {"1", A}, {"2", B}, {"4", C}}, full},
        {"killed after .2 to .3", {{"", L}, {"1", A}, {"3", B}, {"4", C}}, full},
        {"killed after .1 to .2", {{"", L}, {"2", A}, {"3", B}, {"4", C}}, full},
        {"killed after the log to .1", {{"1", L}, {"2", A}, {"3", B}, {"4", C}}, full},
        {"a young log, killed after .1 to .2", {{"", L}, {"2", A}}, {{"", next}, {"1", L}, {"2", A}}},
        {"a young log, killed after the log to .1", {{"1", L}}, {{"", next}, {"1", L}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempRoot root;
        WriteFiles(root, c.before);
        ASSERT_TRUE(LogIn(root, 100).Append(next));
        EXPECT_EQ(FilesIn(root), c.after);
    }
}

TEST(LogFile, ProcessesAppendingAtOnceAcrossRotationsRecordEveryLineOnceInOrder) {
    test_support::TempRoot root;
    const int processes = 6;
    const int linesEach = 100;
    // 120-byte lines, 72,000 bytes in all, in 20,000-byte files: a few
    // rotations, and room for every line in the log and its four old files.
    const off_t maxBytes = 20000;
    std::vector<std::function<int()>> writers;
    for (int p = 0; p < processes; ++p) {
        writers.push_back([&root, p, maxBytes] {
            for (int i = 0; i < linesEach; ++i) {
                std::string line = std::to_string(p) + " " + std::to_string(i) + " ";
                line += std::string(119 - line.size(), 'x') + "\n";
                if (!LogIn(root, maxBytes).Append(line)) return 1;
            }
            return 0;
        });
    }
    for (int status : settings_test::RunInChildrenAtOnce(writers)) EXPECT_EQ(status, 0);

    const Files files = FilesIn(root);
    ASSERT_TRUE(files.count("1")) << "the test needs at least one rotation";
    EXPECT_FALSE(files.count("5"));
    std::vector<int> nextOf(processes, 0);
    // Oldest first: .4, .3, .2, .1, then the log.
    for (const std::string suffix : {"4", "3", "2", "1", ""}) {
        if (!files.count(suffix)) continue;
        const std::string& text = files.at(suffix);
        EXPECT_LE(text.size(), static_cast<size_t>(maxBytes)) << suffix;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            ASSERT_EQ(line.size(), 119u) << line;
            int p = -1;
            int i = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d %d ", &p, &i), 2) << line;
            ASSERT_TRUE(p >= 0 && p < processes) << line;
            EXPECT_EQ(i, nextOf[static_cast<size_t>(p)]) << "process " << p << " in ." << suffix;
            nextOf[static_cast<size_t>(p)] = i + 1;
        }
    }
    for (int p = 0; p < processes; ++p) EXPECT_EQ(nextOf[static_cast<size_t>(p)], linesEach) << p;
}

// Writers killed at random moments, in mid-line and in mid-rotation among
// them: once the next append has run, the old files are numbered without a
// gap, every line is whole, and each writer's lines are all there, in
// order, at least up to the last one it was told was recorded.
TEST(LogFile, WritersKilledAtAnyMomentLoseNoRecordedLineAndLeaveNoGap) {
    test_support::TempRoot root;
    const int rounds = 12;
    const int linesEach = 150;
    // 100-byte lines, ten to a file; room for every line, so none is dropped.
    const off_t maxBytes = 1000;
    const int keptFiles = 200;
    std::mt19937 random(5);
    std::vector<int> lastReported(rounds, -1);
    for (int round = 0; round < rounds; ++round) {
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(reports[0]);
            for (int i = 0; i < linesEach; ++i) {
                if (!LogIn(root, maxBytes, keptFiles).Append(NumberedLine(round, i))) ::_exit(1);
                if (::write(reports[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(reports[1]);
        ::usleep(static_cast<useconds_t>(random() % 20000));
        ::kill(pid, SIGKILL);
        const int status = settings_test::WaitForChild(pid);
        EXPECT_TRUE(status == -1 || status == 0) << "round " << round << " ended with " << status;
        for (int i = 0; ::read(reports[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i);)
            lastReported[round] = i;
        ::close(reports[0]);
    }
    ASSERT_TRUE(LogIn(root, maxBytes, keptFiles).Append(NumberedLine(rounds, 0)));

    // The old files, oldest first: .1 to .N with no number missing, and
    // nothing else beside the log.
    std::vector<std::string> texts;
    std::set<std::string> expectedNames = {"events.jsonl"};
    for (int generation = 1;; ++generation) {
        std::optional<std::string> text = root.ReadIfPresent(FileName(std::to_string(generation)));
        if (!text) break;
        texts.insert(texts.begin(), *text);
        expectedNames.insert("events.jsonl." + std::to_string(generation));
    }
    const std::vector<std::string> entries = root.Entries("var/log");
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expectedNames);
    texts.push_back(root.Read(kLog));
    std::vector<int> next(rounds + 1, 0);
    for (const std::string& text : texts) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            int round = -1;
            int i = -1;
            ASSERT_EQ(line.size(), 99u) << line;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d %d ", &round, &i), 2) << line;
            ASSERT_TRUE(round >= 0 && round <= rounds) << line;
            EXPECT_EQ(i, next[static_cast<size_t>(round)]) << "round " << round;
            next[static_cast<size_t>(round)] = i + 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        EXPECT_GT(next[static_cast<size_t>(round)], lastReported[static_cast<size_t>(round)]) << round;
    }
    EXPECT_EQ(next[rounds], 1);
}

}  // namespace
