// The cost of progress reports. A million observations read through the
// module's read loop report a few hundred times (every 4096 observations);
// a search reports once per evaluated candidate. Each report that reaches the
// terminal's progress line costs a look at the clock; the line is redrawn a
// few times a second at most. Without the service the module's wrapper only
// checks the vector's size.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "store/progress.h"
#include "host/progress_line.h"
#include "host/runtime.h"

namespace {

void BM_ProgressLineReport(benchmark::State &state) {
    std::FILE *sink = std::fopen("/dev/null", "w");
    kavhost::ProgressLine line(sink, std::chrono::seconds(0));
    line.stepStarted(kavhost::StepSource{});
    int64_t n = 0;
    for (auto _ : state) line.searchProgress(++n, INT64_MAX);
    state.counters["draws"] = static_cast<double>(line.draws());
    line.stepEnded(0);
    std::fclose(sink);
}

void BM_ProgressServiceAbsent(benchmark::State &state) {
    kavhost::Runtime rt;
    rt.setProgressService(false);
    const kavServices *saved = hostVector;
    hostVector = rt.services();
    int64_t n = 0;
    for (auto _ : state) {
        progressSearch(++n, INT64_MAX);
        benchmark::DoNotOptimize(n);
    }
    hostVector = saved;
}

BENCHMARK(BM_ProgressLineReport);
BENCHMARK(BM_ProgressServiceAbsent);

} // namespace
