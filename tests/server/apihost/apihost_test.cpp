// The reference host against small probe and broken modules: how it loads
// modules and walks their tables, parses its command line and PARAMS, prints
// the answer envelope, survives handlers that throw or answer wrongly, and
// reports an answer it could not write, each with its exit status and a clear
// message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

using test_support::ProgramRun;
using test_support::RunProgram;
using test_support::TempRoot;

// apihost --root ROOT --module PROBE ARGS...
ProgramRun RunWithProbe(const TempRoot& root, const std::vector<std::string>& args,
                        const std::string& input = "") {
    // The caller's arguments come after the fixed options, so a test can add further options, such
    // as a second --root, as well as the command.
    std::vector<std::string> all{"--root", root.Path(), "--module", PROBE_MODULE};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(TAV_APIHOST_PATH, all, input);
}

// The folder must also still exist; a missing one counts as false here, where is_empty alone would
// throw.
bool IsEmptyFolder(const std::string& path) {
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// Removes $NIMB_ROOT for the test's lifetime and puts back what was there.
class ScopedNoRootEnv {
public:
    ScopedNoRootEnv() {
        // A variable that is set but empty is different from one that is not set, so hadOld_ keeps
        // that apart from the text in old_.
        const char* old = std::getenv("NIMB_ROOT");
        hadOld_ = old != nullptr;
        // The text is copied before unsetenv, because the pointer from getenv may not be used once
        // the environment changes.
        if (hadOld_) old_ = old;
        ::unsetenv("NIMB_ROOT");
    }
    ~ScopedNoRootEnv() {
        // Without an old value nothing is put back, and the variable stays unset as it was found.
        if (hadOld_) ::setenv("NIMB_ROOT", old_.c_str(), 1);
    }
    // A copy would restore the variable a second time, at the end of its own lifetime.
    ScopedNoRootEnv(const ScopedNoRootEnv&) = delete;
    ScopedNoRootEnv& operator=(const ScopedNoRootEnv&) = delete;

private:
    bool hadOld_;
    std::string old_;
};

TEST(ApihostEnvelopeTest, PrintsEachAnswerAsOneJsonObjectWithOkFirst) {
    struct EnvelopeCase {
        const char* method;
        const char* params;
        int exitCode;
        const char* out;
    };
    // Only null data is left out of the answer; false, 0, an empty text and an empty array are
    // printed. The restart member appears whenever it was given, even as false, and stands before
    // data or error. Members inside data come out sorted, so "list" precedes "timeout" although it
    // was sent second, and the lone byte 0xff passes through unchanged.
    const EnvelopeCase cases[] = {
        {"get", "{}", 0, "{\"ok\":true}\n"},
        {"get", R"({"data": null})", 0, "{\"ok\":true}\n"},
        {"get", R"({"data": false})", 0, "{\"ok\":true,\"data\":false}\n"},
        {"get", R"({"data": 0})", 0, "{\"ok\":true,\"data\":0}\n"},
        {"get", R"({"data": ""})", 0, "{\"ok\":true,\"data\":\"\"}\n"},
        {"get", R"({"data": []})", 0, "{\"ok\":true,\"data\":[]}\n"},
        {"get", R"({"data": {"timeout": 15, "list": ["a", 1]}})", 0,
         "{\"ok\":true,\"data\":{\"list\":[\"a\",1],\"timeout\":15}}\n"},
        {"get", R"({"data": "line\nbreak \"quoted\""})", 0,
         "{\"ok\":true,\"data\":\"line\\nbreak \\\"quoted\\\"\"}\n"},
        {"get", "{\"data\": \"caf\xc3\xa9 \xff\"}", 0, "{\"ok\":true,\"data\":\"caf\xc3\xa9 \xff\"}\n"},
        {"get", R"({"restart": true})", 0, "{\"ok\":true,\"restart_httpd\":true}\n"},
        {"get", R"({"restart": false, "data": 1})", 0, "{\"ok\":true,\"restart_httpd\":false,\"data\":1}\n"},
        {"fail", R"({"code": 3800})", 1, "{\"ok\":false,\"error\":{\"code\":3800}}\n"},
        {"fail", R"({"code": 117, "detail": null})", 1, "{\"ok\":false,\"error\":{\"code\":117}}\n"},
        {"fail", R"({"code": 117, "detail": {"has_csp_fail": true}})", 1,
         "{\"ok\":false,\"error\":{\"code\":117,\"detail\":{\"has_csp_fail\":true}}}\n"},
        {"fail", R"({"code": 3800, "detail": ["bad", 7], "restart": true})", 1,
         "{\"ok\":false,\"restart_httpd\":true,\"error\":{\"code\":3800,\"detail\":[\"bad\",7]}}\n"},
        {"fail", R"({"code": -1})", 1, "{\"ok\":false,\"error\":{\"code\":-1}}\n"},
    };
    TempRoot root;
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        ProgramRun run = RunWithProbe(root, {"call", "Probe.Echo", "1", c.method, c.params});
        // Success answers exit with 0 and error answers with 1; both go to standard output, and
        // standard error stays empty.
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ("", run.err);
    }
}

TEST(ApihostEnvelopeTest, AnswersStayOneLineAndReadBackAsTheValueSent) {
    // Control bytes and non-UTF-8 bytes are what a hostile client sends.
    const std::string data = "a\x01\x1f\tb\r\n\x7f\x80\xfe z\\";
    Json::Value params(Json::objectValue);
    params["data"] = data;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;  // so the request carries the raw bytes
    TempRoot root;
    // The parameters go in through standard input, named by "-", and not on the command line.
    ProgramRun run =
        RunWithProbe(root, {"call", "Probe.Echo", "1", "get", "-"}, Json::writeString(writer, params));
    ASSERT_EQ(0, run.exitCode) << run.err;
    // The first newline must be the last byte of the output, so the line break inside the data has
    // to be printed as an escape.
    EXPECT_EQ(run.out.size() - 1, run.out.find('\n'));
    // Parsing the answer gives back the original bytes, which shows that the escaping lost or
    // replaced nothing.
    EXPECT_EQ(data, run.Answer()["data"].asString());
}

TEST(ApihostParamsTest, ParamsReachTheHandlerWithNullAsTheResetState) {
    struct ParamsCase {
        const char* params;
        const char* report;  // the probe's report, as printed
    };
    // Each parameter is in one of four states. Only "set" carries the value sent; the other three
    // report the empty value of the type: [], false or 0. A wrong type is "invalid" and not
    // converted: 30.5 does not become 30, nor the text "true" a boolean.
    const ParamsCase cases[] = {
        {"{}",
         R"({"a":{"state":"absent","value":[]},"b":{"state":"absent","value":false},"i":{"state":"absent","value":0}})"},
        {R"({"i": null, "b": null, "a": null})",
         R"({"a":{"state":"reset","value":[]},"b":{"state":"reset","value":false},"i":{"state":"reset","value":0}})"},
        {R"({"i": 30, "b": true, "a": ["x"]})",
         R"({"a":{"state":"set","value":["x"]},"b":{"state":"set","value":true},"i":{"state":"set","value":30}})"},
        {R"({"i": 30.5, "b": "true", "a": "x"})",
         R"({"a":{"state":"invalid","value":[]},"b":{"state":"invalid","value":false},"i":{"state":"invalid","value":0}})"},
        // Duplicate keys: the last one wins, as jsoncpp reads them.
        {R"({"i": 1, "i": 2})",
         R"({"a":{"state":"absent","value":[]},"b":{"state":"absent","value":false},"i":{"state":"set","value":2}})"},
    };
    TempRoot root;
    for (const ParamsCase& c : cases) {
        SCOPED_TRACE(c.params);
        ProgramRun run = RunWithProbe(root, {"call", "Probe.Params", "1", "get", c.params});
        EXPECT_EQ(0, run.exitCode) << run.err;
        // The whole line is compared, so a report with an extra or missing member fails too.
        EXPECT_EQ(std::string("{\"ok\":true,\"data\":") + c.report + "}\n", run.out);
    }
}

TEST(ApihostParamsTest, ParamsFromStandardInputAreReadWhole) {
    TempRoot root;
    // Blanks and line breaks around and inside the object are legal JSON and must not end the
    // reading early; a reader that took just the first line would see only the opening of the
    // object.
    ProgramRun run = RunWithProbe(root, {"call", "Probe.Params", "1", "get", "-"}, "  {\"i\":\n 12}\n\n");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(12, run.Answer()["data"]["i"]["value"].asInt());
    // An empty input is refused with exit 2. That differs from leaving PARAMS out altogether,
    // which means {}.
    ProgramRun empty = RunWithProbe(root, {"call", "Probe.Params", "1", "get", "-"});
    EXPECT_EQ(2, empty.exitCode) << Describe(empty);
}

TEST(ApihostParamsTest, ParamsThatAreNotOneJsonObjectAreRefusedWithoutCallingTheHandler) {
    // 5000 nested arrays go far beyond jsoncpp's default nesting limit of 1000, where the parser
    // throws. This must end as an ordinary refusal and not as a crash.
    const std::string deep = std::string("{\"a\":") + std::string(5000, '[') + std::string(5000, ']') + "}";
    const std::vector<std::string> refused = {
        "",
        " ",
        "[]",
        "null",
        "1",
        "\"text\"",
        "true",
        "{",
        "{\"a\": 1",
        "{} x",
        "{}{}",
        "{} {}",
        "{\"a\": 1} // comment",
        "/* comment */ {}",
        "{'a': 1}",
        "{a: 1}",
        "{\"a\": 1,}",
        "{\"a\": NaN}",
        deep,
        // What jsoncpp's strict mode takes but RFC 8259 does not.
        "{\"i\": 31/*c*/}",
        "{/*c*/}",
        "{\"i\": 1 // c\n}",
        "{\"i\": 034}",
        "{\"i\": -}",
        "{\"i\": +35}",
        "{\"i\": 36.}",
        "{\"a\": [\"x\ty\"]}",
        "{\"a\": [\"x\ny\"]}",
        "\xef\xbb\xbf{}",
        "{\"a\": [\"\\udc00\"]}",
    };
    // Both ways of passing PARAMS run through the same list, so neither can be more lenient than
    // the other.
    for (bool fromStdin : {false, true}) {
        for (const std::string& params : refused) {
            // The cut at 40 characters keeps the deeply nested case from flooding the trace.
            SCOPED_TRACE((fromStdin ? "stdin: " : "argument: ") + params.substr(0, 40));
            // Each case gets a root of its own, because Probe.Touch leaves a file behind when it
            // runs, and one handler call would otherwise spoil the check for all later cases.
            TempRoot root;
            ProgramRun run = fromStdin ? RunWithProbe(root, {"call", "Probe.Touch", "1", "set", "-"}, params)
                                       : RunWithProbe(root, {"call", "Probe.Touch", "1", "set", params});
            EXPECT_EQ(2, run.exitCode) << Describe(run);
            EXPECT_EQ("", run.out);
            // The message has to name PARAMS; exit 2 alone would also fit an unknown row or a
            // module that did not load.
            EXPECT_NE(std::string::npos, run.err.find("PARAMS")) << run.err;
            EXPECT_TRUE(IsEmptyFolder(root.Path())) << "the handler ran";
        }
    }
    // The same handler does run for a good request.
    TempRoot root;
    // This is the counter-check: if Probe.Touch never wrote its file, the empty folders above
    // would prove nothing.
    ProgramRun run = RunWithProbe(root, {"call", "Probe.Touch", "1", "set", "{}"});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_TRUE(root.Exists("called"));
}

TEST(ApihostCommandLineTest, BadCommandLinesAreRefusedWithUsageAndNothingCalled) {
    struct CommandCase {
        std::vector<std::string> args;  // after --root ROOT --module PROBE
        const char* message;
    };
    // The bad versions stand in front of a row that exists as version 1, so a lenient parser would
    // run the handler. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; 2147483648 is
    // one more than the largest 32-bit int. Forms such as "+1", " 1" and "0x1" are accepted by
    // common number parsers and must be refused here.
    const std::vector<CommandCase> cases = {
        {{}, "no command"},
        {{"touch"}, "unknown command"},
        {{"--verbose", "list"}, "unknown option"},
        {{"--root"}, "--root needs a value"},
        {{"--module"}, "--module needs a value"},
        {{"--root", "", "list"}, "non-empty"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"call"}, "call takes"},
        {{"call", "Probe.Touch"}, "call takes"},
        {{"call", "Probe.Touch", "1"}, "call takes"},
        {{"call", "Probe.Touch", "1", "set", "{}", "{}"}, "call takes"},
        {{"call", "Probe.Touch", "one", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "1.0", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "+1", "set"}, "VERSION"},
        {{"call", "Probe.Touch", " 1", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "1 ", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "0x1", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "-", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "4294967297", "set"}, "VERSION"},
        {{"call", "Probe.Touch", "2147483648", "set"}, "VERSION"},
    };
    for (const CommandCase& c : cases) {
        std::string joined;
        // The brackets show empty arguments and stray blanks in the trace: a version of " 1" reads
        // as [ 1].
        for (const std::string& arg : c.args) joined += "[" + arg + "]";
        SCOPED_TRACE(joined);
        TempRoot root;
        ProgramRun run = RunWithProbe(root, c.args);
        EXPECT_EQ(2, run.exitCode) << Describe(run);
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // The usage belongs on standard error here, while standard output stays empty, so a caller
        // reading answers never mistakes it for one.
        EXPECT_NE(std::string::npos, run.err.find("usage: apihost")) << run.err;
        EXPECT_TRUE(IsEmptyFolder(root.Path())) << "the handler ran";
    }
}

TEST(ApihostCommandLineTest, HelpPrintsTheWholeUsageOnStandardOutputAndExitsZero) {
    // Help wins wherever it stands: after a module option, and also in front of a complete call,
    // which must then not run.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"-h"},
        {"--module", PROBE_MODULE, "--help"},
        {"--help", "call", "Probe.Touch", "1", "set"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " ... " + args.back());
        TempRoot root;
        std::vector<std::string> all = {"--root", root.Path()};
        all.insert(all.end(), args.begin(), args.end());
        ProgramRun run = RunProgram(TAV_APIHOST_PATH, all);
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ("", run.err);
        // Position 0 means that the output starts with the usage line, not merely that it contains
        // it.
        EXPECT_EQ(0u, run.out.find("usage: apihost")) << run.out;
        // What PARAMS is, what null means, where the root comes from, and
        // the four exit statuses.
        for (const char* says :
             {"PARAMS", "RFC 8259", "\"-\" reads it from", "absent means {}",
              "value is null asks for the setting's default", "$NIMB_ROOT", "./var of the current folder",
              "Exit status:", "\n  0  a success answer", "\n  1  an error answer", "\n  2  not served",
              "\n  3  no answer to rely on"}) {
            // The phrases are searched one by one, so the wording between them can change freely,
            // while dropping one of these facts from the help fails the test.
            EXPECT_NE(std::string::npos, run.out.find(says)) << "does not say " << says;
        }
        EXPECT_TRUE(IsEmptyFolder(root.Path())) << "the handler ran";
    }
}

TEST(ApihostCommandLineTest, RowsAreMatchedByApiVersionAndMethodExactly) {
    struct MatchCase {
        std::vector<std::string> call;  // API VERSION METHOD
        int exitCode;
        const char* out;
    };
    // The refused calls are near misses of rows that exist: another letter case, a trailing blank,
    // a bare prefix of the name, a version between served ones. Version -3 is served, so a minus
    // sign is valid in a version although a plus sign is not.
    const std::vector<MatchCase> cases = {
        {{"Probe.Version", "1", "get"}, 0, "{\"ok\":true,\"data\":1}\n"},
        {{"Probe.Version", "2", "get"}, 0, "{\"ok\":true,\"data\":2}\n"},
        {{"Probe.Version", "-3", "get"}, 0, "{\"ok\":true,\"data\":-3}\n"},
        {{"Probe.Version", "3", "get"}, 2, ""},
        {{"Probe.Version", "0", "get"}, 2, ""},
        {{"Probe.Version", "1", "GET"}, 2, ""},
        {{"Probe.Version", "1", "set"}, 2, ""},
        {{"probe.version", "1", "get"}, 2, ""},
        {{"Probe.Version ", "1", "get"}, 2, ""},
        {{"Probe", "1", "get"}, 2, ""},
    };
    TempRoot root;
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.call[0] + " " + c.call[1] + " " + c.call[2]);
        ProgramRun run = RunWithProbe(root, {"call", c.call[0], c.call[1], c.call[2]});
        EXPECT_EQ(c.exitCode, run.exitCode) << Describe(run);
        EXPECT_EQ(c.out, run.out);
        // Exit 2 has several causes; the message shows that the lookup failed and not the command
        // line or the loading.
        if (c.exitCode == 2) {
            EXPECT_NE(std::string::npos, run.err.find("no module serves")) << run.err;
        }
    }
}

TEST(ApihostCommandLineTest, TheRootComesFromTheOptionThenTheEnvironmentThenDotVar) {
    TempRoot root;
    TempRoot other;
    // Probe.Root answers with the root it sees, so each run reports which source won.
    const std::vector<std::string> call = {"--module", PROBE_MODULE, "call", "Probe.Root", "1", "get"};
    {
        // The variable and the option name different folders at the same time; the run with the
        // option must report root, and the one without it other.
        test_support::ScopedRootEnv env(other.Path());
        std::vector<std::string> withRoot = {"--root", root.Path()};
        withRoot.insert(withRoot.end(), call.begin(), call.end());
        EXPECT_EQ(root.Path(), RunProgram(TAV_APIHOST_PATH, withRoot).Answer()["data"].asString());
        EXPECT_EQ(other.Path(), RunProgram(TAV_APIHOST_PATH, call).Answer()["data"].asString());
    }
    {
        // A variable that is set but empty counts like an unset one and leads to ./var.
        test_support::ScopedRootEnv emptyEnv("");
        EXPECT_EQ("./var", RunProgram(TAV_APIHOST_PATH, call).Answer()["data"].asString());
    }
    // Created after the blocks above have closed, so it removes whatever value the variable has by
    // then, and it holds until the test ends.
    ScopedNoRootEnv noEnv;
    EXPECT_EQ("./var", RunProgram(TAV_APIHOST_PATH, call).Answer()["data"].asString());
}

TEST(ApihostCommandLineTest, ListPrintsOneLinePerRowOfEveryModuleInOrder) {
    TempRoot root;
    ProgramRun run = RunWithProbe(root, {"list"});
    EXPECT_EQ(0, run.exitCode) << run.err;
    // The comparison is exact, so the 13 rows must appear in table order, each as name, version
    // and method with single blanks.
    EXPECT_EQ(
        "Probe.Echo 1 get\nProbe.Echo 1 fail\nProbe.Throw 1 std\nProbe.Throw 1 int\n"
        "Probe.Throw 1 answered\nProbe.Silent 1 get\nProbe.Twice 1 get\nProbe.Root 1 get\n"
        "Probe.Touch 1 set\nProbe.Params 1 get\nProbe.Version 1 get\nProbe.Version 2 get\n"
        "Probe.Version -3 get\n",
        run.out);
    // One module that cannot be served makes the whole run fail, even though the second one is
    // good.
    ProgramRun both = RunProgram(TAV_APIHOST_PATH, {"--root", root.Path(), "--module", BAD_ROW_MODULE,
                                                    "--module", PROBE_MODULE, "list"});
    EXPECT_EQ(2, both.exitCode) << Describe(both);
    ProgramRun twoModules = RunProgram(TAV_APIHOST_PATH, {"--root", root.Path(), "--module", TAV_MODULE_PATH,
                                                          "--module", PROBE_MODULE, "list"});
    EXPECT_EQ(0, twoModules.exitCode) << twoModules.err;
    EXPECT_EQ(0u, twoModules.out.find("NIMB.Core.Security.TAV 1 get\n"));
    // The last row of the first module is followed directly by the first row of the second, so
    // modules are listed in the order given, with nothing between them.
    EXPECT_NE(std::string::npos,
              twoModules.out.find("NIMB.Core.Security.TAV.Proxy 1 set\nProbe.Echo 1 get\n"));
    EXPECT_TRUE(IsEmptyFolder(root.Path()));
}

TEST(ApihostLoaderTest, ModulesThatCannotBeServedAreRefusedWithAClearMessage) {
    TempRoot files;
    // The file exists and has the usual ending but is no shared object, which separates this case
    // from the missing file.
    files.Write("not-a-module.so", "this is text, not a shared object\n");
    struct LoaderCase {
        const char* description;
        std::string module;
        const char* message;
    };
    // The cases follow the stages of loading: opening the file, finding GetAPITable, getting a
    // table from it, then walking the rows. The walk stops at 10000 rows, so a table without its
    // end row is refused instead of being read on without limit.
    const std::vector<LoaderCase> cases = {
        {"missing file", files.File("missing.so"), "cannot load module"},
        {"not a shared object", files.File("not-a-module.so"), "cannot load module"},
        {"no GetAPITable", NO_TABLE_MODULE, "has no GetAPITable"},
        {"GetAPITable gives null", NULL_TABLE_MODULE, "GetAPITable returned no table"},
        {"a row with a handler but no names", BAD_ROW_MODULE,
         "row 2 of its table is neither complete nor the all-zero end row"},
        {"no end row within the limit", ENDLESS_TABLE_MODULE,
         "no all-zero end row within the first 10000 rows"},
    };
    for (const LoaderCase& c : cases) {
        for (const char* command : {"list", "call"}) {
            SCOPED_TRACE(std::string(c.description) + ", " + command);
            TempRoot root;
            std::vector<std::string> args = {"--root", root.Path(), "--module", c.module, command};
            // The call needs its three words; without them it would be refused for its form, and
            // the message of the loader would not be what is tested.
            if (std::string(command) == "call") args.insert(args.end(), {"Probe.Bad", "1", "get"});
            ProgramRun run = RunProgram(TAV_APIHOST_PATH, args);
            EXPECT_EQ(2, run.exitCode) << Describe(run);
            EXPECT_EQ("", run.out);
            EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
            // The path must be in the message, because several modules can be given in one run.
            EXPECT_NE(std::string::npos, run.err.find(c.module)) << "names the module: " << run.err;
            EXPECT_TRUE(IsEmptyFolder(root.Path()));
        }
    }
}

TEST(ApihostLoaderTest, AHandlerThatThrowsOrAnswersWronglyGetsTheHostsOwnError) {
    struct FaultCase {
        const char* api;
        const char* method;
        const char* message;
    };
    // The "answered" case sets an answer before it throws, and Probe.Twice sets two. In neither
    // case may an answer of the handler reach the caller.
    const FaultCase cases[] = {
        {"Probe.Throw", "std", "let an exception escape: std::runtime_error: probe failure"},
        {"Probe.Throw", "int", "let an exception escape: int"},
        {"Probe.Throw", "answered", "let an exception escape: std::logic_error: thrown after the answer"},
        {"Probe.Silent", "get", "set 0 answers instead of exactly one"},
        {"Probe.Twice", "get", "set 2 answers instead of exactly one"},
    };
    TempRoot root;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.method);
        ProgramRun run = RunWithProbe(root, {"call", c.api, "1", c.method});
        // Exit 3 keeps a handler that failed apart from exit 1, where the handler itself answered
        // with an error.
        EXPECT_EQ(3, run.exitCode) << Describe(run);
        // Standard output carries the same fixed body for each fault; the details, such as the
        // exception text, appear only on standard error.
        EXPECT_EQ("{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n", run.out);
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(std::string(c.api) + " 1 " + c.method)) << run.err;
    }
}

// Standard output as it can fail under a host program.
enum class BrokenOutput {
    Full,      // /dev/full: every write fails with ENOSPC
    NoReader,  // a pipe whose reading end is closed: EPIPE, and SIGPIPE
    Closed,    // no standard output at all
};

const char* Name(BrokenOutput how) {
    return how == BrokenOutput::Full       ? "/dev/full"
           : how == BrokenOutput::NoReader ? "pipe without reader"
                                           : "closed";
}

// Runs apihost ARGS with standard output broken as told, SIGPIPE at its
// default action, standard input empty; collects exit status and stderr.
ProgramRun RunWithBrokenOutput(BrokenOutput how, const std::vector<std::string>& args) {
    // These strings own the text that argv points into, so the vector must not change once the
    // pointers are taken. All of it is built before the fork, which leaves the child nothing to
    // allocate.
    std::vector<std::string> argvText{TAV_APIHOST_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int err[2];
    // Close-on-exec keeps the original pipe ends out of apihost. The copies that dup2 makes in the
    // child do not inherit the flag, so standard error itself survives the exec.
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Stays -1 for Closed, and the child takes that as the sign to close descriptor 1.
    int out = -1;
    if (how == BrokenOutput::Full) out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (how == BrokenOutput::NoReader) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(pipe[0]);  // before the child starts, so no write can land
        out = pipe[1];
    }
    if (how != BrokenOutput::Closed && out < 0) throw std::runtime_error("cannot open the output");
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // Between fork and exec the child makes only plain system calls. If execv fails, _exit ends it
    // with 127 without running the exit handlers or flushing the buffers it shares with the test
    // process.
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // the test ignores it; apihost must cope without that
        ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
        } else {
            ::close(1);
        }
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(in);
    if (out >= 0) ::close(out);
    ProgramRun run;
    char buffer[4096];
    // The end of the stream comes only when all writing ends are closed, which is why the parent
    // closed its own first. Reading before waiting matters too: a child that filled the pipe would
    // block, and waitpid would never return.
    for (;;) {
        const ssize_t got = ::read(err[0], buffer, sizeof buffer);
        if (got > 0) {
            run.err.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal becomes 128 plus its number, as shells report it. A run killed by SIGPIPE
    // would give 141 and so could not pass for the 3 that the tests want.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ApihostOutputTest, AnAnswerThatCannotBeWrittenIsExit3WithAMessage) {
    struct OutputCase {
        const char* description;
        std::vector<std::string> args;  // after --root ROOT
        const char* alsoSays;           // more that stderr must hold; "" for nothing
    };
    // Between them the cases cover everything written to standard output: answers of both kinds,
    // the host's own error, the list and the help. Each must end with 3, even where the run would
    // otherwise exit with 0 or 1.
    const std::vector<OutputCase> cases = {
        {"a success answer",
         {"--module", PROBE_MODULE, "call", "Probe.Echo", "1", "get", R"({"data": 1})"},
         ""},
        {"an error answer",
         {"--module", PROBE_MODULE, "call", "Probe.Echo", "1", "fail", R"({"code": 3800})"},
         ""},
        {"the host's own error",
         {"--module", PROBE_MODULE, "call", "Probe.Throw", "1", "std"},
         "probe failure"},
        {"the list", {"--module", PROBE_MODULE, "list"}, ""},
        {"the help", {"--help"}, ""},
    };
    for (BrokenOutput how : {BrokenOutput::Full, BrokenOutput::NoReader, BrokenOutput::Closed}) {
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(c.description) + ", standard output " + Name(how));
            TempRoot root;
            std::vector<std::string> args = {"--root", root.Path()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // Each of the five cases runs with each of the three kinds of broken output, 15 runs
            // in all.
            ProgramRun run = RunWithBrokenOutput(how, args);
            EXPECT_EQ(3, run.exitCode) << run.err;
            EXPECT_NE(std::string::npos,
                      run.err.find("apihost: cannot write the answer to standard output: "))
                << run.err;
            // An empty alsoSays is found at position 0 and so passes. For the throwing handler it
            // demands that the failed write does not hide the first fault: both messages must be
            // there.
            EXPECT_NE(std::string::npos, run.err.find(c.alsoSays)) << run.err;
        }
    }
}

TEST(ApihostOutputTest, AChangeStoredBeforeItsAnswerIsLostIsNotReportedAsSuccess) {
    // The module stores the time-out, then the answer cannot get out: the
    // caller must not take the run for a success, nor for one that changed
    // nothing.
    for (BrokenOutput how : {BrokenOutput::Full, BrokenOutput::NoReader, BrokenOutput::Closed}) {
        SCOPED_TRACE(Name(how));
        TempRoot root;
        // No --module is given here, so this run also relies on apihost finding the module by
        // itself.
        ProgramRun run = RunWithBrokenOutput(
            how, {"--root", root.Path(), "call", "NIMB.Core.Security.TAV", "4", "set", R"({"timeout": 31})"});
        EXPECT_EQ(3, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("cannot write the answer")) << run.err;
        // The root started empty, so the exact text shows that this one setting was stored and
        // that the failed answer did not undo it.
        EXPECT_EQ("tavtimeout=\"31\"\n", root.Read("etc/system.conf"));
    }
}

}  // namespace
