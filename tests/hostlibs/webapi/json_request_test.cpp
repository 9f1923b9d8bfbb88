// The stand-in host's request and response, reached only through the
// hostapi/webapi.h interface as a module reaches them: each parameter type's
// checks and states, raw access, an array parameter handed over once, and what
// the response records, as values or as texts only.
#include "hostlibs/webapi/json_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json/json_text.h"
#include "tests/testing/json_helpers.h"

namespace {

using NIMB::APIParameter;
using NIMB::APIRequest;
using NIMB::APIResponse;
using NIMB::JsonRequest;
using NIMB::RecordingResponse;
using test_support::ParseJsonOrThrow;

// Every value a validator was shown, as JSON, so a case can tell whether it
// ran and on what.
std::vector<Json::Value>& Validated() {
    // The validators are plain functions with nowhere to carry a context, so what they see goes
    // into this one list shared by the whole program. It grows until somebody clears it, so a test
    // that compares its content has to clear it before the read.
    static std::vector<Json::Value> seen;
    return seen;
}
bool AcceptInt(const int& value) {
    Validated().emplace_back(value);
    return true;
}
// Records before judging, so a refused value still shows up in the list: 0 leaves [0] behind and
// returns false, 1 leaves [1] and returns true. This tells a refusal by the validator apart from a
// rejection before it ran, which leaves the list empty.
bool PositiveInt(const int& value) {
    Validated().emplace_back(value);
    return value > 0;
}
bool AcceptBool(const bool& value) {
    Validated().emplace_back(value);
    return true;
}
bool OnlyTrue(const bool& value) {
    Validated().emplace_back(value);
    return value;
}
// The list takes its own copy here, while the validator runs, so it keeps the items even though
// the request later gives the array away.
bool AcceptArray(const Json::Value& value) {
    Validated().push_back(value);
    return true;
}
// Refuses only on size, so an array with any item passes, whatever the item's type.
bool NoEmptyArray(const Json::Value& value) {
    Validated().push_back(value);
    return value.size() != 0;
}

// The parameter's separate flags folded into one value, so that a table row can name the expected
// state in one word.
enum class State { Absent, Set, Reset, Invalid };
enum class Type { Int, Bool, Array };
// Which validator a row passes: no validator at all, one that accepts everything, or one that
// refuses a particular value of the type, namely numbers below 1, false, or an empty array.
enum class Check { None, Accept, Refuse };

// The states are compared by these names so that a failing row prints "invalid" and not a bare
// enumerator number.
const char* StateName(State state) {
    switch (state) {
        case State::Absent:
            return "absent";
        case State::Set:
            return "set";
        case State::Reset:
            return "reset";
        case State::Invalid:
            return "invalid";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new state is added without a name.
    return "?";
}

// What one read gave, detached from the request and the parameter, so that rows of all three types
// can be compared by the same code.
struct Observed {
    State state;
    Json::Value value;
};

// Reduces a parameter of any of the three types to a state and a JSON value. Absence is tested
// first and invalid before reset, so a parameter with several flags would be reported under the
// first match; the expectations below catch such mixtures, which the state alone would hide.
template <typename T>
Observed Observe(const APIParameter<T>& parameter) {
    // Only the four combinations a parameter can be in are meaningful.
    State state = !parameter.IsSet()      ? State::Absent
                  : parameter.IsInvalid() ? State::Invalid
                  : parameter.IsReset()   ? State::Reset
                                          : State::Set;
    // An absent parameter may carry no other flag. A required parameter that is missing does not
    // come here: it counts as set and invalid.
    if (!parameter.IsSet()) {
        EXPECT_FALSE(parameter.IsReset());
        EXPECT_FALSE(parameter.IsInvalid());
    }
    EXPECT_FALSE(parameter.IsReset() && parameter.IsInvalid());
    // Get() is called in every state, not only when a value was sent, because the table also fixes
    // what it gives otherwise: 0, false or an empty array.
    return {state, Json::Value(parameter.Get())};
}

// One read of the parameter "p" and all that is expected of it. The expected texts are parsed
// before comparing, so their spacing does not matter.
struct ParamCase {
    const char* description;
    Type type;
    const char* params;  // the request's parameter object; the parameter is "p"
    Check check;
    APIRequest::PARAM_NECESSITY necessity;
    State expectedState;
    const char* expectedValue;      // JSON text of Get()
    const char* expectedValidated;  // JSON array text of what the validator saw
};

constexpr auto kOptional = APIRequest::PARAM_OPTIONAL;
constexpr auto kRequired = APIRequest::PARAM_REQUIRED;

// The last column tells whether the validator ran. For arrays, "[]" means it was never called,
// while "[[]]" means it was called once with an empty array. Values of the wrong type or out of
// range never reach it: 2147483647 is the largest int and gives [2147483647], but 2147483648 is
// invalid with "[]". Null skips it as well, even one that would refuse. Rows with Check::Refuse
// come in pairs, one value refused and one accepted, to show that the answer depends on the value.
const ParamCase kParamCases[] = {
    // int
    {"int absent", Type::Int, "{}", Check::Accept, kOptional, State::Absent, "0", "[]"},
    {"int absent but required", Type::Int, "{}", Check::Accept, kRequired, State::Invalid, "0", "[]"},
    {"int present and required", Type::Int, R"({"p": 7})", Check::Accept, kRequired, State::Set, "7", "[7]"},
    {"int null is the reset state", Type::Int, R"({"p": null})", Check::Accept, kOptional, State::Reset, "0",
     "[]"},
    {"int plain", Type::Int, R"({"p": 30})", Check::Accept, kOptional, State::Set, "30", "[30]"},
    {"int without validator", Type::Int, R"({"p": 30})", Check::None, kOptional, State::Set, "30", "[]"},
    {"int negative", Type::Int, R"({"p": -5})", Check::Accept, kOptional, State::Set, "-5", "[-5]"},
    {"int largest", Type::Int, R"({"p": 2147483647})", Check::Accept, kOptional, State::Set, "2147483647",
     "[2147483647]"},
    {"int smallest", Type::Int, R"({"p": -2147483648})", Check::Accept, kOptional, State::Set, "-2147483648",
     "[-2147483648]"},
    {"int one above range", Type::Int, R"({"p": 2147483648})", Check::Accept, kOptional, State::Invalid, "0",
     "[]"},
    {"int one below range", Type::Int, R"({"p": -2147483649})", Check::Accept, kOptional, State::Invalid, "0",
     "[]"},
    {"int far above range", Type::Int, R"({"p": 18446744073709551615})", Check::Accept, kOptional,
     State::Invalid, "0", "[]"},
    {"int with a fraction", Type::Int, R"({"p": 30.5})", Check::Accept, kOptional, State::Invalid, "0", "[]"},
    {"int written as a double", Type::Int, R"({"p": 30.0})", Check::Accept, kOptional, State::Invalid, "0",
     "[]"},
    {"int written with an exponent", Type::Int, R"({"p": 3e1})", Check::Accept, kOptional, State::Invalid,
     "0", "[]"},
    {"int as a string", Type::Int, R"({"p": "30"})", Check::Accept, kOptional, State::Invalid, "0", "[]"},
    {"int as a boolean", Type::Int, R"({"p": true})", Check::Accept, kOptional, State::Invalid, "0", "[]"},
    {"int as an array", Type::Int, R"({"p": [30]})", Check::Accept, kOptional, State::Invalid, "0", "[]"},
    {"int as an object", Type::Int, R"({"p": {"v": 30}})", Check::Accept, kOptional, State::Invalid, "0",
     "[]"},
    {"int refused by its validator", Type::Int, R"({"p": 0})", Check::Refuse, kOptional, State::Invalid, "0",
     "[0]"},
    {"int accepted by the same validator", Type::Int, R"({"p": 1})", Check::Refuse, kOptional, State::Set,
     "1", "[1]"},
    {"int null skips a refusing validator", Type::Int, R"({"p": null})", Check::Refuse, kOptional,
     State::Reset, "0", "[]"},
    {"int other parameters do not count", Type::Int, R"({"q": 30})", Check::Accept, kOptional, State::Absent,
     "0", "[]"},
    // bool
    {"bool absent", Type::Bool, "{}", Check::Accept, kOptional, State::Absent, "false", "[]"},
    {"bool absent but required", Type::Bool, "{}", Check::Accept, kRequired, State::Invalid, "false", "[]"},
    {"bool null is the reset state", Type::Bool, R"({"p": null})", Check::Accept, kOptional, State::Reset,
     "false", "[]"},
    {"bool true", Type::Bool, R"({"p": true})", Check::Accept, kOptional, State::Set, "true", "[true]"},
    {"bool false", Type::Bool, R"({"p": false})", Check::Accept, kOptional, State::Set, "false", "[false]"},
    {"bool without validator", Type::Bool, R"({"p": true})", Check::None, kOptional, State::Set, "true",
     "[]"},
    {"bool as a number", Type::Bool, R"({"p": 1})", Check::Accept, kOptional, State::Invalid, "false", "[]"},
    {"bool as zero", Type::Bool, R"({"p": 0})", Check::Accept, kOptional, State::Invalid, "false", "[]"},
    {"bool as a string", Type::Bool, R"({"p": "true"})", Check::Accept, kOptional, State::Invalid, "false",
     "[]"},
    {"bool as an array", Type::Bool, R"({"p": [true]})", Check::Accept, kOptional, State::Invalid, "false",
     "[]"},
    {"bool as an object", Type::Bool, R"({"p": {}})", Check::Accept, kOptional, State::Invalid, "false",
     "[]"},
    {"bool refused by its validator", Type::Bool, R"({"p": false})", Check::Refuse, kOptional, State::Invalid,
     "false", "[false]"},
    {"bool accepted by the same validator", Type::Bool, R"({"p": true})", Check::Refuse, kOptional,
     State::Set, "true", "[true]"},
    // array
    {"array absent gives no items", Type::Array, "{}", Check::Accept, kOptional, State::Absent, "[]", "[]"},
    {"array absent but required", Type::Array, "{}", Check::Accept, kRequired, State::Invalid, "[]", "[]"},
    {"array null is the reset state", Type::Array, R"({"p": null})", Check::Accept, kOptional, State::Reset,
     "[]", "[]"},
    {"array empty", Type::Array, R"({"p": []})", Check::Accept, kOptional, State::Set, "[]", "[[]]"},
    {"array of mixed items kept as sent", Type::Array, R"({"p": ["b", 1, "a", null]})", Check::Accept,
     kOptional, State::Set, R"(["b", 1, "a", null])", R"([["b", 1, "a", null]])"},
    {"array without validator", Type::Array, R"({"p": ["x"]})", Check::None, kOptional, State::Set,
     R"(["x"])", "[]"},
    {"array as a string", Type::Array, R"({"p": "a,b"})", Check::Accept, kOptional, State::Invalid, "[]",
     "[]"},
    {"array as an object", Type::Array, R"({"p": {"0": "a"}})", Check::Accept, kOptional, State::Invalid,
     "[]", "[]"},
    {"array as a number", Type::Array, R"({"p": 1})", Check::Accept, kOptional, State::Invalid, "[]", "[]"},
    {"array as a boolean", Type::Array, R"({"p": false})", Check::Accept, kOptional, State::Invalid, "[]",
     "[]"},
    {"array refused by its validator", Type::Array, R"({"p": []})", Check::Refuse, kOptional, State::Invalid,
     "[]", "[[]]"},
    {"array accepted by the same validator", Type::Array, R"({"p": ["a"]})", Check::Refuse, kOptional,
     State::Set, R"(["a"])", R"([["a"]])"},
};

// Takes the interface type, so the read goes through the same calls a module makes. The row's type
// picks the method and its check picks the validator.
Observed ReadThroughHost(APIRequest& request, const ParamCase& c) {
    switch (c.type) {
        case Type::Int: {
            // Both functions have the same signature, so the conditional settles on one function
            // pointer type to which nullptr also converts. A validator with a different signature
            // would not compile here.
            APIRequest::Validator<int> validator = c.check == Check::None     ? nullptr
                                                   : c.check == Check::Accept ? AcceptInt
                                                                              : PositiveInt;
            return Observe(request.GetAndCheckInt("p", c.necessity, validator));
        }
        case Type::Bool: {
            APIRequest::Validator<bool> validator = c.check == Check::None     ? nullptr
                                                    : c.check == Check::Accept ? AcceptBool
                                                                               : OnlyTrue;
            return Observe(request.GetAndCheckBool("p", c.necessity, validator));
        }
        case Type::Array: {
            APIRequest::Validator<Json::Value> validator = c.check == Check::None     ? nullptr
                                                           : c.check == Check::Accept ? AcceptArray
                                                                                      : NoEmptyArray;
            return Observe(request.GetAndCheckArray("p", c.necessity, validator));
        }
    }
    // The switch returns for every enumerator. A value outside them ends here with an exception,
    // since running off the end of a function that returns a value is undefined.
    throw std::logic_error("unknown type");
}

// Runs each row on its own. For {"p": 0} with Check::Refuse, PositiveInt records 0 and returns
// false, so the state is invalid, Get() gives 0 and not the sent value by way of success, and the
// list reads [0].
TEST(JsonRequestTest, EachParameterTypeIsCheckedAndReportsItsState) {
    for (const ParamCase& c : kParamCases) {
        SCOPED_TRACE(c.description);
        // Without this, values seen in earlier rows, or by other tests in the same process, would
        // be counted for this row.
        Validated().clear();
        // A new request for each row, because an array read as set is taken out of the request and
        // cannot be read again.
        JsonRequest jsonRequest(ParseJsonOrThrow(c.params));
        Observed observed = ReadThroughHost(jsonRequest, c);
        EXPECT_STREQ(StateName(c.expectedState), StateName(observed.state));
        // JsonCpp compares the type along with the value, so false does not pass for 0, nor null
        // for an empty array.
        EXPECT_EQ(ParseJsonOrThrow(c.expectedValue), observed.value);
        // Holds for absent, reset and invalid rows too, so a handler gets an array from Get() in
        // every state.
        if (c.type == Type::Array) {
            EXPECT_TRUE(observed.value.isArray());
        }
        // Starts as an empty array and not as a default value, which would be null and would
        // differ from the expected "[]" when no validator ran.
        Json::Value validated(Json::arrayValue);
        for (const Json::Value& seen : Validated()) validated.append(seen);
        EXPECT_EQ(ParseJsonOrThrow(c.expectedValidated), validated);
    }
}

// Integers and null are not used up by reading, unlike arrays that are read as set. The second
// round would fail if the first had removed or changed either member.
TEST(JsonRequestTest, ReadingAParameterTwiceGivesTheSameAnswer) {
    JsonRequest jsonRequest(ParseJsonOrThrow(R"({"t": 30, "b": null})"));
    APIRequest& request = jsonRequest;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        APIParameter<int> t = request.GetAndCheckInt("t", kOptional, nullptr);
        EXPECT_TRUE(t.IsSet());
        EXPECT_TRUE(t == 30);
        // Paired with the comparison above, so that an operator that is true for every number
        // would be noticed.
        EXPECT_FALSE(t == 15);
        EXPECT_TRUE(request.GetAndCheckBool("b", kOptional, nullptr).IsReset());
    }
}

// Follows one array through its handover: the first read as set takes it, and from then on every
// way of reading its content through the request throws, while its presence is still reported.
TEST(JsonRequestTest, AnArrayReadAsSetIsHandedOverOnceAndASecondReadThrows) {
    JsonRequest jsonRequest(ParseJsonOrThrow(R"({"list": ["a", "b"], "other": [1], "t": 30})"));
    APIRequest& request = jsonRequest;
    // From here on, this parameter holds the items and the request does not.
    APIParameter<Json::Value> list = request.GetAndCheckArray("list", kOptional, AcceptArray);
    ASSERT_TRUE(list.IsSet());
    EXPECT_EQ(ParseJsonOrThrow(R"(["a", "b"])"), list.Get());

    // Still sent, but never answered again as if it were something else.
    EXPECT_TRUE(request.HasParam("list"));
    EXPECT_THROW(request.GetAndCheckArray("list", kOptional, AcceptArray), std::logic_error);
    // The missing validator makes no difference: the refusal depends on the array having been
    // taken, not on how it is checked.
    EXPECT_THROW(request.GetAndCheckArray("list", kOptional, nullptr), std::logic_error);
    // Raw access throws as well and does not fall back to the default. A null answer here would
    // look like a parameter that was sent as null.
    EXPECT_THROW(request.GetParam("list", Json::Value()), std::logic_error);
    // The member is left as null in the parameters. This check alone would also pass for a missing
    // member, so it is HasParam above that shows the name is still there.
    EXPECT_TRUE(jsonRequest.Params()["list"].isNull());
    // The value handed over stays whole after the refused reads.
    EXPECT_EQ(ParseJsonOrThrow(R"(["a", "b"])"), list.Get());

    // The other parameters are untouched.
    EXPECT_EQ(ParseJsonOrThrow("[1]"), request.GetParam("other", Json::Value()));
    EXPECT_TRUE(request.GetAndCheckInt("t", kOptional, nullptr) == 30);
    // Kept last because it takes "other" out of the request. It also shows that the raw read above
    // left that array in place.
    EXPECT_TRUE(request.GetAndCheckArray("other", kOptional, nullptr).IsSet());
}

// Only a read that ends as set takes the array. The first round would break the second if a
// refused, null or wrongly typed member were removed on the way.
TEST(JsonRequestTest, AnArrayReadAsInvalidOrResetStaysInPlaceForTheNextRead) {
    JsonRequest jsonRequest(ParseJsonOrThrow(R"({"empty": [], "cleared": null, "text": "a"})"));
    APIRequest& request = jsonRequest;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The value has the right type and is refused by the validator alone, so it stays in the
        // request.
        EXPECT_TRUE(request.GetAndCheckArray("empty", kOptional, NoEmptyArray).IsInvalid());
        EXPECT_TRUE(request.GetAndCheckArray("cleared", kOptional, AcceptArray).IsReset());
        EXPECT_TRUE(request.GetAndCheckArray("text", kOptional, AcceptArray).IsInvalid());
        EXPECT_FALSE(request.GetAndCheckArray("missing", kOptional, AcceptArray).IsSet());
    }
    // The default of 7 cannot be confused with the content, so it would show up at once if the
    // member had been lost.
    EXPECT_EQ(Json::Value(Json::arrayValue), request.GetParam("empty", Json::Value(7)));
    EXPECT_EQ(Json::Value("a"), request.GetParam("text", Json::Value(7)));
    // Refused before, so still whole: a validator that accepts it takes it.
    EXPECT_TRUE(request.GetAndCheckArray("empty", kOptional, AcceptArray).IsSet());
    // The accepting read just above took the array, even though it was empty, so raw access now
    // throws.
    EXPECT_THROW(request.GetParam("empty", Json::Value()), std::logic_error);
}

// GetParam makes no check of type and falls back to the default only when the name is absent. A
// member sent as null counts as present.
TEST(JsonRequestTest, RawAccessSeesEveryMemberIncludingNullOnes) {
    // Two defaults are needed to tell null from missing: "cleared" gives null with both, while
    // "missing" gives 7 with one and null with the other. With the null default alone, the two
    // rows would look the same.
    struct RawCase {
        const char* name;
        bool has;
        const char* withDefault;  // GetParam with the default 7
        const char* withNull;     // GetParam with a null default
    };
    const RawCase cases[] = {
        {"flag", true, "true", "true"},     {"text", true, R"("yes")", R"("yes")"},
        {"list", true, "[1, 2]", "[1, 2]"}, {"cleared", true, "null", "null"},
        {"missing", false, "7", "null"},    {"", false, "7", "null"},
    };
    JsonRequest jsonRequest(
        ParseJsonOrThrow(R"({"flag": true, "text": "yes", "list": [1, 2], "cleared": null})"));
    APIRequest& request = jsonRequest;
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.has, request.HasParam(c.name));
        // Each member is read twice, here and in the next line, and "list" gives its items both
        // times: raw access does not use an array up.
        EXPECT_EQ(ParseJsonOrThrow(c.withDefault), request.GetParam(c.name, Json::Value(7)));
        EXPECT_EQ(ParseJsonOrThrow(c.withNull), request.GetParam(c.name, Json::Value()));
    }
}

// Anything but an object is refused when the request is constructed, so no read ever has to deal
// with it. Null is not taken as an empty object, and an array that holds an object is not
// unwrapped.
TEST(JsonRequestTest, ParametersMustBeAJsonObject) {
    for (const char* text : {"null", "[]", "[{}]", "1", R"("p")", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JsonRequest request(ParseJsonOrThrow(text)), std::invalid_argument);
    }
    // The smallest accepted input: an object with no members, which stays an object and does not
    // become null.
    JsonRequest empty(ParseJsonOrThrow("{}"));
    EXPECT_EQ(Json::Value(Json::objectValue), empty.Params());
}

// One call a handler can make on the response.
using ResponseCall = std::function<void(APIResponse&)>;

// The lambda keeps only the pointer, which is enough for string literals because they live as long
// as the program. The JSON is parsed at each call and the value is gone right after it, so the
// response has to keep what it needs itself.
ResponseCall Success(const char* data) {
    return [data](APIResponse& r) { r.SetSuccess(ParseJsonOrThrow(data)); };
}
// Like Success, this captures a pointer and needs a text that outlives the returned call.
ResponseCall Error(int code, const char* detail) {
    return [code, detail](APIResponse& r) { r.SetError(code, ParseJsonOrThrow(detail)); };
}
ResponseCall Restart(bool flag) {
    return [flag](APIResponse& r) { r.SetHttpdRestart(flag); };
}

// Fixes two opposite rules. Of several outcomes the first is kept and later ones are only counted,
// while of several restart requests the last flag counts.
TEST(RecordingResponseTest, RecordsTheOutcomeAndTheRestartRequest) {
    using Kind = RecordingResponse::Kind;
    // The calls are made in order on a new response, and the remaining fields say what it reports
    // afterwards. Fields that do not belong to the kept outcome stay at null or 0.
    struct ResponseCase {
        const char* description;
        std::vector<ResponseCall> calls;
        // Counts every SetSuccess and SetError, including those whose content is dropped, so a
        // value above 1 shows that a handler answered more than once.
        size_t outcomes;
        Kind kind;
        const char* data;
        int code;
        const char* detail;
        // Kept apart from the flag, since a call with false still counts: Restart(true) followed
        // by Restart(false) gives 2 calls and the flag false.
        size_t restartCalls;
        bool restart;
    };
    // For example, Error(3800) followed by Success("1") gives 2 outcomes, the kind Error, the code
    // 3800 and null data: nothing of the later success gets through. A restart request is no
    // outcome, so on its own it leaves the kind at None.
    const ResponseCase cases[] = {
        {"nothing set", {}, 0, Kind::None, "null", 0, "null", 0, false},
        {"success without data", {Success("null")}, 1, Kind::Success, "null", 0, "null", 0, false},
        {"success with data",
         {Success(R"({"timeout": 15})")},
         1,
         Kind::Success,
         R"({"timeout": 15})",
         0,
         "null",
         0,
         false},
        {"error without detail", {Error(3800, "null")}, 1, Kind::Error, "null", 3800, "null", 0, false},
        {"error with detail",
         {Error(117, R"({"has_csp_fail": true})")},
         1,
         Kind::Error,
         "null",
         117,
         R"({"has_csp_fail": true})",
         0,
         false},
        {"restart then success",
         {Restart(true), Success("null")},
         1,
         Kind::Success,
         "null",
         0,
         "null",
         1,
         true},
        {"no restart then success",
         {Restart(false), Success("null")},
         1,
         Kind::Success,
         "null",
         0,
         "null",
         1,
         false},
        {"the last restart flag counts",
         {Restart(true), Restart(false), Success("null")},
         1,
         Kind::Success,
         "null",
         0,
         "null",
         2,
         false},
        {"restart without any outcome", {Restart(true)}, 0, Kind::None, "null", 0, "null", 1, true},
        {"two successes keep the first",
         {Success("1"), Success("2")},
         2,
         Kind::Success,
         "1",
         0,
         "null",
         0,
         false},
        {"success then error keeps the success",
         {Success("1"), Error(117, "null")},
         2,
         Kind::Success,
         "1",
         0,
         "null",
         0,
         false},
        {"error then success keeps the error",
         {Error(3800, "[\"x\"]"), Success("1")},
         2,
         Kind::Error,
         "null",
         3800,
         "[\"x\"]",
         0,
         false},
    };
    // Every row runs in both modes, because counting, kinds, codes and texts must not depend on
    // how the values are kept.
    for (const RecordingResponse::Keep keep :
         {RecordingResponse::Keep::Values, RecordingResponse::Keep::Texts}) {
        const bool keepsValues = keep == RecordingResponse::Keep::Values;
        for (const ResponseCase& c : cases) {
            SCOPED_TRACE(std::string(c.description) + (keepsValues ? ", values kept" : ", texts kept"));
            RecordingResponse recording(keep);
            APIResponse& response = recording;
            for (const ResponseCall& call : c.calls) call(response);
            EXPECT_EQ(c.outcomes, recording.Outcomes());
            EXPECT_EQ(c.kind, recording.OutcomeKind());
            EXPECT_EQ(c.kind == Kind::Success, recording.IsSuccess());
            EXPECT_EQ(c.kind == Kind::Error, recording.IsError());
            EXPECT_EQ(c.code, recording.ErrorCode());
            const Json::Value data = ParseJsonOrThrow(c.data);
            const Json::Value detail = ParseJsonOrThrow(c.detail);
            if (keepsValues) {
                EXPECT_EQ(data, recording.Data());
                EXPECT_EQ(detail, recording.ErrorDetail());
            } else {
                // With texts only, asking for a value throws even where the recorded value was
                // null or nothing was recorded, so a caller cannot take the lack of a value for a
                // null one.
                EXPECT_THROW(recording.Data(), std::logic_error);
                EXPECT_THROW(recording.ErrorDetail(), std::logic_error);
            }
            // The null checks and the texts are available in both modes, so code that uses only
            // these works with either.
            EXPECT_EQ(data.isNull(), recording.DataIsNull());
            EXPECT_EQ(tav_support::JsonText(data, ""), recording.DataText());
            EXPECT_EQ(detail.isNull(), recording.ErrorDetailIsNull());
            EXPECT_EQ(tav_support::JsonText(detail, ""), recording.ErrorDetailText());
            EXPECT_EQ(c.restartCalls, recording.HttpdRestartCalls());
            EXPECT_EQ(c.restartCalls != 0, recording.HttpdRestartCalled());
            EXPECT_EQ(c.restart, recording.HttpdRestart());
        }
    }
}

// The default mode keeps values, since Data() answers here. The source is changed after the call
// and then destroyed, so a response that merely referred to it could not pass.
TEST(RecordingResponseTest, KeepsItsOwnCopyOfTheData) {
    RecordingResponse recording;
    {
        Json::Value data(Json::objectValue);
        data["proxylist"] = Json::Value(Json::arrayValue);
        static_cast<APIResponse&>(recording).SetSuccess(data);
        // Comes after the recording on purpose: the expected array below is still empty.
        data["proxylist"].append("10.0.0.0/8");
    }
    EXPECT_EQ(ParseJsonOrThrow(R"({"proxylist": []})"), recording.Data());
}

TEST(RecordingResponseTest, KeepingTextsWritesTheValuesAsTheyStoodWhenRecorded) {
    // Two responses are needed, because one response would keep only the first outcome and drop
    // the error detail.
    RecordingResponse success(RecordingResponse::Keep::Texts);
    RecordingResponse error(RecordingResponse::Keep::Texts);
    {
        Json::Value data(Json::objectValue);
        data["proxylist"] = Json::Value(Json::arrayValue);
        data["proxylist"].append("10.0.0.0/8");
        static_cast<APIResponse&>(success).SetSuccess(data);
        // The detail is a member of the same object that is changed below, so the text must be
        // written during this call, not when it is first asked for.
        static_cast<APIResponse&>(error).SetError(3800, data["proxylist"]);
        // This later item must appear in neither text.
        data["proxylist"].append("::1");
    }
    // Compared as a string and not as parsed JSON, so the compact form without spaces or line
    // breaks is part of what is checked.
    EXPECT_EQ(R"({"proxylist":["10.0.0.0/8"]})", success.DataText());
    EXPECT_EQ(R"(["10.0.0.0/8"])", error.ErrorDetailText());
}

}  // namespace
