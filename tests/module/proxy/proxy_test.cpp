// Proxy against the recording fakes: what "get" and "set" of the trusted
// proxy list read, write and answer, the canonical order of a stored list,
// how refused items, refused or failed writes and exceptions end a request.
#include "module/proxy/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/fakes/fake_host_fixture.h"
#include "tests/fakes/fake_nimbw3.h"
#include "tests/fakes/fake_webapi.h"
#include "tests/fakes/recorder.h"
#include "tests/testing/json_helpers.h"

namespace {

using NIMB::Core::Security::TAV::Proxy;
using List = std::vector<std::string>;
using test_support::ArrayOf;
using test_support::ParseJsonOrFail;
using ::testing::ElementsAre;

// Passing JSON null here still sends the parameter: the object gets a "proxylist" member whose
// value is null, which "set" takes as a request to clear the list. To send no parameter at all, a
// test passes an empty object instead.
Json::Value WithProxyList(const Json::Value& value) {
    Json::Value params(Json::objectValue);
    params["proxylist"] = value;
    return params;
}

// The helpers keep no state of their own. They read the shared recorder, fakes::Host(), and the
// shared EngineStore, so counts add up over a whole test. That is why tests that loop over cases
// reset the host at the top of each round, before seeding and before the request runs.
class ProxyTest : public fakes::FakeHostTest {
protected:
    static fakes::EngineStore& Store() { return fakes::EngineStore::Instance(); }

    // The Proxy is a local, so it is destroyed before this returns, and by unwinding when Set
    // throws. Checks on live engine objects made after the call therefore see nothing that the
    // Proxy itself still holds.
    static void RunSet(fakes::FakeRequest& request, fakes::FakeResponse& response) {
        Proxy proxy(&request, &response);
        proxy.Set();
    }
    // The request is built here and cannot be reached by the test. A test that must call
    // SkipValidation or MarkInvalid first has to build its own FakeRequest and use the other
    // overload.
    static void RunSet(const Json::Value& params, fakes::FakeResponse& response) {
        fakes::FakeRequest request(params);
        RunSet(request, response);
    }

    static size_t EnginesBuilt() { return fakes::Host().Count("Engine::Private::Private"); }
    // Counts recorded calls on the engine and its settings object, constructors and destructors
    // included. Validator calls have another prefix and are left out, so the count can be 0 even
    // though the items of a list were checked.
    static size_t EngineCalls() {
        size_t count = 0;
        for (const fakes::Call& call : fakes::Host().Calls()) {
            // With a start position of 0, rfind can match at the very beginning and nowhere else,
            // so this is a "starts with" test. A name that merely contains "TAV::" further on is
            // not counted.
            if (call.name.rfind("TAV::", 0) == 0 || call.name.rfind("Engine::", 0) == 0) ++count;
        }
        return count;
    }
    // Uses the same filter as EngineCalls but keeps the names in recorded order, so a test can pin
    // the whole sequence of constructions, calls and destructions.
    static std::vector<std::string> EngineCallNames() {
        std::vector<std::string> names;
        for (const fakes::Call& call : fakes::Host().Calls()) {
            if (call.name.rfind("TAV::", 0) == 0 || call.name.rfind("Engine::", 0) == 0) {
                names.push_back(call.name);
            }
        }
        return names;
    }
    // Call this after the Proxy has gone out of scope, through RunSet or a closed block. It also
    // holds after an exception, which shows that unwinding released the engine state and the
    // settings object.
    static void ExpectEverythingReleased() {
        EXPECT_EQ(0, Store().LiveStates());
        EXPECT_EQ(0, Store().LiveSettings());
    }
};

TEST_F(ProxyTest, GetAnswersTheStoredListInStoredOrderUnsorted) {
    // The seed is both unsorted and repetitive, so any sorting or merging done by Get would change
    // the answer. Putting a list into canonical order belongs to Set alone.
    Store().Seed({"192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24"});
    fakes::FakeRequest request;
    fakes::FakeResponse response;
    {
        // The enclosing block ends the Proxy before the release check at the end of the test.
        Proxy proxy(&request, &response);
        proxy.Get();
    }
    ASSERT_EQ(1u, response.Outcomes());
    ASSERT_TRUE(response.IsSuccess());
    EXPECT_EQ(ParseJsonOrFail(R"({"proxylist": ["192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24"]})"),
              response.Value());
    EXPECT_EQ(0u, response.RestartCalls());
    EXPECT_EQ(1u, EnginesBuilt());
    EXPECT_EQ(0u, fakes::Host().Count("APIRequest::GetAndCheckArray"));
    EXPECT_EQ(0u, fakes::Host().Count("TAV::SetTrustProxyList"));
    ExpectEverythingReleased();
}

TEST_F(ProxyTest, GetWithNothingStoredAnswersAnEmptyArrayNotNull) {
    fakes::FakeRequest request;
    fakes::FakeResponse response;
    {
        Proxy proxy(&request, &response);
        proxy.Get();
    }
    ASSERT_TRUE(response.IsSuccess());
    const Json::Value& list = response.Value()["proxylist"];
    EXPECT_TRUE(list.isArray());
    EXPECT_EQ(0u, list.size());
    // A size of 1 shows that "proxylist" is the one member of the answer.
    EXPECT_EQ(1u, response.Value().size());
}

TEST_F(ProxyTest, SetWithoutTheParameterBuildsNoEngineAndAnswersNoRestart) {
    // The seeded list tells a missing parameter from a null one: were the absence treated as a
    // reset, this list would be emptied and the check on the store below would fail.
    Store().Seed({"10.0.0.0/8"});
    fakes::FakeResponse response;
    RunSet(Json::Value(Json::objectValue), response);

    ASSERT_EQ(1u, response.Outcomes());
    EXPECT_TRUE(response.IsSuccess());
    EXPECT_TRUE(response.Value().isNull());
    // The restart call is still made when nothing changes, but with false. Both the count and the
    // flag are checked, since either one alone would miss half of that rule.
    EXPECT_EQ(1u, response.RestartCalls());
    EXPECT_FALSE(response.RestartFlag());
    EXPECT_EQ(0u, EngineCalls());
    EXPECT_THAT(Store().Stored(), ElementsAre("10.0.0.0/8"));
    // The host is asked for "proxylist" as an optional parameter with a validator.
    EXPECT_THAT(fakes::Host().CallsNamed("APIRequest::GetAndCheckArray"),
                ElementsAre(fakes::Call{"APIRequest::GetAndCheckArray", {"proxylist", "1", "validator"}}));
}

TEST_F(ProxyTest, TheRestartIsAskedJustBeforeTheSuccess) {
    fakes::FakeResponse response;
    RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response);
    // Answers() records the restart request as well as the final outcome, while Outcomes() counts
    // final answers. One successful "set" thus gives two answers and one outcome.
    ASSERT_EQ(2u, response.Answers().size());
    EXPECT_EQ(fakes::Answer::Kind::HttpdRestart, response.Answers()[0].kind);
    EXPECT_TRUE(response.Answers()[0].restart);
    EXPECT_EQ(fakes::Answer::Kind::Success, response.Answers()[1].kind);
    EXPECT_TRUE(response.Answers()[1].value.isNull());
}

// Whether "set" writes, and what, for a stored list and a request.
struct WriteCase {
    const char* name;
    List stored;
    Json::Value proxylist;  // JSON null: the reset state
    // Drives several expectations at once: the restart flag, the number of engines built, and
    // whether SetTrustProxyList and Save are called.
    bool writes;
    // For a case that writes, this is also the exact argument list expected at SetTrustProxyList.
    // For one that does not, it repeats the stored list.
    List storedAfter;
};

// The request is sorted and stripped of repeats before the comparison, but the stored list is
// compared as it stands. Stored {B, A} against a request {A, B} is therefore a write, although
// both hold the same items, while stored {A, B} against a request {B, A, B} is not.
TEST_F(ProxyTest, SetWritesExactlyWhenTheCanonicalListDiffersFromTheStoredOne) {
    // A default-constructed Json::Value is JSON null, so these cases send "proxylist": null.
    const Json::Value reset;
    const WriteCase cases[] = {
        {"reset against nothing stored", {}, reset, false, {}},
        {"empty array against nothing stored", {}, ArrayOf({}), false, {}},
        {"reset empties a stored list", {"10.0.0.0/8", "::1"}, reset, true, {}},
        {"empty array empties a stored list", {"10.0.0.0/8", "::1"}, ArrayOf({}), true, {}},
        {"the stored items in stored order",
         {"10.0.0.0/8", "192.168.1.0/24"},
         ArrayOf({"10.0.0.0/8", "192.168.1.0/24"}),
         false,
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"the stored items in another order",
         {"10.0.0.0/8", "192.168.1.0/24"},
         ArrayOf({"192.168.1.0/24", "10.0.0.0/8"}),
         false,
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"the stored items with repeats",
         {"10.0.0.0/8", "192.168.1.0/24"},
         ArrayOf({"192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24", "10.0.0.0/8"}),
         false,
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"a stored unsorted list is rewritten sorted",
         {"192.168.1.0/24", "10.0.0.0/8"},
         ArrayOf({"10.0.0.0/8", "192.168.1.0/24"}),
         true,
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"a stored list with repeats is rewritten without them",
         {"10.0.0.0/8", "10.0.0.0/8"},
         ArrayOf({"10.0.0.0/8"}),
         true,
         {"10.0.0.0/8"}},
        {"a new item after the stored ones",
         {"10.0.0.0/8"},
         ArrayOf({"9.0.0.0/8", "10.0.0.0/8"}),
         true,
         {"10.0.0.0/8", "9.0.0.0/8"}},
        {"one stored item fewer", {"10.0.0.0/8", "9.0.0.0/8"}, ArrayOf({"10.0.0.0/8"}), true, {"10.0.0.0/8"}},
        {"an item that differs only in letter case",
         {"2001:db8::/32"},
         ArrayOf({"2001:DB8::/32"}),
         true,
         {"2001:DB8::/32"}},
        {"a first item into an empty store", {}, ArrayOf({"::1"}), true, {"::1"}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below are exact, so calls left over from the previous case would break them.
        fakes::ResetHost();
        Store().Seed(c.stored);
        fakes::FakeResponse response;
        RunSet(WithProxyList(c.proxylist), response);

        ASSERT_EQ(1u, response.Outcomes());
        EXPECT_TRUE(response.IsSuccess());
        EXPECT_TRUE(response.Value().isNull());
        EXPECT_EQ(1u, response.RestartCalls());
        EXPECT_EQ(c.writes, response.RestartFlag());
        // One engine is built for the read; a second one is built when there is something to
        // write.
        EXPECT_EQ(c.writes ? 2u : 1u, EnginesBuilt());
        EXPECT_EQ(1u, fakes::Host().Count("TAV::GetTrustProxyList"));
        EXPECT_EQ(c.writes ? 1u : 0u, fakes::Host().Count("TAV::Save"));
        std::vector<fakes::Call> taken = fakes::Host().CallsNamed("TAV::SetTrustProxyList");
        // This has to be an ASSERT, because taken[0] is read next when a write is expected. A
        // failure leaves the whole test, so the remaining cases do not run.
        ASSERT_EQ(c.writes ? 1u : 0u, taken.size());
        if (c.writes) {
            // The recorded arguments are the list items in the order they were handed over, so
            // this checks the sorting done before the engine sees the list, apart from what the
            // store ends up with.
            EXPECT_EQ(c.storedAfter, taken[0].args);
        }
        EXPECT_EQ(c.storedAfter, Store().Stored());
        EXPECT_EQ(0u, fakes::Host().Count("syslog"));
        ExpectEverythingReleased();
    }
}

// The canonical order: ascending unsigned bytes, a text before any longer
// text it starts, exact repeats dropped, nothing else merged.
struct OrderCase {
    const char* name;
    List request;
    List stored;
};

TEST_F(ProxyTest, SetStoresTheListInByteOrderWithoutExactRepeats) {
    const OrderCase cases[] = {
        {"bytes, not numbers: 10 before 9", {"9.0.0.0/8", "10.0.0.0/8"}, {"10.0.0.0/8", "9.0.0.0/8"}},
        {"the /16 before the /8 of one address",
         {"10.0.0.0/8", "10.0.0.0/16"},
         {"10.0.0.0/16", "10.0.0.0/8"}},
        {"a text before the longer text it starts", {"10.0.0.10", "10.0.0.1"}, {"10.0.0.1", "10.0.0.10"}},
        {"the bare address before its range",
         {"192.168.1.0/24", "192.168.1.0"},
         {"192.168.1.0", "192.168.1.0/24"}},
        {"upper case before lower case, both kept",
         {"2001:db8::/32", "2001:DB8::/32"},
         {"2001:DB8::/32", "2001:db8::/32"}},
        {"a repeat dropped, the rest sorted",
         {"192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24"},
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"many repeats of one text", {"::1", "::1", "::1"}, {"::1"}},
        {"two spellings of one address both kept",
         {"::1", "0:0:0:0:0:0:0:1", "::1"},
         {"0:0:0:0:0:0:0:1", "::1"}},
        {"bytes compared unsigned", {"\xc3\xa9", "z", "A"}, {"A", "z", "\xc3\xa9"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::ResetHost();
        // Some cases use texts such as "z" that are no addresses. They are declared acceptable
        // before the request runs, because Set validates the items before it sorts and stores
        // them.
        for (const std::string& text : c.request) Store().Accept(text);
        fakes::FakeResponse response;
        RunSet(WithProxyList(ArrayOf(c.request)), response);

        ASSERT_TRUE(response.IsSuccess());
        // Nothing is seeded here, so each of these non-empty lists differs from the store and has
        // to be written.
        EXPECT_TRUE(response.RestartFlag());
        std::vector<fakes::Call> taken = fakes::Host().CallsNamed("TAV::SetTrustProxyList");
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(c.stored, taken[0].args);
        EXPECT_EQ(c.stored, Store().Stored());
    }
}

// Past a few thousand items the sort takes another path than on short
// lists: the order there must be the same, prefixes and all.
TEST_F(ProxyTest, ALongListIsStoredInTheSameByteOrderWithoutRepeats) {
    // The fixed seed makes runs repeatable with one toolchain. The standard does not fix the
    // output of uniform_int_distribution, so another library may produce other addresses; the test
    // still holds, since the expected list is computed from the same request.
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> octet(0, 255);
    std::uniform_int_distribution<int> prefix(0, 32);
    List request;
    while (request.size() < 8000) {
        std::string address = "10." + std::to_string(octet(random) % 4) + "." +
                              std::to_string(octet(random)) + "." + std::to_string(octet(random));
        request.push_back(address);
        // Each bare address is followed by the same address with a range, so the long list is full
        // of texts that are the start of a longer one.
        request.push_back(address + "/" + std::to_string(prefix(random)));
        if (request.size() % 10 == 0) request.push_back(request[request.size() / 3]);
    }
    List canonical = request;
    // std::string compares bytes as unsigned and puts a prefix first, which is the canonical
    // order, so the standard sort serves as an independent reference.
    std::sort(canonical.begin(), canonical.end());
    // std::unique drops adjacent equals, so it removes all repeats only because the list was
    // sorted first.
    canonical.erase(std::unique(canonical.begin(), canonical.end()), canonical.end());
    fakes::FakeResponse response;
    RunSet(WithProxyList(ArrayOf(request)), response);

    ASSERT_TRUE(response.IsSuccess());
    EXPECT_EQ(canonical, Store().Stored());
}

TEST_F(ProxyTest, AWriteReadsThroughOneFreshEngineAndWritesThroughAnother) {
    Store().Seed({"9.0.0.0/8"});
    fakes::FakeResponse response;
    RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response);

    ASSERT_TRUE(response.IsSuccess());
    // The first settings object is destroyed before the second engine is built, so the read and
    // the write never overlap. SetTrustProxyList must come before Save, and both run on the same
    // object.
    EXPECT_THAT(EngineCallNames(),
                ElementsAre("Engine::Private::Private", "TAV::TAV", "TAV::GetTrustProxyList", "TAV::~TAV",
                            "Engine::Private::Private", "TAV::TAV", "TAV::SetTrustProxyList", "TAV::Save",
                            "TAV::~TAV"));
    // The module let its own handle go once each settings object was built.
    EXPECT_EQ(1, Store().MostOwnersSeen());
    ExpectEverythingReleased();
}

TEST_F(ProxyTest, EachRefusedItemIsCollectedInRequestOrderAndNothingIsTouched) {
    Store().Seed({"10.0.0.0/8"});
    Store().Refuse("10.0.0.1/8");
    Store().Refuse("fe80::1%eth0");
    fakes::FakeRequest request(WithProxyList(ParseJsonOrFail(
        R"(["192.168.1.0/24", "10.0.0.1/8", 5, "::1", "", "fe80::1%eth0", "10.0.0.1/8", true])")));
    // Lets the bad items past the host's own parameter check, so that the item check inside Set is
    // reached. Without this the host would refuse the parameter and the answer would carry no
    // detail, as in the next test.
    request.SkipValidation("proxylist");
    fakes::FakeResponse response;
    RunSet(request, response);

    ASSERT_EQ(1u, response.Outcomes());
    EXPECT_EQ(3800, response.ErrorCode());
    EXPECT_EQ(ParseJsonOrFail(R"(["10.0.0.1/8", 5, "", "fe80::1%eth0", "10.0.0.1/8", true])"),
              response.Value());
    EXPECT_EQ(0u, response.RestartCalls());
    EXPECT_EQ(0u, EngineCalls());
    EXPECT_THAT(Store().Stored(), ElementsAre("10.0.0.0/8"));
}

TEST_F(ProxyTest, AParameterTheHostRefusesAnswers3800WithoutDetail) {
    struct Case {
        const char* name;
        Json::Value proxylist;
        // Set for a list that would pass validation, so that the refusal can come from nothing but
        // the host's own report.
        bool markInvalid;
    };
    Store().Refuse("10.0.0.1/8");
    const Case cases[] = {
        {"an item the validator refuses", ParseJsonOrFail(R"(["10.0.0.0/8", "10.0.0.1/8"])"), false},
        {"a number item", ParseJsonOrFail(R"(["10.0.0.0/8", 7])"), false},
        {"an empty text", ParseJsonOrFail(R"([""])"), false},
        {"not an array", Json::Value("10.0.0.0/8"), false},
        {"reported invalid by the host", ParseJsonOrFail(R"(["10.0.0.0/8"])"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the recorder is reset here, because the refusal registered before the loop must
        // still be in force for the first case.
        fakes::Host().Reset();
        Store().Seed({"9.0.0.0/8"});
        fakes::FakeRequest request(WithProxyList(c.proxylist));
        if (c.markInvalid) request.MarkInvalid("proxylist");
        fakes::FakeResponse response;
        RunSet(request, response);

        ASSERT_EQ(1u, response.Outcomes());
        EXPECT_EQ(3800, response.ErrorCode());
        EXPECT_TRUE(response.Value().isNull());
        EXPECT_EQ(0u, response.RestartCalls());
        EXPECT_EQ(0u, EngineCalls());
        EXPECT_THAT(Store().Stored(), ElementsAre("9.0.0.0/8"));
    }
}

// An empty array passes because it holds no item to refuse, which keeps it usable as a way to
// clear the list. A null item, in contrast, is refused like any other value that is not text.
TEST_F(ProxyTest, IsCIDRListPassesOnlyArraysOfNonEmptyAcceptedTexts) {
    struct Case {
        const char* json;
        bool valid;
    };
    Store().Refuse("10.0.0.1/8");
    // The empty text is refused by the list test itself, whatever the engine says.
    Store().Accept("");
    const Case cases[] = {
        {R"([])", true},
        {R"(["10.0.0.0/8"])", true},
        {R"(["10.0.0.0/8", "::1", "10.0.0.0/8"])", true},
        {R"(["10.0.0.1/8"])", false},
        {R"(["10.0.0.0/8", "10.0.0.1/8"])", false},
        {R"([""])", false},
        {R"([5])", false},
        {R"([null])", false},
        {R"([true])", false},
        {R"([["10.0.0.0/8"]])", false},
        {R"([{"a": "10.0.0.0/8"}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.valid, Proxy::IsCIDRList(ParseJsonOrFail(c.json)));
    }
}

// The validator needs no more than a yes or no, so two of the four items are looked at. Set's own
// check differs: it goes through the whole list to report each refused item.
TEST_F(ProxyTest, IsCIDRListStopsAtTheFirstRefusedItem) {
    Store().Refuse("10.0.0.1/8");
    EXPECT_FALSE(Proxy::IsCIDRList(ParseJsonOrFail(R"(["10.0.0.0/8", "10.0.0.1/8", "::1", "9.0.0.0/8"])")));
    EXPECT_THAT(fakes::Host().CallsNamed("Validator::IsCIDRValid"),
                ElementsAre(fakes::Call{"Validator::IsCIDRValid", {"10.0.0.0/8"}},
                            fakes::Call{"Validator::IsCIDRValid", {"10.0.0.1/8"}}));
}

TEST_F(ProxyTest, ARefusedListOrAFailedSaveAnswers117WithOneLogLineAndNoRestart) {
    struct Case {
        const char* failing;
        // How many Save calls are expected: 0 when SetTrustProxyList already failed, since the
        // save is then not attempted, and 1 when Save itself is what fails.
        size_t saves;
    };
    const Case cases[] = {{"TAV::SetTrustProxyList", 0}, {"TAV::Save", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fakes::ResetHost();
        Store().Seed({"9.0.0.0/8"});
        fakes::Host().FailOn(c.failing);
        fakes::FakeResponse response;
        RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response);

        ASSERT_EQ(1u, response.Outcomes());
        EXPECT_EQ(117, response.ErrorCode());
        EXPECT_TRUE(response.Value().isNull());
        EXPECT_EQ(0u, response.RestartCalls());
        EXPECT_EQ(c.saves, fakes::Host().Count("TAV::Save"));
        // The text is matched whole, number included, so a change to the module's log line needs
        // the same change here.
        EXPECT_THAT(fakes::Host().CallsNamed("syslog"),
                    ElementsAre(fakes::Call{"syslog", {"3", "proxy:98 Failed to save proxylist"}}));
        // In the second case SetTrustProxyList had succeeded before Save failed, and the old list
        // is still stored: a new list takes effect with a successful Save.
        EXPECT_THAT(Store().Stored(), ElementsAre("9.0.0.0/8"));
        // The line is written while the settings object of the write still lives.
        std::vector<std::string> names;
        for (const fakes::Call& call : fakes::Host().Calls()) names.push_back(call.name);
        auto logged = std::find(names.begin(), names.end(), "syslog");
        ASSERT_NE(names.end(), logged);
        // Two settings objects are destroyed during a failed write. The one used for the read is
        // gone before the log line, so exactly one destructor may follow it.
        EXPECT_EQ(1, std::count(logged, names.end(), "TAV::~TAV"));
        ExpectEverythingReleased();
    }
}

// Nothing in Set turns an exception into an error answer or a log line; that treatment is kept for
// calls that report failure by their result. The engine constructors run twice in a write, and a
// throw by name strikes at the first, which is the read. The next test covers the second.
TEST_F(ProxyTest, AnExceptionFromAnyOutsideCallReachesTheCallerWithNoAnswer) {
    const char* throwing[] = {
        "APIRequest::GetAndCheckArray",
        "Validator::IsCIDRValid",
        "Engine::Private::Private",
        "TAV::TAV",
        "TAV::GetTrustProxyList",
        "TAV::SetTrustProxyList",
        "TAV::Save",
    };
    for (const char* name : throwing) {
        SCOPED_TRACE(name);
        fakes::ResetHost();
        Store().Seed({"9.0.0.0/8"});
        fakes::Host().ThrowOn(name);
        fakes::FakeResponse response;
        EXPECT_THROW(RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response), fakes::InjectedFault);

        // Answers() is checked rather than Outcomes(), so a restart request sent before the
        // exception would also be caught.
        EXPECT_TRUE(response.Answers().empty());
        EXPECT_EQ(0u, fakes::Host().Count("syslog"));
        EXPECT_THAT(Store().Stored(), ElementsAre("9.0.0.0/8"));
        ExpectEverythingReleased();
    }
}

TEST_F(ProxyTest, AnExceptionWhileBuildingTheEngineOfTheWriteLeavesTheStoredListAlone) {
    for (const char* name : {"Engine::Private::Private", "TAV::TAV"}) {
        SCOPED_TRACE(name);
        // A dry run finds the call that builds the write's engine: the
        // second one of that name.
        fakes::ResetHost();
        Store().Seed({"9.0.0.0/8"});
        {
            fakes::FakeResponse response;
            RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response);
        }
        // The record is copied here because the reset below clears it before the second run.
        const std::vector<fakes::Call> calls = fakes::Host().Calls();
        size_t secondBuild = 0;
        for (size_t i = 0, seen = 0; i < calls.size() && secondBuild == 0; ++i) {
            // The name is compared first, so seen grows on matches alone. The position is stored
            // counting from 1: a second match at index 7 gives 8, which leaves 0 free to mean "not
            // found" and to keep the loop going.
            if (calls[i].name == name && ++seen == 2) secondBuild = i + 1;
        }
        // Without a second build there is no call to aim at, and the run below would prove
        // nothing.
        ASSERT_NE(0u, secondBuild);

        fakes::ResetHost();
        // The seed and the request must equal those of the dry run, or the sequence of calls would
        // shift and the fault would strike elsewhere.
        Store().Seed({"9.0.0.0/8"});
        fakes::Host().ThrowAtCall(secondBuild);
        fakes::FakeResponse response;
        EXPECT_THROW(RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response), fakes::InjectedFault);
        EXPECT_TRUE(response.Answers().empty());
        // One completed read and no SetTrustProxyList confirm that the fault struck between the
        // two, at the engine of the write.
        EXPECT_EQ(1u, fakes::Host().Count("TAV::GetTrustProxyList"));
        EXPECT_EQ(0u, fakes::Host().Count("TAV::SetTrustProxyList"));
        EXPECT_THAT(Store().Stored(), ElementsAre("9.0.0.0/8"));
        ExpectEverythingReleased();
    }
}

// Both answer calls come after Save, so an exception there does not undo the write: the caller
// gets no outcome although the new list is already stored.
TEST_F(ProxyTest, AnExceptionFromTheAnswerReachesTheCallerAfterTheListIsStored) {
    for (const char* name : {"APIResponse::SetHttpdRestart", "APIResponse::SetSuccess"}) {
        SCOPED_TRACE(name);
        fakes::ResetHost();
        fakes::Host().ThrowOn(name);
        fakes::FakeResponse response;
        EXPECT_THROW(RunSet(WithProxyList(ArrayOf({"10.0.0.0/8"})), response), fakes::InjectedFault);
        // Outcomes() is checked and not Answers(), because the restart request precedes SetSuccess
        // and may already be recorded when the latter throws.
        EXPECT_EQ(0u, response.Outcomes());
        EXPECT_THAT(Store().Stored(), ElementsAre("10.0.0.0/8"));
        ExpectEverythingReleased();
    }
}

TEST_F(ProxyTest, AnExceptionFromTheReadOfGetReachesTheCallerWithNoAnswer) {
    for (const char* name : {"Engine::Private::Private", "TAV::TAV", "TAV::GetTrustProxyList"}) {
        SCOPED_TRACE(name);
        fakes::ResetHost();
        fakes::Host().ThrowOn(name);
        fakes::FakeRequest request;
        fakes::FakeResponse response;
        {
            Proxy proxy(&request, &response);
            // The exception is caught inside the block, so the Proxy outlives it and is destroyed
            // normally before the release check.
            EXPECT_THROW(proxy.Get(), fakes::InjectedFault);
        }
        EXPECT_TRUE(response.Answers().empty());
        ExpectEverythingReleased();
    }
}

}  // namespace
