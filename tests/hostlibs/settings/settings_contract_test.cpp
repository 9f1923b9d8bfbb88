// What every settings store and event log must do, whichever one is linked:
// this source is built once with the file-backed host libraries and once with
// the in-memory fakes, so the fakes the unit tests rely on cannot drift from
// the real store.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/event_log.h"
#include "hostapi/settings.h"
#include "hostapi/timeout.h"
#include "tests/hostlibs/settings/settings_contract_backend.h"

namespace {

using settings_contract::Backend;
using settings_contract::Event;

// Every check goes through the host calls alone, so nothing here depends on how the linked store
// keeps its data. A test usually writes a value and then makes a new NimbConf to read it, which
// checks what was stored and not what the writer remembers. The backend steps in only where the
// host calls offer no way: to make later writes or event records fail, and to list the events
// recorded.
class SettingsContractTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this initializer gives each body
    // its own empty store, in place before the first host call and gone after the last.
    std::unique_ptr<Backend> backend = Backend::Make();
};

TEST_F(SettingsContractTest, KeysThatAreNotStoredGiveTheDefaults) {
    NimbConf conf;
    EXPECT_STREQ(conf.Info("frame_options_built_in_allow_url", "fallback"), "fallback");
    // A null default comes back as an empty text, so the result can go straight to C string
    // functions.
    EXPECT_STREQ(conf.Info("frame_options_built_in_allow_url", nullptr), "");
    EXPECT_EQ(conf.InfoInt("tavtimeout", 15), 15);
    // The two defaults differ, which shows that a key not stored gives the third argument itself
    // and not the result of comparing an empty text.
    EXPECT_TRUE(conf.InfoCheckValue("restart_clean_session", "yes", true));
    EXPECT_FALSE(conf.InfoCheckValue("skip_checksrcip", "yes", false));
}

TEST_F(SettingsContractTest, AWrittenValueReadsBackWithAFreshReader) {
    // The sixth text would, if put between quotes unescaped, end its own value and start a second
    // line that sets "other"; the last check in the loop looks for that key.
    const std::string values[] = {"yes",
                                  "",
                                  "https://a.example.com,https://b.example.com",
                                  "quote \" and backslash \\",
                                  "two\nlines\r\n",
                                  "x\"\nother=\"evil",
                                  "caf\xC3\xA9 \xFF"};
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        ASSERT_EQ(PLIXINFOSetKeyValue("frame_options_built_in_allow_url", value.c_str()), 0);
        NimbConf conf;
        EXPECT_EQ(std::string(conf.Info("frame_options_built_in_allow_url", "absent")), value);
        EXPECT_STREQ(conf.Info("other", "absent"), "absent");
    }
}

TEST_F(SettingsContractTest, AWriteChangesOnlyItsOwnKey) {
    ASSERT_EQ(PLIXINFOSetKeyValue("skip_checksrcip", "yes"), 0);
    ASSERT_EQ(PLIXINFOSetKeyValue("enable_nimb_token", "yes"), 0);
    // This write replaces a line while another key is stored after it, the case where a careless
    // rewrite would lose the neighbour.
    ASSERT_EQ(PLIXINFOSetKeyValue("skip_checksrcip", "no"), 0);
    NimbConf conf;
    // With true as the default, false can only come from the stored "no".
    EXPECT_FALSE(conf.InfoCheckValue("skip_checksrcip", "yes", true));
    EXPECT_TRUE(conf.InfoCheckValue("enable_nimb_token", "yes", false));
}

TEST_F(SettingsContractTest, AReaderMadeBeforeAWriteSeesItWhenFirstReadAfter) {
    // The reader exists before the write but has looked nothing up yet. What a reader sees once it
    // has already read is left open here.
    NimbConf conf;
    ASSERT_EQ(PLIXINFOSetKeyValue("notify_ip_change", "yes"), 0);
    EXPECT_TRUE(conf.InfoCheckValue("notify_ip_change", "yes", false));
}

TEST_F(SettingsContractTest, InfoCheckValueIsTrueOnlyForTheExactText) {
    struct Case {
        const char* stored;
        bool expected;
    };
    const Case cases[] = {{"yes", true}, {"no", false}, {"Yes", false}, {"yes ", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(PLIXINFOSetKeyValue("csp_header_option", c.stored), 0);
        NimbConf conf;
        // The default is the opposite of the expected answer, so a stored text treated as missing
        // fails the case: for "" the default is true and only a real comparison gives false.
        EXPECT_EQ(conf.InfoCheckValue("csp_header_option", "yes", !c.expected), c.expected);
    }
}

TEST_F(SettingsContractTest, InfoIntGivesTheDefaultForTextsThatAreNotWholeNumbers) {
    struct Case {
        const char* stored;
        int expected;  // with the default 15
    };
    // Numbers outside the range of int give the default and are not clamped: 2147483647 is read as
    // it is, one more gives 15. Blanks, a plus sign or trailing text are refused too, not skipped.
    const Case cases[] = {
        {"30", 30},
        {"0", 0},
        {"-1", -1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 15},
        {"", 15},
        {" 5", 15},
        {"5x", 15},
        {"+5", 15},
        {"-", 15},
        {"5 ", 15},
        {"-2147483649", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(PLIXINFOSetKeyValue("tavtimeout", c.stored), 0);
        NimbConf conf;
        EXPECT_EQ(conf.InfoInt("tavtimeout", 15), c.expected);
    }
}

TEST_F(SettingsContractTest, InfoTextsStayValidWhileTheReaderLives) {
    ASSERT_EQ(PLIXINFOSetKeyValue("frame_options_built_in_allow_url", "https://kept.example.com"), 0);
    NimbConf conf;
    const char* text = conf.Info("frame_options_built_in_allow_url", "");
    // A hundred more lookups, half of them for a key that is not stored, would overwrite the text
    // if Info handed out one shared buffer.
    for (int i = 0; i < 50; ++i) {
        conf.Info("frame_options_built_in_allow_url", "");
        conf.InfoCheckValue("skip_checksrcip", "yes", false);
    }
    EXPECT_STREQ(text, "https://kept.example.com");
}

TEST_F(SettingsContractTest, AWriteWithoutKeyOrValueIsRefusedAndStoresNothing) {
    EXPECT_NE(PLIXINFOSetKeyValue(nullptr, "yes"), 0);
    EXPECT_NE(PLIXINFOSetKeyValue("skip_checksrcip", nullptr), 0);
    NimbConf conf;
    // The default coming back shows that the refused write did not leave even an empty value
    // behind.
    EXPECT_STREQ(conf.Info("skip_checksrcip", "absent"), "absent");
}

TEST_F(SettingsContractTest, TheTimeoutServiceStoresOnlyTimeoutsWithinItsRange) {
    struct Case {
        int timeout;
        bool accepted;
    };
    // The accepted range is 1 to 65535: both ends are tried, and 0 and 65536 just outside them.
    const Case cases[] = {{1, true},   {65535, true},  {300, true},      {0, false},
                          {-1, false}, {65536, false}, {INT_MIN, false}, {INT_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Each case starts from 20, which is neither a tried value nor the default 15, so a
        // refused time-out is seen to leave the old one in place.
        ASSERT_EQ(PLIXConfSetTAVTimeout(20), 0);
        int rc = PLIXConfSetTAVTimeout(c.timeout);
        NimbConf conf;
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(conf.InfoInt("tavtimeout", 15), c.timeout);
            // The stored text must be the plain decimal form, not merely something that reads as
            // the same number.
            EXPECT_EQ(std::string(conf.Info("tavtimeout", "")), std::to_string(c.timeout));
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(conf.InfoInt("tavtimeout", 15), 20);
        }
    }
}

TEST_F(SettingsContractTest, FailingWritesReturnNonZeroAndChangeNothing) {
    ASSERT_EQ(PLIXINFOSetKeyValue("skip_checksrcip", "yes"), 0);
    ASSERT_EQ(PLIXConfSetTAVTimeout(30), 0);
    // The values to be kept have to be stored before this call, since every later write fails. The
    // writes after it cover both replacing a key and adding a new one.
    backend->MakeWritesFail();
    EXPECT_NE(PLIXINFOSetKeyValue("skip_checksrcip", "no"), 0);
    EXPECT_NE(PLIXINFOSetKeyValue("enable_nimb_token", "yes"), 0);
    EXPECT_NE(PLIXConfSetTAVTimeout(60), 0);
    NimbConf conf;
    EXPECT_TRUE(conf.InfoCheckValue("skip_checksrcip", "yes", false));
    EXPECT_STREQ(conf.Info("enable_nimb_token", "absent"), "absent");
    EXPECT_EQ(conf.InfoInt("tavtimeout", 15), 30);
}

TEST_F(SettingsContractTest, EventsAreRecordedInOrderWithAllTheirFields) {
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01010, "15", "30", "", ""), 0);
    // Null arguments are recorded as empty texts, so an event has four arguments in any case. The
    // last one holds quotes and a line break, which would break up a log that keeps one event to a
    // line without escaping.
    ASSERT_EQ(NIMBLogSet1(2, 1, 0x11B01012, nullptr, "", nullptr, "\"odd\"\ntext"), 0);
    std::vector<Event> events = backend->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[0].level, 1);
    EXPECT_EQ(events[0].id, 0x11B01010u);
    EXPECT_EQ(events[0].args, (std::vector<std::string>{"15", "30", "", ""}));
    EXPECT_EQ(events[1].id, 0x11B01012u);
    EXPECT_EQ(events[1].args, (std::vector<std::string>{"", "", "", "\"odd\"\ntext"}));
}

TEST_F(SettingsContractTest, AFailingEventLogReturnsNonZeroAndRecordsNothing) {
    backend->MakeEventLogFail();
    EXPECT_NE(NIMBLogSet1(2, 1, 0x11B01013, "", "", "", ""), 0);
    // Listing the events must still work when none could be recorded, and give an empty list.
    EXPECT_TRUE(backend->Events().empty());
}

}  // namespace
