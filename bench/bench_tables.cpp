// Lookups in the keyed tables: an item id among many, and the weekly node
// of an item-location pair, which the evaluation looks up for every week.
#include <benchmark/benchmark.h>

#include "store/tables.h"
#include "support/testhost.h"

namespace {

void BM_idMapFind(benchmark::State &state) {
    const int32_t n = (int32_t)state.range(0);
    kavtest::TestHost host;
    planProblem *p = host.problem();
    p->nItems = n;
    createTable(p, TABLE_ITEM_MAP, n);
    // Ids are distinct and seven apart, so for n = 1000 they run from 1000 to 7993. The timed loop
    // rebuilds them by the same formula, so it looks up only ids added here; misses are not
    // measured.
    for (int32_t i = 0; i < n; i++) idMapAdd(p, TABLE_ITEM_MAP, 1000 + 7 * i, i);
    int32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(idMapFind(p, TABLE_ITEM_MAP, 1000 + 7 * id));
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++id == n) id = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_idMapFind)->Arg(1000)->Arg(200000);

void BM_iltFind(benchmark::State &state) {
    const int32_t nItems = (int32_t)state.range(0), nLocs = 20, nWeeks = 13;
    kavtest::TestHost host;
    planProblem *p = host.problem();
    p->nItems = nItems;
    p->nLocations = nLocs;
    p->nWeeks = nWeeks;
    // One node per item, location and week: 40 items give 40 * 20 * 13 = 10400, 1000 items give
    // 260000.
    createTable(p, TABLE_ILT, nItems * nLocs * nWeeks);
    for (int32_t i = 0; i < nItems; i++)
        for (int32_t l = 0; l < nLocs; l++)
            for (int32_t w = 0; w < nWeeks; w++) iltAdd(p, i, l, w, 1.0, 1.0);
    int32_t i = 0, l = 0, w = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iltFind(p, i, l, w));
        // The week turns fastest, then location, then item, which repeats the order of insertion.
        if (++w == nWeeks) {
            w = 0;
            if (++l == nLocs) {
                l = 0;
                if (++i == nItems) i = 0;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_iltFind)->Arg(40)->Arg(1000);

} // namespace
