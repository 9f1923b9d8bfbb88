// The cost of one page of GET /events over a log at its largest: the log and
// its four old files each just under 16 MiB of realistic lines (about 100,000
// a file, 500,000 in all), read through the same reader the web host uses.
// Cases: the newest page (what the admin page asks first), and a page whose
// "before" points into the oldest file, near that file's end (cheap: the
// newer files are skipped by their first lines) and near its start (the
// dearest page there is: most of one file read backwards).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_root.h"
#include "hostlibs/eventlog/event_reader.h"
#include "hostlibs/eventlog/log_file.h"

namespace {

const char kLog[] = "var/log/events.jsonl";
constexpr int kFiles = 5;

// A line as the writer writes it, about 160 bytes.
std::string Line(std::uint64_t seq) {
    return "{\"seq\":" + std::to_string(seq) +
           ",\"args\":[\"admin\",\"192.0.2.17\",\"NIMB.Core.Security.TAV "
           "4\",\"trial\"],\"id\":\"0x11B01024\","
           "\"level\":1,\"time\":\"2026-12-22T16:20:00Z\",\"type\":2}\n";
}

// The five files, filled to just under the rotation size; lines numbered 1
// (the oldest, in .4) up to lastSeq (the newest, in the log).
class FullLog {
public:
    FullLog() {
        const off_t maxBytes = event_log::Rotation().maxBytes;
        std::uint64_t seq = 1;
        for (int generation = kFiles - 1; generation >= 0; --generation) {
            std::string text;
            if (generation == kFiles - 1) oldestFirst_ = seq;
            while (static_cast<off_t>(text.size() + Line(seq).size()) <= maxBytes) text += Line(seq++);
            root_.Write(generation == 0 ? kLog : std::string(kLog) + "." + std::to_string(generation), text);
            if (generation == kFiles - 1) oldestLast_ = seq - 1;
        }
        lastSeq_ = seq - 1;
    }
    const std::string& Root() const { return root_.Path(); }
    std::uint64_t OldestFirst() const { return oldestFirst_; }
    std::uint64_t OldestLast() const { return oldestLast_; }
    std::uint64_t LastSeq() const { return lastSeq_; }

private:
    tav_bench::BenchRoot root_;
    std::uint64_t oldestFirst_ = 0;
    std::uint64_t oldestLast_ = 0;
    std::uint64_t lastSeq_ = 0;
};

const FullLog& Log() {
    static const FullLog log;
    return log;
}

enum class Where { kNewest, kOldestFileEnd, kOldestFileStart };

void PageOfFullLog(benchmark::State& state) {
    const FullLog& log = Log();
    const auto where = static_cast<Where>(state.range(0));
    const auto limit = static_cast<std::size_t>(state.range(1));
    std::optional<std::uint64_t> before;
    if (where == Where::kOldestFileEnd) before = log.OldestLast() - 10;
    if (where == Where::kOldestFileStart) before = log.OldestFirst() + limit + 1;
    const event_log::EventReader reader(tav_support::RootedPath{log.Root(), kLog}, 4);
    for (auto _ : state) {
        tav_support::StatusOr<event_log::EventPage> page = reader.Page(before, limit);
        if (!page.ok() || page->events.size() != limit) {
            state.SkipWithError(page.ok() ? "short page" : page.status().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(page->events.front().sequence);
    }
    state.counters["lines_in_log"] = static_cast<double>(log.LastSeq());
}

}  // namespace

BENCHMARK(PageOfFullLog)
    ->ArgNames({"where", "limit"})
    ->Args({static_cast<int>(Where::kNewest), 100})
    ->Args({static_cast<int>(Where::kNewest), 500})
    ->Args({static_cast<int>(Where::kOldestFileEnd), 100})
    ->Args({static_cast<int>(Where::kOldestFileStart), 100})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
