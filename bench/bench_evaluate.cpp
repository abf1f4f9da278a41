// One evaluation of a plan (SetSubKPI in plan mode) on a generated problem
// of 2000 items x 50 locations x 26 weeks, with the own-elasticity model and
// with the share model on top of it. Reports item-location-week evaluations
// per second. The problem is generated once, outside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "model_builder.h"
#include "support/testhost.h"

namespace {

constexpr int32_t kItems = 2000;
constexpr int32_t kLocations = 50;
constexpr int32_t kWeeks = 26;
constexpr int32_t kGroupSize = 10; // items per candidate group and per parent product

enum { L_PRICE, L_FEAT, L_DISP, L_FD };

// A small deterministic generator (no library state involved).
struct Lcg {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(state >> 11) / 9007199254740992.0;
    }
};

struct GeneratedProblem {
    kavtest::TestHost host;
    std::unique_ptr<modeltest::Builder> b;

    GeneratedProblem() {
        b = std::make_unique<modeltest::Builder>(host.problem(), kItems, kLocations, kWeeks,
                                                 std::vector<std::string>{"PRICE", "FEAT",
                                                                          "DISP", "FD"});
        planProblem *p = b->p;
        Lcg rng;
        // Vehicles: a feature / display pair delivering FD together; every
        // location runs both in every other week.
        b->vehicles({{1, L_FD, L_FEAT}, {0, L_FD, L_DISP}});
        for (int32_t w = 0; w < kWeeks; ++w) p->weekVehCats[w] = (w % 2) ? 3 : 1;
        for (int32_t k = 0; k < kLocations; ++k) p->locations[k].vehCatBits = 3;
        p->vehByWeek = 1;
        p->weekSupportMask = b->alloc<int32_t>(kWeeks);
        for (int32_t w = 0; w < kWeeks; ++w)
            p->weekSupportMask[w] = vehicleSupportMask(p, p->weekVehCats[w]);

        // Candidate groups of ten items with four percent-discount grid
        // points each; every fourth group promoted at its second point.
        const int32_t nGroups = kItems / kGroupSize;
        std::vector<std::vector<int32_t>> groups(nGroups);
        std::vector<std::vector<double>> points(nGroups, {0.1, 0.2, 0.3, 0.4});
        for (int32_t i = 0; i < kItems; ++i) groups[i / kGroupSize].push_back(i);
        p->vehicleType = 2; // PRICEANDSUPPORT
        b->candGroups(groups, points, 2);
        b->decisions();
        for (int32_t g = 0; g < nGroups; g += 4) b->promote(g, 1);

        // Model groups: one per parent product (ten items) and location.
        b->modelGroups(nGroups * kLocations);
        for (int32_t k = 0; k < kLocations; ++k) {
            for (int32_t i = 0; i < kItems; ++i) {
                double price = 2.0 + 8.0 * rng.next();
                ilNode *node = b->pair(i, k, price, price * (0.9 + 0.2 * rng.next()),
                                       0.6 * price);
                node->modelType = (i / kGroupSize) % 2 ? 2 : 1;
                b->elast(i, k, L_PRICE, -1.0 - 2.0 * rng.next());
                b->elast(i, k, L_FEAT, 0.2 * rng.next());
                b->elast(i, k, L_DISP, 0.3 * rng.next());
                b->elast(i, k, L_FD, 0.6 * rng.next());
                for (int32_t w = 0; w < kWeeks; ++w) {
                    iltNode *t = b->week(i, k, w, 5.0 + 20.0 * rng.next(),
                                         rng.next() < 0.1 ? 0.85 : 1.0);
                    if (rng.next() < 0.05) {
                        t->assignBits = 1;
                        t->supportBits = vehicleSupportMask(p, 1);
                    }
                }
                int32_t g = (i / kGroupSize) * kLocations + k;
                b->member(g, i, k, 1.0 + rng.next(), 0.5 + rng.next());
            }
        }
        b->subProblems();
        for (int32_t g = 0; g < p->nModelGroups; ++g) {
            modelGroup *group = &p->modelGroups[g];
            group->modelType = 1 + g % 2;
            group->miscAdjFlg = 1;
            group->shareElast[L_PRICE] = -1.5;
            group->shareElast[L_FEAT] = 0.1;
            group->shareElast[L_DISP] = 0.15;
            group->shareElast[L_FD] = 0.3;
            for (int32_t w = 0; w < kWeeks; ++w) group->timeShare[w] = 100.0 + 50.0 * rng.next();
        }
    }
};

GeneratedProblem &problem() {
    static GeneratedProblem generated;
    return generated;
}

void evaluatePlan(benchmark::State &state, int32_t shareModel) {
    planProblem *p = problem().b->p;
    p->shareModel = shareModel;
    for (auto _ : state) {
        int rc = SetSubKPI(p, 0, 1);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(p->kpiTotals[KPI_REVENUE]);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kItems * kLocations * kWeeks);
    state.counters["revenue"] = p->kpiTotals[KPI_REVENUE];
}

void BM_SetSubKPI_OwnElasticity(benchmark::State &state) { evaluatePlan(state, 0); }
void BM_SetSubKPI_ShareModel(benchmark::State &state) { evaluatePlan(state, 1); }

BENCHMARK(BM_SetSubKPI_OwnElasticity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetSubKPI_ShareModel)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
