// The cost of one request of every row of the module's table, served through
// the real host libraries on a temporary root: time per request and the
// read/write system calls and bytes the process spent on it (from the
// kernel's /proc/self/io accounting). Besides, one parse of a 2,000-key
// settings file, to hold a "get" against.
//
// Each case runs on its own root, with either an empty settings file or one
// of 2,000 keys. A "set" either changes nothing (it sends what is stored) or
// changes every setting of its row (it alternates two states). Before timing,
// each case checks that its requests succeed and that "no change" leaves every
// file byte for byte while "change" rewrites something each time.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_root.h"
#include "bench/io_counters.h"
#include "hostapi/settings.h"
#include "hostlibs/webapi/json_request.h"
#include "server/loader/module_set.h"
#include "support/status.h"

namespace tav_bench {
namespace {

constexpr std::size_t kLargeFileKeys = 2000;

enum class FileSize { Empty, Large };
enum class SetKind { NoChange, Change };

struct Case {
    Row row;
    FileSize file;
    SetKind kind;  // set rows only
};

std::string CaseName(const Case& c) {
    char number[8];
    std::snprintf(number, sizeof number, "r%02d", c.row.number);
    std::string name =
        std::string(number) + "/" + c.row.apiName + "/v" + std::to_string(c.row.version) + "/" + c.row.method;
    if (std::string(c.row.method) == "set") name += c.kind == SetKind::Change ? "/change" : "/nochange";
    name += c.file == FileSize::Empty ? "/keys:0" : "/keys:2000";
    return name;
}

// The rows of the module under test, loaded once for the whole run.
const tav_loader::MethodTable* gTable = nullptr;

// Serves one request as the host does: it owns the request and the response
// for the call.
void Serve(APIHandler handler, const Json::Value& params, NIMB::RecordingResponse& response) {
    NIMB::JsonRequest request(params);
    handler(&request, &response);
}

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

APIHandler HandlerOf(const Row& row) {
    const tav_loader::Row* found = gTable->Find(row.apiName, row.version, row.method);
    Require(found != nullptr,
            std::string("no row for ") + row.apiName + " " + std::to_string(row.version) + " " + row.method);
    return found->handler;
}

void RequireSuccess(const NIMB::RecordingResponse& response, const std::string& what) {
    Require(response.Outcomes() == 1 && response.IsSuccess(),
            what + ": expected one success answer, got code " + std::to_string(response.ErrorCode()));
}

// Lays out the root of a case: the settings file and, for the large file,
// state A stored everywhere (rule store and proxy list included).
void PrepareRoot(const BenchRoot& root, const Case& c) {
    if (c.file == FileSize::Empty) {
        root.Write("etc/system.conf", "");
        return;
    }
    root.Write("etc/system.conf", SettingsFileText(kLargeFileKeys, StateASettings()));
    // B then A through the module itself, so every store holds state A as the
    // module writes it.
    for (const Row& row : Rows()) {
        // The one "set" row that covers every setting of the case's API.
        const bool coversAll = row.api != Api::Security || row.version == 4;
        if (row.api != c.row.api || std::string(row.method) != "set" || !coversAll) continue;
        const APIHandler set = HandlerOf(row);
        for (ParamState state : {ParamState::B, ParamState::A}) {
            NIMB::RecordingResponse response;
            Serve(set, SetParams(row, state), response);
            RequireSuccess(response, "priming the root");
        }
    }
}

// The parameters the timed loop alternates between (the same one twice when
// nothing may change).
struct LoopParams {
    Json::Value even, odd;
};

LoopParams ParamsFor(const Case& c) {
    if (std::string(c.row.method) == "get")
        return {Json::Value(Json::objectValue), Json::Value(Json::objectValue)};
    if (c.kind == SetKind::Change) return {SetParams(c.row, ParamState::B), SetParams(c.row, ParamState::A)};
    const Json::Value same =
        SetParams(c.row, c.file == FileSize::Empty ? ParamState::Defaults : ParamState::A);
    return {same, same};
}

// Runs the loop's first two requests once and checks what they did to the
// root. The loop then starts where this left off.
void CheckRequests(const BenchRoot& root, const Case& c, APIHandler handler, const LoopParams& params) {
    const bool changes = std::string(c.row.method) == "set" && c.kind == SetKind::Change;
    for (const Json::Value* p : {&params.even, &params.odd}) {
        const auto before = root.Snapshot();
        NIMB::RecordingResponse response;
        Serve(handler, *p, response);
        RequireSuccess(response, CaseName(c));
        if (std::string(c.row.method) == "get") Require(response.Data().isObject(), "get answered no object");
        const bool changed = root.Snapshot() != before;
        Require(changed == changes, CaseName(c) + (changes ? ": a change request wrote nothing"
                                                           : ": a request that should change nothing wrote"));
    }
}

void RunCase(benchmark::State& state, Case c) {
    try {
        BenchRoot root;
        PrepareRoot(root, c);
        const APIHandler handler = HandlerOf(c.row);
        const LoopParams params = ParamsFor(c);
        CheckRequests(root, c, handler, params);
        const double fileBytes = static_cast<double>(root.Snapshot()["etc/system.conf"].size());

        const IoCounters probe = ProbeCost();
        const IoCounters start = IoCounters::Now();
        bool odd = false;
        for (auto _ : state) {
            NIMB::JsonRequest request(odd ? params.odd : params.even);
            NIMB::RecordingResponse response;
            handler(&request, &response);
            if (!response.IsSuccess()) {
                state.SkipWithError("a request did not succeed");
                break;
            }
            odd = !odd;
        }
        const IoCounters used = IoCounters::Now() - start - probe;

        using benchmark::Counter;
        state.counters["rd_calls"] = Counter(static_cast<double>(used.readCalls), Counter::kAvgIterations);
        state.counters["wr_calls"] = Counter(static_cast<double>(used.writeCalls), Counter::kAvgIterations);
        state.counters["rd_bytes"] = Counter(static_cast<double>(used.readBytes), Counter::kAvgIterations);
        state.counters["wr_bytes"] = Counter(static_cast<double>(used.writeBytes), Counter::kAvgIterations);
        state.counters["conf_bytes"] = fileBytes;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// One parse of the 2,000-key file: a fresh reader and one read, which loads
// the whole file.
void ParseSettingsOnce(benchmark::State& state) {
    try {
        BenchRoot root;
        root.Write("etc/system.conf", SettingsFileText(kLargeFileKeys, StateASettings()));
        {
            NimbConf check;
            Require(std::string(check.Info("tavtimeout", "")) == "30", "the reader does not see the file");
        }
        const IoCounters probe = ProbeCost();
        const IoCounters start = IoCounters::Now();
        for (auto _ : state) {
            NimbConf conf;
            benchmark::DoNotOptimize(conf.Info("tavtimeout", ""));
        }
        const IoCounters used = IoCounters::Now() - start - probe;
        using benchmark::Counter;
        state.counters["rd_calls"] = Counter(static_cast<double>(used.readCalls), Counter::kAvgIterations);
        state.counters["rd_bytes"] = Counter(static_cast<double>(used.readBytes), Counter::kAvgIterations);
        state.counters["conf_bytes"] = static_cast<double>(root.Snapshot()["etc/system.conf"].size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

const char* const kParseName = "parse/NimbConf+Info/keys:2000";
const char* const kGetV4Name = "r04/NIMB.Core.Security.TAV/v4/get/keys:2000";
constexpr int kComparedRepetitions = 5;

// Shows the runs as the console does, and keeps each case's figures for a
// table in case order and the comparison printed at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_Defaults : OO_Tabular) {}

    // A case that runs repeatedly counts with its median.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(single || median)) continue;
            Figures& figures = cases_[run.run_name.function_name];
            figures.realTime = run.GetAdjustedRealTime();
            figures.cpuTime = run.GetAdjustedCPUTime();
            figures.unit = benchmark::GetTimeUnitString(run.time_unit);
            figures.readCalls = Value(run, "rd_calls");
            figures.writeCalls = Value(run, "wr_calls");
            figures.readBytes = Value(run, "rd_bytes");
            figures.writeBytes = Value(run, "wr_bytes");
            figures.fileBytes = Value(run, "conf_bytes");
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintSummary(std::ostream& out) const {
        out << "\n| case | time | CPU | read calls | write calls | bytes read | bytes written | settings "
               "file |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
        char line[512];
        for (const auto& [name, f] : cases_) {
            std::snprintf(line, sizeof line,
                          "| %s | %.1f %s | %.1f %s | %.1f | %.1f | %.0f | %.0f | %.0f |\n", name.c_str(),
                          f.realTime, f.unit.c_str(), f.cpuTime, f.unit.c_str(), f.readCalls, f.writeCalls,
                          f.readBytes, f.writeBytes, f.fileBytes);
            out << line;
        }
        if (cases_.count(kParseName) == 0 || cases_.count(kGetV4Name) == 0) return;
        const Figures& parse = cases_.at(kParseName);
        const Figures& get = cases_.at(kGetV4Name);
        out << "\n\"get\" of NIMB.Core.Security.TAV v4 against one parse of the same 2,000-key file"
            << " (medians of " << kComparedRepetitions << " interleaved runs):\n"
            << "  parse " << parse.realTime << " " << parse.unit << ", get " << get.realTime << " "
            << get.unit << ", ratio " << get.realTime / parse.realTime << " (target <= 2)\n";
        if (get.fileBytes > 0) {
            out << "  bytes read per get / file size: " << get.readBytes / get.fileBytes
                << " (1 means the file is read once)\n";
        }
    }

private:
    struct Figures {
        double realTime = 0, cpuTime = 0;
        std::string unit;
        double readCalls = 0, writeCalls = 0, readBytes = 0, writeBytes = 0, fileBytes = 0;
    };

    static double Value(const Run& run, const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
    }

    std::map<std::string, Figures> cases_;
};

void RegisterAll() {
    // The parse and the "get" it is held against run one right after the
    // other, so that both meet the same state of the machine.
    const Case getV4{Rows()[3], FileSize::Large, SetKind::NoChange};
    benchmark::RegisterBenchmark(kParseName, ParseSettingsOnce)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kComparedRepetitions);
    benchmark::RegisterBenchmark(kGetV4Name, RunCase, getV4)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kComparedRepetitions);
    for (const Row& row : Rows()) {
        for (FileSize file : {FileSize::Empty, FileSize::Large}) {
            std::vector<SetKind> kinds = {SetKind::NoChange};
            if (std::string(row.method) == "set") kinds.push_back(SetKind::Change);
            for (SetKind kind : kinds) {
                const Case c{row, file, kind};
                if (CaseName(c) == kGetV4Name) continue;  // registered above
                benchmark::RegisterBenchmark(CaseName(c).c_str(), RunCase, c)->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

}  // namespace
}  // namespace tav_bench

int main(int argc, char** argv) {
    // Repetitions of the compared pair are interleaved by default, so a slow
    // moment of the machine does not fall on one side only; a flag given on
    // the command line comes later and wins.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    try {
        const tav_support::StatusOr<std::unique_ptr<tav_loader::ModuleSet>> modules =
            tav_loader::ModuleSet::Open({TAV_BENCH_MODULE_PATH});
        if (!modules.ok()) throw std::runtime_error(modules.status().message());
        tav_bench::gTable = &(*modules)->Table();
        tav_bench::RegisterAll();
        tav_bench::SummaryReporter reporter(isatty(STDOUT_FILENO) != 0);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintSummary(std::cout);
        benchmark::Shutdown();
    } catch (const std::exception& error) {
        std::cerr << "tav_request_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
