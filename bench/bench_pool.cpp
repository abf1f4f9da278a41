// The bump allocators against one host block per request: the allocators
// should make a run's many small records cheap.
#include <benchmark/benchmark.h>

#include "store/services.h"
#include "store/pool.h"
#include "support/testhost.h"

namespace {

// Times 10000 requests on a host built afresh for each iteration, so none starts with pools that
// an earlier one filled.
void BM_problemAllocSmall(benchmark::State &state) {
    const int64_t size = state.range(0);
    for (auto _ : state) {
        // Building the host is kept off the clock; its destruction at the end of the body is not.
        state.PauseTiming();
        kavtest::TestHost host;
        planProblem *p = host.problem();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(problemAlloc(p, size));
    }
    // Must match the loop bound above, so that the rate counts single requests.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_problemAllocSmall)->Arg(16)->Arg(40)->Arg(200);

void BM_workAllocSmall(benchmark::State &state) {
    const int64_t size = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        kavtest::TestHost host;
        planProblem *p = host.problem();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(workAlloc(p, size));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_workAllocSmall)->Arg(16)->Arg(200);

void BM_hostBlockPerRequest(benchmark::State &state) {
    const int64_t size = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        kavtest::TestHost host;
        planProblem *p = host.problem();
        state.ResumeTiming();
        // Goes to poolBlock directly for every request, without problemAlloc or workAlloc in
        // between, which makes this the baseline.
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(poolBlock(p, p->problemPool, size));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
// The sizes match those of BM_problemAllocSmall, so results pair up size by size.
BENCHMARK(BM_hostBlockPerRequest)->Arg(16)->Arg(40)->Arg(200);

} // namespace
