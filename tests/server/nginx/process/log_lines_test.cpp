// nginx's output cut into lines, and the last lines kept for the message of
// a failure, counted so that the lines after a mark can be asked for.
#include "server/nginx/process/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace httpd {
namespace {

std::vector<std::string> Split(const std::vector<std::string>& pieces, size_t maxLength) {
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](const std::string& line) { lines.push_back(line); }, maxLength);
    for (const std::string& piece : pieces) splitter.Feed(piece.data(), piece.size());
    splitter.Finish();
    return lines;
}

TEST(LineSplitter, CutsAtNewlinesAcrossReadsAndCapsALongLine) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        size_t maxLength;
        std::vector<std::string> lines;
    } cases[] = {
        {"whole lines", {"one\ntwo\n"}, 80, {"one", "two"}},
        {"a line across reads", {"[emerg] bi", "nd() failed\nnext\n"}, 80, {"[emerg] bind() failed", "next"}},
        {"an empty line stays", {"a\n\nb\n"}, 80, {"a", "", "b"}},
        {"an unended last line", {"done\nexit"}, 80, {"done", "exit"}},
        {"a line past the cap", {"abcdefgh\n"}, 3, {"abc", "def", "gh"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.pieces, c.maxLength), c.lines) << c.name;
}

TEST(RecentLines, KeepsTheLastLinesAndThoseAfterAMark) {
    RecentLines recent(3);
    EXPECT_EQ(recent.All(), "");
    recent.Add("start");
    const std::uint64_t mark = recent.Mark();
    EXPECT_EQ(mark, 1u);
    recent.Add("[emerg] one");
    recent.Add("[emerg] two");
    EXPECT_EQ(recent.Since(mark), "[emerg] one\n[emerg] two\n");
    recent.Add("three");
    recent.Add("four");
    EXPECT_EQ(recent.All(), "[emerg] two\nthree\nfour\n");
    // Lines after the mark that were no longer kept are left out, not made up.
    EXPECT_EQ(recent.Since(mark), "[emerg] two\nthree\nfour\n");
    EXPECT_EQ(recent.Since(recent.Mark()), "");
}

}  // namespace
}  // namespace httpd
