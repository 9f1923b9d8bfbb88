// EmbedFrame against the recording fakes: the order in which switching frame
// blocking on and off reaches the rule store and the settings, how a new
// whitelist is put in canonical form and compared with the stored one, and
// how refused entries, failed saves and writes, and exceptions end a request.
#include "module/embed/embed_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/fakes/fake_csp_rule.h"
#include "tests/fakes/fake_host_fixture.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_webapi.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace fakes {
// Readable failure messages for recorded calls.
void PrintTo(const Call& call, std::ostream* out) {
    *out << call.name << "(";
    // The ternary adds a separator before each argument but the first, so arguments a and b print
    // as name("a", "b"). The quotes keep an empty argument visible as "", but quotes inside an
    // argument are printed unescaped.
    for (size_t i = 0; i < call.args.size(); ++i) *out << (i ? ", " : "") << '"' << call.args[i] << '"';
    *out << ")";
}
}  // namespace fakes

namespace {

using fakes::Call;
using NIMB::Core::Security::TAV::EmbedFrame;
using List = std::vector<std::string>;
using Calls = std::vector<Call>;
using test_support::ArrayOf;
using test_support::ParseJsonOrFail;

// The stored value is text rather than a boolean: set writes "yes" or "no", and the get cases show
// that "YES" and "yes " both read as off.
const char kBlockKey[] = "check_frame_options";
// The whole list lives under this one key as a single text with commas between entries, which is
// why an entry may not contain a comma itself.
const char kWhitelistKey[] = "frame_options_built_in_allow_url";
const char kRule[] = "IframeWhitelist";
// These two lines differ only in their number. The first belongs to a failed save while blocking
// is switched on, the second to a failed save of a new whitelist. Tests compare the full text,
// number included.
const char kLine115[] = "embed_frame:115 Failed to save csp iframe whitelist";
const char kLine163[] = "embed_frame:163 Failed to save csp iframe whitelist";

// The rule content as the store receives it.
Json::Value RuleOf(const List& sources) {
    // Indexing a jsoncpp object by a missing key inserts it, so the next line creates the "rule"
    // object and its member in one step.
    Json::Value content(Json::objectValue);
    content["rule"]["frame-ancestors"] = ArrayOf(sources);
    return content;
}

// The compact text the fake records for a Save of RuleOf(sources).
std::string SavedText(const List& sources) {
    // The text is put together by hand, without escaping, so it matches only for sources free of
    // quotes, backslashes and control characters. For {"a", "b"} it gives
    // {"rule":{"frame-ancestors":["a","b"]}}; for an empty list the loop adds nothing and the
    // brackets stay empty.
    std::string text = "{\"rule\":{\"frame-ancestors\":[";
    for (size_t i = 0; i < sources.size(); ++i) text += (i ? ",\"" : "\"") + sources[i] + "\"";
    return text + "]}}";
}

// Leaves "enable_block" out, so a request built from this skips the blocking step and exercises
// the whitelist step alone.
Json::Value WhitelistParams(const List& items) {
    Json::Value params(Json::objectValue);
    params["whitelist"] = ArrayOf(items);
    return params;
}

// Request reads as the module must make them.
const Call kReadBlock{"APIRequest::GetAndCheckBool", {"enable_block", "1", "no validator"}};
// Unlike the read of "enable_block", this one must hand over a validator; dropping it in the
// module would change the recorded last argument and fail each test that compares the full
// sequence.
const Call kReadWhitelist{"APIRequest::GetAndCheckArray", {"whitelist", "1", "validator"}};
// Seen once at the start of a request, and a second time while blocking is switched on, where the
// stored whitelist is read through a reader of its own.
const Call kNewReader{"NimbConf::NimbConf", {}};
const Call kReadStoredBlock{"NimbConf::InfoCheckValue", {kBlockKey, "yes", "false"}};
const Call kReadStoredWhitelist{"NimbConf::Info", {kWhitelistKey, ""}};
const Call kNewRule{"CspRule::CspRule", {kRule, "false"}};
// The destructor is recorded like any other call, so a sequence shows how long the rule object
// lives. In the expected sequences it comes after the settings write, not straight after the save.
const Call kDropRule{"CspRule::~CspRule", {}};
const Call kDeleteRule{"CspRule::Delete", {}};
Call Valid(const std::string& source) { return {"CspRule::IsValidUrl", {"frame-ancestors", source}}; }
// Compares the complete rule text, so the order of the sources counts as much as which ones are
// present.
Call Save(const List& sources) { return {"CspRule::Save", {SavedText(sources)}}; }
Call Write(const std::string& key, const std::string& value) { return {"PLIXINFOSetKeyValue", {key, value}}; }
Call Restart(bool flag) { return {"APIResponse::SetHttpdRestart", {flag ? "true" : "false"}}; }
const Call kSuccess{"APIResponse::SetSuccess", {}};
Call Error(int code) { return {"APIResponse::SetError", {std::to_string(code)}}; }
Call Log(const std::string& line) { return {"syslog", {"3", line}}; }

// Gives the position of the first call with this name, or calls.size() when there is none. Callers
// must check for that value before they use the result as an index.
size_t IndexOf(const Calls& calls, const std::string& name) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == name) return i;
    }
    return calls.size();
}

// Each test prepares the two stores, runs one request through RunSet or RunGet, and then looks at
// the answers, the stores and the recorded calls. Both stores are shared instances, so a test that
// loops over cases has to reset the host itself at the start of each round.
class EmbedFrameTest : public fakes::FakeHostTest {
protected:
    static fakes::SettingsStore& Settings() { return fakes::SettingsStore::Instance(); }
    static fakes::CspRuleStore& Rules() { return fakes::CspRuleStore::Instance(); }
    // Returns the calls by value, so the result is a snapshot that later requests do not alter.
    static Calls Recorded() { return fakes::Host().Calls(); }

    // The EmbedFrame object holds pointers to both arguments and is gone when this returns, so
    // anything its destruction records is already in the list the caller inspects.
    static void RunSet(fakes::FakeRequest& request, fakes::FakeResponse& response) {
        EmbedFrame embed(&request, &response);
        embed.Set();
    }
    static void RunSet(const Json::Value& params, fakes::FakeResponse& response) {
        fakes::FakeRequest request(params);
        RunSet(request, response);
    }
    // The request carries no parameters, since get takes its answer from the settings.
    static void RunGet(fakes::FakeResponse& response) {
        fakes::FakeRequest request;
        EmbedFrame embed(&request, &response);
        embed.Get();
    }

    // The stored value of a key, or "(none)".
    static std::string Stored(const std::string& key) {
        // Keeps a missing key apart from a key stored with an empty text, a difference that the
        // tests of an emptied whitelist depend on.
        return Settings().Has(key) ? Settings().Value(key) : "(none)";
    }

    // A successful set gives exactly two answers in this order: the restart flag, stated even when
    // it is false, and then the success with its data. The ASSERT on the size leaves this helper
    // early, which keeps the indexing below within bounds.
    static void ExpectOneSuccess(const fakes::FakeResponse& response, const Json::Value& data, bool restart) {
        ASSERT_EQ(2u, response.Answers().size());
        EXPECT_EQ(fakes::Answer::Kind::HttpdRestart, response.Answers()[0].kind);
        EXPECT_EQ(restart, response.Answers()[0].restart);
        EXPECT_EQ(fakes::Answer::Kind::Success, response.Answers()[1].kind);
        EXPECT_EQ(data, response.Answers()[1].value);
    }
    // An error must be the single answer. The detail is compared too; a null value stands for an
    // error without any.
    static void ExpectOneError(const fakes::FakeResponse& response, int code, const Json::Value& detail) {
        ASSERT_EQ(1u, response.Answers().size()) << "an error answer asks for no restart";
        EXPECT_EQ(fakes::Answer::Kind::Error, response.Answers()[0].kind);
        EXPECT_EQ(code, response.Answers()[0].code);
        EXPECT_EQ(detail, response.Answers()[0].value);
    }
};

// ---------------------------------------------------------------- "get"

TEST_F(EmbedFrameTest, GetWithNothingStoredAnswersBlockingOffAndAnEmptyArray) {
    fakes::FakeResponse response;
    RunGet(response);
    ASSERT_EQ(1u, response.Answers().size());
    ASSERT_TRUE(response.IsSuccess());
    EXPECT_EQ(ParseJsonOrFail(R"({"enable_block": false, "whitelist": []})"), response.Value());
    EXPECT_TRUE(response.Value()["whitelist"].isArray());
    // The extra parentheses are needed because the preprocessor would otherwise take the commas
    // between the braces as separators of macro arguments.
    EXPECT_EQ((Calls{kNewReader, kReadStoredBlock, kReadStoredWhitelist, kSuccess}), Recorded());
}

TEST_F(EmbedFrameTest, GetReportsBlockingAndTheStoredTextAsItSplits) {
    struct Case {
        const char* block;  // nullptr: not stored
        std::string text;
        bool enabled;
        List listed;
    };
    // A comma ends a piece, and what follows the last comma counts only if it is not empty. So
    // "a,b," gives a and b, "a,," gives a and an empty entry, and "," gives one empty entry. Get
    // neither sorts, trims nor removes repeats: "b,a,b" comes back as three entries in that order.
    const Case cases[] = {
        {"yes", "https://a.example.com", true, {"https://a.example.com"}},
        {"no", "b,a,b", false, {"b", "a", "b"}},
        {"YES", "a,,b", false, {"a", "", "b"}},
        {"", "a,b,", false, {"a", "b"}},
        {"yes ", ",a", false, {"", "a"}},
        {nullptr, ",", false, {""}},
        {"yes", " a , b ", true, {" a ", " b "}},
        {"yes", "a,,", true, {"a", ""}},
        {"yes", "quote\"back\\slash\nline", true, {"quote\"back\\slash\nline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored text: " + c.text);
        // Clears the stores and the recorded calls of the previous case. Without it the counts
        // below would add up, and a case meant to have no stored block value would find the one
        // put before it.
        fakes::ResetHost();
        if (c.block != nullptr) Settings().Put(kBlockKey, c.block);
        Settings().Put(kWhitelistKey, c.text);
        fakes::FakeResponse response;
        RunGet(response);
        ASSERT_TRUE(response.IsSuccess());
        Json::Value expected(Json::objectValue);
        expected["enable_block"] = c.enabled;
        expected["whitelist"] = ArrayOf(c.listed);
        EXPECT_EQ(expected, response.Value());
        // Get must be free of side effects: no restart is asked for, no setting is written and no
        // rule object is even constructed.
        EXPECT_EQ(0u, response.RestartCalls());
        EXPECT_EQ(0u, fakes::Host().Count("PLIXINFOSetKeyValue"));
        EXPECT_EQ(0u, fakes::Host().Count("CspRule::CspRule"));
    }
}

// ------------------------------------------------- parameters and 3800

TEST_F(EmbedFrameTest, SetWithoutParametersTouchesNeitherSettingsNorRuleStore) {
    Settings().Put(kBlockKey, "yes");
    // This text is not in sorted order, yet it is left alone. An absent whitelist parameter means
    // that no comparison takes place, and the sequence below shows that neither stored value is
    // even read.
    Settings().Put(kWhitelistKey, "b,a");
    fakes::FakeResponse response;
    RunSet(Json::Value(Json::objectValue), response);
    ExpectOneSuccess(response, Json::Value(), false);
    EXPECT_EQ((Calls{kNewReader, kReadBlock, kReadWhitelist, Restart(false), kSuccess}), Recorded());
}

TEST_F(EmbedFrameTest, ARefusedEnableBlockAnswers3800WithoutReadingTheWhitelist) {
    fakes::FakeResponse response;
    // A string is not accepted as a boolean, even the text "yes" that the settings use. The valid
    // whitelist beside it makes sure that the refusal comes from the first parameter.
    RunSet(ParseJsonOrFail(R"({"enable_block": "yes", "whitelist": ["https://a.example.com"]})"), response);
    ExpectOneError(response, 3800, Json::Value());
    EXPECT_EQ((Calls{kNewReader, kReadBlock, Error(3800)}), Recorded());
}

TEST_F(EmbedFrameTest, ARefusedWhitelistAnswers3800AndReadsOrWritesNothing) {
    // The entries cover a comma inside an item, empty items, items that are not strings, an
    // embedded NUL byte, and values that are not arrays. The last one pairs a valid "enable_block"
    // with a bad whitelist.
    const char* const refused[] = {
        R"({"whitelist": ["https://a.example.com", "a,b"]})",
        R"({"whitelist": [","]})",
        R"({"whitelist": [""]})",
        R"({"whitelist": ["https://a.example.com", ""]})",
        R"({"whitelist": [1]})",
        R"({"whitelist": [null]})",
        R"({"whitelist": [true]})",
        R"({"whitelist": [["a"]]})",
        R"({"whitelist": [{"a": "b"}]})",
        R"({"whitelist": ["a\u0000b"]})",
        R"({"whitelist": "https://a.example.com"})",
        R"({"whitelist": {"0": "a"}})",
        R"({"enable_block": true, "whitelist": [","]})",
    };
    for (const char* params : refused) {
        SCOPED_TRACE(params);
        fakes::ResetHost();
        Settings().Put(kWhitelistKey, "old");
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(params), response);
        ExpectOneError(response, 3800, Json::Value());
        // Both parameters are checked before either is acted on. With "enable_block" true and the
        // whitelist [","] the request therefore ends here with blocking untouched, rather than
        // half applied.
        EXPECT_EQ((Calls{kNewReader, kReadBlock, kReadWhitelist, Error(3800)}), Recorded());
        EXPECT_EQ("old", Stored(kWhitelistKey));
    }
}

TEST_F(EmbedFrameTest, TheWhitelistValidatorTakesNonEmptyTextsWithoutCommas) {
    struct Case {
        const char* json;
        bool accepted;
    };
    // The check concerns the storage format, not whether an entry is a proper source: a blank, a
    // newline or a lone ";" passes. A comma would split one entry in two when read back, and an
    // empty text could be lost on joining. Repeats pass because they are removed later, before the
    // list is stored.
    const Case cases[] = {
        {"[]", true},
        {R"(["https://a.example.com"])", true},
        {R"(["a b", " ", "\n", "\"", "\\", "'none'", ";"])", true},
        {R"(["\u00e9", "\u2028", "a"])", true},
        {R"(["same", "same"])", true},
        {R"([""])", false},
        {R"([","])", false},
        {R"(["a,"])", false},
        {R"([",a"])", false},
        {R"(["ok", "a,b"])", false},
        {R"(["ok", 1])", false},
        {R"([1.5])", false},
        {R"([false])", false},
        {R"([null])", false},
        {R"([[]])", false},
        {R"([{}])", false},
        {R"(["ok", "nul\u0000inside"])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.accepted, EmbedFrame::IsURLList(ParseJsonOrFail(c.json)));
    }
    // The validator sets no length limit that entries of 100000 and 100001 characters would run
    // into.
    std::string large(100000, 'x');
    EXPECT_TRUE(EmbedFrame::IsURLList(ArrayOf({large, large + "y"})));
}

// ---------------------------------------------------- frame blocking

TEST_F(EmbedFrameTest, SwitchingOnSavesTheAcceptedStoredEntriesBeforeWritingYes) {
    Settings().Put(kBlockKey, "no");
    // Splits into four pieces, of which the second and the third, an empty one, are refused by the
    // store. The two others go into the rule in their stored order, b before a, because switching
    // on does not sort.
    Settings().Put(kWhitelistKey, "https://b.example.com,refused,,https://a.example.com");
    Rules().Refuse("refused");
    Rules().Refuse("");
    fakes::FakeResponse response;
    RunSet(ParseJsonOrFail(R"({"enable_block": true})"), response);

    ExpectOneSuccess(response, Json::Value(), true);
    // The rule is saved before "yes" is written, so the setting does not claim blocking while the
    // rule is still unsaved. The settings write also happens before the rule object is released.
    const Calls expected = {
        kNewReader,
        kReadBlock,
        kReadWhitelist,
        kReadStoredBlock,
        kNewRule,
        kNewReader,
        kReadStoredWhitelist,
        {"WebUtils::StringExplode", {"https://b.example.com,refused,,https://a.example.com", ","}},
        Valid("https://b.example.com"),
        Valid("refused"),
        Valid(""),
        Valid("https://a.example.com"),
        Save({"https://b.example.com", "https://a.example.com"}),
        Write(kBlockKey, "yes"),
        kDropRule,
        Restart(true),
        kSuccess,
    };
    EXPECT_EQ(expected, Recorded());
    EXPECT_EQ("yes", Stored(kBlockKey));
    EXPECT_EQ(RuleOf({"https://b.example.com", "https://a.example.com"}), Rules().Content(kRule));
    // The stored text is left as it stands, and a refused entry adds no report.
    EXPECT_EQ("https://b.example.com,refused,,https://a.example.com", Stored(kWhitelistKey));
    // Each rule object constructed during the request must have been destroyed by now; a count
    // above zero would mean a leaked one.
    EXPECT_EQ(0, Rules().Live());
}

TEST_F(EmbedFrameTest, SwitchingOnWithNoStoredTextSavesAnEmptyRuleWithoutSplitting) {
    // A missing key and an empty text must lead to the same calls. In both cases the splitting
    // step is skipped, yet the save still takes place, so a rule with an empty source list exists
    // afterwards rather than no rule at all.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "empty text stored" : "nothing stored");
        fakes::ResetHost();
        if (stored) Settings().Put(kWhitelistKey, "");
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(R"({"enable_block": true})"), response);
        ExpectOneSuccess(response, Json::Value(), true);
        const Calls expected = {kNewReader,
                                kReadBlock,
                                kReadWhitelist,
                                kReadStoredBlock,
                                kNewRule,
                                kNewReader,
                                kReadStoredWhitelist,
                                Save({}),
                                Write(kBlockKey, "yes"),
                                kDropRule,
                                Restart(true),
                                kSuccess};
        EXPECT_EQ(expected, Recorded());
        EXPECT_EQ(RuleOf({}), Rules().Content(kRule));
    }
}

TEST_F(EmbedFrameTest, SwitchingOffDeletesTheRuleBeforeWritingNo) {
    // A null "enable_block" counts as false, so both requests must produce the same calls and the
    // same end state.
    for (const char* params : {R"({"enable_block": false})", R"({"enable_block": null})"}) {
        SCOPED_TRACE(params);
        fakes::ResetHost();
        Settings().Put(kBlockKey, "yes");
        Settings().Put(kWhitelistKey, "https://a.example.com");
        // Puts a rule in place first; otherwise the check that it is gone would pass even if
        // nothing had been deleted.
        Rules().Put(kRule, RuleOf({"https://a.example.com"}));
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(params), response);

        ExpectOneSuccess(response, Json::Value(), true);
        // The rule goes first and the setting follows. The stored whitelist is not read here and
        // keeps its text, so switching on later can build the rule from it again.
        const Calls expected = {kNewReader,    kReadBlock,  kReadWhitelist,         kReadStoredBlock,
                                kNewRule,      kDeleteRule, Write(kBlockKey, "no"), kDropRule,
                                Restart(true), kSuccess};
        EXPECT_EQ(expected, Recorded());
        EXPECT_EQ("no", Stored(kBlockKey));
        EXPECT_FALSE(Rules().Has(kRule));
        EXPECT_EQ("https://a.example.com", Stored(kWhitelistKey));
    }
}

TEST_F(EmbedFrameTest, BlockingAsStoredAlreadyWritesNothingAndMakesNoRuleStore) {
    struct Case {
        const char* stored;  // nullptr: not stored
        const char* params;
    };
    // The wanted state is compared with the stored one as on or off, not as text. Asking for off
    // over "garbage", "Yes" or a missing key is no change, so "garbage" stays as it is instead of
    // being replaced by "no".
    const Case cases[] = {
        {"yes", R"({"enable_block": true})"},    {"no", R"({"enable_block": false})"},
        {nullptr, R"({"enable_block": false})"}, {"garbage", R"({"enable_block": false})"},
        {"no", R"({"enable_block": null})"},     {nullptr, R"({"enable_block": null})"},
        {"Yes", R"({"enable_block": null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " " + c.params);
        fakes::ResetHost();
        if (c.stored != nullptr) Settings().Put(kBlockKey, c.stored);
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(c.params), response);
        ExpectOneSuccess(response, Json::Value(), false);
        // The stored block value is read once and found equal, after which no rule object is made.
        // The restart flag is still reported, as false.
        EXPECT_EQ((Calls{kNewReader, kReadBlock, kReadWhitelist, kReadStoredBlock, Restart(false), kSuccess}),
                  Recorded());
        EXPECT_EQ(c.stored ? c.stored : "(none)", Stored(kBlockKey));
    }
}

TEST_F(EmbedFrameTest, SwitchingOffFollowsOnAlthoughTheDeleteFails) {
    Settings().Put(kBlockKey, "yes");
    Rules().Put(kRule, RuleOf({"https://a.example.com"}));
    // A failed delete is treated differently from a failed save: it does not end the request, "no"
    // is still written, the restart is still asked for, and nothing is logged.
    fakes::Host().FailOn("CspRule::Delete");
    fakes::FakeResponse response;
    RunSet(ParseJsonOrFail(R"({"enable_block": false})"), response);
    ExpectOneSuccess(response, Json::Value(), true);
    EXPECT_EQ("no", Stored(kBlockKey));
    EXPECT_EQ(0u, fakes::Host().Count("syslog"));
}

// -------------------------------------- blocking and whitelist together

TEST_F(EmbedFrameTest, SwitchingOnWithANewWhitelistSavesTheRuleTwiceEndingWithTheNewList) {
    Settings().Put(kBlockKey, "no");
    Settings().Put(kWhitelistKey, "https://old.example.com");
    Rules().Refuse("bad one");
    fakes::FakeResponse response;
    // The new list is given out of order and with one refused entry, to show that the two steps
    // treat their lists differently: the stored list is used as it stands, while the new one is
    // sorted first.
    RunSet(ParseJsonOrFail(R"({"enable_block": true,
                         "whitelist": ["https://z.example.com", "bad one", "https://a.example.com"]})"),
           response);

    // The flag comes from the new list, as the single entry of the old one is accepted. One
    // refused entry is enough to set it, and the request still counts as a success.
    ExpectOneSuccess(response, ParseJsonOrFail(R"({"has_csp_fail": true})"), true);
    // The blocking step runs to its end, including the release of its rule object, before the
    // whitelist step starts. The first save therefore holds the old stored list and the second
    // replaces it. The second step reads the stored text again without a new reader. In byte order
    // "bad one" comes first, since b is below h, so it is offered first.
    const Calls expected = {
        kNewReader,
        kReadBlock,
        kReadWhitelist,
        kReadStoredBlock,
        kNewRule,
        kNewReader,
        kReadStoredWhitelist,
        {"WebUtils::StringExplode", {"https://old.example.com", ","}},
        Valid("https://old.example.com"),
        Save({"https://old.example.com"}),
        Write(kBlockKey, "yes"),
        kDropRule,
        kReadStoredWhitelist,
        kNewRule,
        Valid("bad one"),
        Valid("https://a.example.com"),
        Valid("https://z.example.com"),
        Save({"https://a.example.com", "https://z.example.com"}),
        Write(kWhitelistKey, "bad one,https://a.example.com,https://z.example.com"),
        kDropRule,
        Restart(true),
        kSuccess,
    };
    EXPECT_EQ(expected, Recorded());
    EXPECT_EQ("yes", Stored(kBlockKey));
    EXPECT_EQ(RuleOf({"https://a.example.com", "https://z.example.com"}), Rules().Content(kRule));
}

TEST_F(EmbedFrameTest, SwitchingOffWithANewWhitelistDeletesThenSavesTheRuleAgain) {
    Settings().Put(kBlockKey, "yes");
    Settings().Put(kWhitelistKey, "https://old.example.com");
    Rules().Put(kRule, RuleOf({"https://old.example.com"}));
    fakes::FakeResponse response;
    // The whitelist step does not depend on the blocking state. The rule deleted by the first step
    // is saved again by the second, so at the end the setting is "no" while a rule with the new
    // list exists.
    RunSet(ParseJsonOrFail(R"({"enable_block": false, "whitelist": ["https://new.example.com"]})"), response);

    ExpectOneSuccess(response, Json::Value(), true);
    const Calls expected = {
        kNewReader,
        kReadBlock,
        kReadWhitelist,
        kReadStoredBlock,
        kNewRule,
        kDeleteRule,
        Write(kBlockKey, "no"),
        kDropRule,
        kReadStoredWhitelist,
        kNewRule,
        Valid("https://new.example.com"),
        Save({"https://new.example.com"}),
        Write(kWhitelistKey, "https://new.example.com"),
        kDropRule,
        Restart(true),
        kSuccess,
    };
    EXPECT_EQ(expected, Recorded());
    EXPECT_EQ("no", Stored(kBlockKey));
    EXPECT_EQ(RuleOf({"https://new.example.com"}), Rules().Content(kRule));
}

// ------------------------------------------------------------ whitelist

TEST_F(EmbedFrameTest, ANewWhitelistIsStoredSortedByUnsignedBytesWithoutRepeats) {
    struct Case {
        const char* what;
        List items;
        std::string stored;
    };
    // Bytes compare as unsigned values: "A" (0x41) comes before "a" (0x61), and "~" (0x7e) before
    // 0x7f, 0x80, 0xc3 and 0xff. With a signed comparison the bytes from 0x80 would move to the
    // front. A text that is a prefix of another comes first, and texts are neither trimmed nor
    // changed in case, so " a", "a" and "a " remain three entries.
    const Case cases[] = {
        {"out of order",
         {"https://z.example.com", "https://a.example.com"},
         "https://a.example.com,https://z.example.com"},
        {"upper case before lower case",
         {"b.example.com", "B.example.com", "a.example.com", "A.example.com"},
         "A.example.com,B.example.com,a.example.com,b.example.com"},
        {"a prefix first",
         {"example.com:8443", "example.com", "example.co"},
         "example.co,example.com,example.com:8443"},
        {"repeats once", {"x", "x", "y", "x", "y"}, "x,y"},
        {"texts differing in case both kept", {"Site", "site", "SITE"}, "SITE,Site,site"},
        {"bytes from 0x80 after ASCII",
         {"\xff", "\x80", "\x7f", "~", "\xc3\xa9t\xc3\xa9"},
         "~,\x7f,\x80,\xc3\xa9t\xc3\xa9,\xff"},
        {"blanks kept and sorted as bytes", {"a", " a", "a "}, " a,a,a "},
        {"one entry", {"only"}, "only"},
        {"control bytes and quotes", {"\"q\"", "\n", "\\"}, "\n,\"q\",\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::ResetHost();
        fakes::FakeResponse response;
        RunSet(WhitelistParams(c.items), response);
        ExpectOneSuccess(response, Json::Value(), true);
        EXPECT_EQ(c.stored, Stored(kWhitelistKey));
        // No entry is refused in this test, so the rule must hold the same entries as the stored
        // text, in the same order. Splitting the expected text avoids listing them a second time.
        EXPECT_EQ(RuleOf(EmbedFrame::SplitURLList(c.stored)), Rules().Content(kRule));
        // Each entry is offered to the store once, in canonical order.
        Calls offered = fakes::Host().CallsNamed("CspRule::IsValidUrl");
        Calls expected;
        for (const std::string& entry : EmbedFrame::SplitURLList(c.stored)) expected.push_back(Valid(entry));
        EXPECT_EQ(expected, offered);
    }
}

TEST_F(EmbedFrameTest, ALongWhitelistIsStoredWhole) {
    List items;
    for (int i = 20000; i > 0; --i) items.push_back("https://s" + std::to_string(i) + ".example.com");
    items.push_back(items.front());
    fakes::FakeResponse response;
    RunSet(WhitelistParams(items), response);
    ExpectOneSuccess(response, Json::Value(), true);
    // Leaves out the last item, which is the known repeat, so the expected list needs sorting but
    // no removal of duplicates.
    List canonical(items.begin(), items.end() - 1);
    std::sort(canonical.begin(), canonical.end());
    EXPECT_EQ(EmbedFrame::JoinURLList(canonical), Stored(kWhitelistKey));
    EXPECT_EQ(canonical.size(), Rules().Content(kRule)["rule"]["frame-ancestors"].size());
}

// Past a few thousand items the sort takes another path than on short
// lists: the order there must be the same, bytes from 0x80 and prefixes too.
TEST_F(EmbedFrameTest, ALongWhitelistOfArbitraryBytesIsStoredInTheSameByteOrder) {
    // The fixed seed makes the generator give the same numbers on each run, so a failure can be
    // reproduced with the same standard library.
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> length(1, 4);
    // Starts at 1 because an item containing a NUL byte would be refused by the validator. The
    // type is int since the standard does not allow a character type for this distribution.
    std::uniform_int_distribution<int> byte(1, 255);
    // Few distinct first bytes, so that many items share prefixes.
    const std::string firsts = "a\x7f\x80\xff";
    // Both bounds are inclusive, hence the size minus one: with four possible first bytes the
    // index runs from 0 to 3.
    std::uniform_int_distribution<size_t> first(0, firsts.size() - 1);
    List items;
    while (items.size() < 8000) {
        std::string item(1, firsts[first(random)]);
        // The first byte is already in the item, so a drawn length n adds n - 1 more, and items
        // are one to four bytes long.
        for (int n = length(random); n > 1; --n) {
            char c = static_cast<char>(byte(random));
            // A comma would make the validator refuse the entire request with 3800, so it is
            // swapped for another byte.
            item += c == ',' ? '+' : c;
        }
        items.push_back(item);
        // Adds an exact repeat now and then: at size 7 the item at index 3 is appended again,
        // which makes the size 8. The next line looks at the size after this and adds a one-byte
        // prefix of the latest item, so that repeats and prefixes both occur far apart in the
        // input.
        if (items.size() % 7 == 0) items.push_back(items[items.size() / 2]);
        if (items.size() % 11 == 0) items.push_back(items.back().substr(0, 1));
    }
    fakes::FakeResponse response;
    RunSet(WhitelistParams(items), response);
    ExpectOneSuccess(response, Json::Value(), true);
    // The expected list is worked out independently with the standard library. Sorting has to come
    // first because std::unique removes only neighbouring repeats, and std::string compares its
    // bytes as unsigned values.
    List canonical = items;
    std::sort(canonical.begin(), canonical.end());
    canonical.erase(std::unique(canonical.begin(), canonical.end()), canonical.end());
    EXPECT_EQ(EmbedFrame::JoinURLList(canonical), Stored(kWhitelistKey));
}

TEST_F(EmbedFrameTest, TheStoredCanonicalListSentAgainWritesNothing) {
    struct Case {
        std::string stored;
        List items;
    };
    // The request is sorted and stripped of repeats before it is compared, so b,a and a,b,a both
    // become a,b and equal the stored list. The comparison is between lists of entries, not
    // between texts.
    const Case cases[] = {
        {"https://a.example.com,https://b.example.com", {"https://b.example.com", "https://a.example.com"}},
        {"https://a.example.com,https://b.example.com",
         {"https://a.example.com", "https://b.example.com", "https://a.example.com"}},
        // One "," at the end adds no entry, so the text counts as equal and stays.
        {"https://a.example.com,https://b.example.com,", {"https://b.example.com", "https://a.example.com"}},
        {"x", {"x", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fakes::ResetHost();
        Settings().Put(kWhitelistKey, c.stored);
        fakes::FakeResponse response;
        RunSet(WhitelistParams(c.items), response);
        ExpectOneSuccess(response, Json::Value(), false);
        // A rule object is constructed and released although the lists are equal, but it is not
        // used: no entry is offered to it and nothing is saved. The restart flag stays false.
        const Calls expected = {kNewReader, kReadBlock, kReadWhitelist, kReadStoredWhitelist,
                                kNewRule,   kDropRule,  Restart(false), kSuccess};
        EXPECT_EQ(expected, Recorded());
        EXPECT_EQ(c.stored, Stored(kWhitelistKey));
    }
}

TEST_F(EmbedFrameTest, AStoredTextNotInCanonicalFormIsRewritten) {
    // None of these splits into exactly a then b: two have the wrong order, one has a repeat, and
    // three hold an empty entry at the start, in the middle or at the end. The stored side is
    // compared as it splits, without being sorted first, so each one counts as changed.
    const std::string stored[] = {"b,a", "a,b,a", "a,,b", ",a,b", "a,b,,", "b,a,"};
    for (const std::string& text : stored) {
        SCOPED_TRACE(text);
        fakes::ResetHost();
        Settings().Put(kWhitelistKey, text);
        fakes::FakeResponse response;
        RunSet(WhitelistParams({"b", "a"}), response);
        ExpectOneSuccess(response, Json::Value(), true);
        EXPECT_EQ("a,b", Stored(kWhitelistKey));
        EXPECT_EQ((Calls{Save({"a", "b"})}), fakes::Host().CallsNamed("CspRule::Save"));
    }
}

TEST_F(EmbedFrameTest, AResetOrEmptyWhitelistEmptiesAStoredList) {
    // A null whitelist resets the list and must behave just like an empty array.
    for (const char* params : {R"({"whitelist": null})", R"({"whitelist": []})"}) {
        SCOPED_TRACE(params);
        fakes::ResetHost();
        Settings().Put(kWhitelistKey, "https://a.example.com");
        Rules().Put(kRule, RuleOf({"https://a.example.com"}));
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(params), response);
        ExpectOneSuccess(response, Json::Value(), true);
        // Emptying the list saves a rule without sources instead of deleting it, and writes an
        // empty text instead of removing the key. With no entries there is nothing to offer to the
        // store for checking.
        const Calls expected = {kNewReader,    kReadBlock, kReadWhitelist,           kReadStoredWhitelist,
                                kNewRule,      Save({}),   Write(kWhitelistKey, ""), kDropRule,
                                Restart(true), kSuccess};
        EXPECT_EQ(expected, Recorded());
        EXPECT_EQ("", Stored(kWhitelistKey));
        EXPECT_EQ(RuleOf({}), Rules().Content(kRule));
    }
}

TEST_F(EmbedFrameTest, AResetOrEmptyWhitelistWithNothingStoredChangesNothing) {
    for (const char* params : {R"({"whitelist": null})", R"({"whitelist": []})"}) {
        // A missing key and an empty text both split into an empty list, which equals the
        // requested one, so neither may cause a save, a write or a restart.
        for (bool emptyStored : {false, true}) {
            SCOPED_TRACE(std::string(params) + (emptyStored ? " over an empty text" : " over no text"));
            fakes::ResetHost();
            if (emptyStored) Settings().Put(kWhitelistKey, "");
            fakes::FakeResponse response;
            RunSet(ParseJsonOrFail(params), response);
            ExpectOneSuccess(response, Json::Value(), false);
            EXPECT_EQ(0u, fakes::Host().Count("CspRule::Save"));
            EXPECT_EQ(0u, fakes::Host().Count("PLIXINFOSetKeyValue"));
            EXPECT_FALSE(Rules().Has(kRule));
        }
    }
}

TEST_F(EmbedFrameTest, ARefusedEntryStaysInTheTextButNotInTheRule) {
    Rules().Refuse("https://bad.example.com/path");
    fakes::FakeResponse response;
    // In byte order the refused entry falls between the two others, so it must be dropped from the
    // middle of the rule while the stored text keeps it there.
    RunSet(
        WhitelistParams({"https://z.example.com", "https://bad.example.com/path", "https://a.example.com"}),
        response);
    ExpectOneSuccess(response, ParseJsonOrFail(R"({"has_csp_fail": true})"), true);
    EXPECT_EQ("https://a.example.com,https://bad.example.com/path,https://z.example.com",
              Stored(kWhitelistKey));
    EXPECT_EQ(RuleOf({"https://a.example.com", "https://z.example.com"}), Rules().Content(kRule));

    // Get reads the stored text and not the rule, so the refused entry is shown to the caller
    // again, without a sign that it was refused.
    fakes::FakeResponse get;
    RunGet(get);
    EXPECT_EQ(ArrayOf({"https://a.example.com", "https://bad.example.com/path", "https://z.example.com"}),
              get.Value()["whitelist"]);
}

TEST_F(EmbedFrameTest, EveryEntryRefusedSavesAnEmptyRule) {
    Rules().Refuse("x");
    Rules().Refuse("y");
    fakes::FakeResponse response;
    RunSet(WhitelistParams({"y", "x"}), response);
    // Even with no entry accepted the request succeeds. The rule is saved with an empty list, the
    // text is stored in sorted order, and the flag is the one sign of the refusals.
    ExpectOneSuccess(response, ParseJsonOrFail(R"({"has_csp_fail": true})"), true);
    EXPECT_EQ(RuleOf({}), Rules().Content(kRule));
    EXPECT_EQ("x,y", Stored(kWhitelistKey));
}

TEST_F(EmbedFrameTest, AnUnchangedWhitelistReportsNoCspFailEvenWithRefusedEntries) {
    Rules().Refuse("bad");
    // This is already the canonical form of the request, so the step ends at the comparison.
    // Entries are offered to the store only after a difference is found, which is why the flag
    // says nothing about an unchanged list.
    Settings().Put(kWhitelistKey, "bad,good");
    fakes::FakeResponse response;
    RunSet(WhitelistParams({"good", "bad"}), response);
    ExpectOneSuccess(response, Json::Value(), false);
    EXPECT_EQ(0u, fakes::Host().Count("CspRule::IsValidUrl"));
}

// --------------------------------------------------- failures stop "set"

TEST_F(EmbedFrameTest, AFailedStepEndsTheRequestWith117AndNoRestart) {
    struct Case {
        const char* what;
        std::string storedBlock;
        const char* params;
        const char* failing;  // armed to fail once; nullptr: the second save fails
        const char* logLine;  // nullptr: no log line
        const char* detail;   // the error's detail as JSON
        std::string blockAfter;
        std::string whitelistAfter;
        const char* ruleAfter;  // JSON of the rule after, or "null" when none
    };
    // Steps finished before the failure are not undone. When the write of "yes" fails, the rule
    // with the old list is already saved while the setting is still "no"; when the write of "no"
    // fails, the rule is already gone while the setting is still "yes". A failed save writes a log
    // line, a failed settings write does not.
    const Case cases[] = {
        {"the save while switching on", "no",
         R"({"enable_block": true, "whitelist": ["https://new.example.com"]})", "CspRule::Save", kLine115,
         "null", "no", "https://old.example.com", "null"},
        {"the write of yes", "no", R"({"enable_block": true, "whitelist": ["https://new.example.com"]})",
         "PLIXINFOSetKeyValue", nullptr, "null", "no", "https://old.example.com",
         R"({"rule": {"frame-ancestors": ["https://old.example.com"]}})"},
        {"the write of no", "yes", R"({"enable_block": false, "whitelist": ["https://new.example.com"]})",
         "PLIXINFOSetKeyValue", nullptr, "null", "yes", "https://old.example.com", "null"},
        {"the save of the whitelist", "no", R"({"whitelist": ["https://new.example.com", "refused"]})",
         "CspRule::Save", kLine163, R"({"has_csp_fail": true})", "no", "https://old.example.com", "null"},
        {"the save of the whitelist after blocking was stored", "no",
         R"({"enable_block": true, "whitelist": ["https://new.example.com"]})", nullptr, kLine163, "null",
         "yes", "https://old.example.com", R"({"rule": {"frame-ancestors": ["https://old.example.com"]}})"},
        {"the write of the whitelist", "no", R"({"whitelist": ["https://new.example.com", "refused"]})",
         "PLIXINFOSetKeyValue", nullptr, R"({"has_csp_fail": true})", "no", "https://old.example.com",
         R"({"rule": {"frame-ancestors": ["https://new.example.com"]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::ResetHost();
        Settings().Put(kBlockKey, c.storedBlock);
        Settings().Put(kWhitelistKey, "https://old.example.com");
        Rules().Refuse("refused");
        if (c.failing != nullptr) {
            // Armed for one failure, so a later call of the same operation would succeed. If the
            // request went on after the failing step, the changed state or the extra calls would
            // show it.
            fakes::Host().FailOn(c.failing, 1);
        } else {
            // The save while switching on succeeds, the whitelist's fails.
            Rules().FailSavesFrom(2);
        }
        fakes::FakeResponse response;
        RunSet(ParseJsonOrFail(c.params), response);
        // The detail carries the refused-entry flag if an entry of the new list was refused before
        // the failure, and is null otherwise. The error code is the same for each failing step.
        ExpectOneError(response, 117, ParseJsonOrFail(c.detail));
        EXPECT_EQ(c.blockAfter, Stored(kBlockKey));
        EXPECT_EQ(c.whitelistAfter, Stored(kWhitelistKey));
        // For a rule that does not exist the store gives back a JSON null, which is what the text
        // "null" in the table parses to.
        EXPECT_EQ(ParseJsonOrFail(c.ruleAfter), Rules().Content(kRule));

        const Calls calls = Recorded();
        const Calls logged = fakes::Host().CallsNamed("syslog");
        if (c.logLine != nullptr) {
            EXPECT_EQ((Calls{Log(c.logLine)}), logged);
            // The line is written while the rule store object is still alive.
            const size_t line = IndexOf(calls, "syslog");
            ASSERT_LT(line, calls.size());
            ASSERT_LT(line + 1, calls.size());
            EXPECT_EQ(kDropRule, calls[line + 1]);
            EXPECT_EQ(Error(117), calls[line + 2]);
        } else {
            EXPECT_TRUE(logged.empty());
        }
        // Checked for each case: no restart, success or further write may follow the error.
        EXPECT_EQ(Error(117), calls.back()) << "the failing step must be the last one";
        EXPECT_EQ(0, Rules().Live());
    }
}

// ------------------------------------------------------------ exceptions

TEST_F(EmbedFrameTest, AnExceptionFromAHostServiceReachesTheCallerWithNoAnswer) {
    struct Case {
        const char* throwing;
        bool get;
        const char* params;
        const char* failing;  // an operation armed to fail, to reach the thrower
    };
    // Goes through both steps, with a changed list and an entry that is refused, so one request
    // reaches most of the services that can throw. Deleting happens only when switching off, hence
    // the second request below.
    const char* const switchOnAndChange =
        R"({"enable_block": true, "whitelist": ["https://new.example.com", "refused"]})";
    const char* const switchOffAndChange =
        R"({"enable_block": false, "whitelist": ["https://new.example.com"]})";
    const Case cases[] = {
        {"NimbConf::NimbConf", false, switchOnAndChange, nullptr},
        {"NimbConf::NimbConf", true, "{}", nullptr},
        {"NimbConf::InfoCheckValue", true, "{}", nullptr},
        {"NimbConf::Info", true, "{}", nullptr},
        {"APIResponse::SetSuccess", true, "{}", nullptr},
        {"APIRequest::GetAndCheckBool", false, switchOnAndChange, nullptr},
        {"APIRequest::GetAndCheckArray", false, switchOnAndChange, nullptr},
        {"NimbConf::InfoCheckValue", false, switchOnAndChange, nullptr},
        {"CspRule::CspRule", false, switchOnAndChange, nullptr},
        {"NimbConf::Info", false, switchOnAndChange, nullptr},
        {"WebUtils::StringExplode", false, switchOnAndChange, nullptr},
        {"CspRule::IsValidUrl", false, switchOnAndChange, nullptr},
        {"CspRule::Save", false, switchOnAndChange, nullptr},
        {"PLIXINFOSetKeyValue", false, switchOnAndChange, nullptr},
        {"APIResponse::SetHttpdRestart", false, switchOnAndChange, nullptr},
        {"APIResponse::SetSuccess", false, switchOnAndChange, nullptr},
        {"CspRule::Delete", false, switchOffAndChange, nullptr},
        {"syslog", false, switchOnAndChange, "CspRule::Save"},
        {"APIResponse::SetError", false, switchOnAndChange, "CspRule::Save"},
        {"APIResponse::SetError", false, R"({"whitelist": [""]})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.throwing) + (c.get ? " in get" : std::string(" in set ") + c.params));
        fakes::ResetHost();
        // Stores the opposite of what the request asks for, "no" for a request containing true and
        // "yes" for the others. If the two agreed, the blocking step would stop at the comparison
        // and its services would not be reached.
        Settings().Put(kBlockKey, std::string(c.params).find("true") != std::string::npos ? "no" : "yes");
        Settings().Put(kWhitelistKey, "https://old.example.com");
        Rules().Refuse("refused");
        // Logging and the 117 answer happen only after a failure, so those cases need a failed
        // save first to get as far as the call that throws.
        if (c.failing != nullptr) fakes::Host().FailOn(c.failing);
        fakes::Host().ThrowOn(c.throwing);
        fakes::FakeRequest request(ParseJsonOrFail(c.params));
        // Declared outside the try block, together with the request, so that its answers can still
        // be examined after the exception has been caught.
        fakes::FakeResponse response;
        bool caught = false;
        try {
            // Construction is inside the try block as well, so an exception thrown there is caught
            // in the same way as one from Get or Set.
            EmbedFrame embed(&request, &response);
            if (c.get) {
                embed.Get();
            } else {
                embed.Set();
            }
        } catch (const fakes::InjectedFault& fault) {
            caught = true;
            // The message names the service, which proves that the exception caught is the one
            // armed for this case. An exception of another type would not match the handler and
            // would fail the test.
            EXPECT_EQ(std::string("injected fault in ") + c.throwing, fault.what());
        }
        EXPECT_TRUE(caught) << "the exception did not reach the caller";
        // Holds even when SetSuccess or SetError is the call that throws: a throwing answer leaves
        // no outcome, and no other answer is tried in its place.
        EXPECT_EQ(0u, response.Outcomes());
        // Only a throwing SetSuccess comes after the restart was asked.
        const bool restartAsked = std::string(c.throwing) == "APIResponse::SetSuccess" && !c.get;
        EXPECT_EQ(restartAsked ? 1u : 0u, response.RestartCalls());
        EXPECT_EQ(0, Rules().Live()) << "a rule store object outlived the request";
        // Nothing ran after the throwing call but the release of the rule store.
        Calls calls = Recorded();
        while (!calls.empty() && calls.back() == kDropRule) calls.pop_back();
        // Guards the back() below, which is undefined on an empty list. The loop above may remove
        // several releases, but it stops at the first other call, which must be the throwing one.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(c.throwing, calls.back().name);
    }
}

// ------------------------------------------------- the stored text format

TEST(URLListFormat, SplittingTakesEveryPieceThatACommaEnds) {
    struct Case {
        std::string text;
        List list;
    };
    // The last case passes explicit lengths because a string built from a plain literal would end
    // at the NUL byte. Its 8 bytes split into a 6-byte piece, NUL included, and "x". Splitting
    // thus keeps bytes that the validator would refuse, and it treats backslashes and quotes as
    // ordinary characters.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,", {"a"}},
        {"a,,", {"a", ""}},
        {",", {""}},
        {",,", {"", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {" a , b ", {" a ", " b "}},
        {"b,a,b", {"b", "a", "b"}},
        {"line\\nbreak,\"q\"", {"line\\nbreak", "\"q\""}},
        {"new\nline,tab\t", {"new\nline", "tab\t"}},
        {std::string("nul\0in,x", 8), {std::string("nul\0in", 6), "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        EXPECT_EQ(c.list, EmbedFrame::SplitURLList(c.text));
    }
}

TEST(URLListFormat, JoiningPutsOneCommaBetweenEntriesAndNothingAround) {
    struct Case {
        List list;
        std::string text;
    };
    // An empty list and a list with one empty entry both join to an empty text, so joining cannot
    // be reversed for the latter. The validator's refusal of empty entries keeps that case out of
    // newly stored lists.
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{""}, ""},
        {{" a ", "b"}, " a ,b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        EXPECT_EQ(c.text, EmbedFrame::JoinURLList(c.list));
    }
}

TEST(URLListFormat, ACanonicalListSplitsBackIntoExactlyTheListJoined) {
    // These lists are sorted and free of repeats, empty entries and commas, the form in which set
    // stores a whitelist. For them splitting must reverse joining exactly; otherwise a list sent
    // again unchanged would look different and be rewritten. The backslash entries show that no
    // escaping takes place: a backslash followed by n stays two characters.
    const List lists[] = {
        {},
        {"a"},
        {"https://a.example.com", "https://b.example.com"},
        {" a", "a", "a "},
        {"\\", "\\n", "\\x41"},
        {"\n", "\r", "\""},
        {"A", "a", "\xc3\xa9", "\xff"},
        {std::string(5000, 'x'), std::string(5001, 'x')},
    };
    for (const List& list : lists) {
        const std::string text = EmbedFrame::JoinURLList(list);
        SCOPED_TRACE("text: " + text);
        EXPECT_EQ(list, EmbedFrame::SplitURLList(text));
    }
}

}  // namespace
