// One contract for the splitter and the rule content's member names, built
// twice: against the host library and against the recording fake, so the fake
// the unit tests rely on cannot drift from what the host does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/csp_rule.h"
#include "hostapi/web_utils.h"

namespace {

using List = std::vector<std::string>;

TEST(StringExplodeContract, GivesEveryPieceBetweenSeparatorsKeepingEmptyOnes) {
    struct Case {
        std::string text;
        std::string separator;
        List pieces;
    };
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a", ",", {"a"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {",", ",", {"", ""}},
        {"", ",", {""}},
        {" a , b ", ",", {" a ", " b "}},
        {"a::b::c", "::", {"a", "b", "c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"abc", "x", {"abc"}},
        {"abc", "", {"abc"}},
        {"", "", {""}},
        {std::string("a\0b,c", 5), ",", {std::string("a\0b", 3), "c"}},
        {"\xff,\n", ",", {"\xff", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" separator \"" + c.separator + "\"");
        EXPECT_EQ(c.pieces, WebUtils::StringExplode(c.text, c.separator));
    }
}

TEST(StringExplodeContract, NamesTheRuleMembersRuleAndFrameAncestors) {
    EXPECT_EQ("rule", NIMB::TAV::RULE);
    EXPECT_EQ("frame-ancestors", NIMB::TAV::FRAME_ANCESTORS);
}

}  // namespace
