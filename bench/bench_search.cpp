// The enumeration searches on generated problems: N_SPOT with 40 candidate
// groups over 2000 items x 50 locations x 26 weeks, S_OF_P with some
// thousands of combinations, and the weights alone. Each reports its
// evaluations per second; the time per iteration is the search's time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "store/pool.h"
#include "store/tables.h"
#include "support/testhost.h"

namespace {

struct Shape {
    int32_t items, locations, weeks;
    int32_t groups, itemsPerGroup, gridPerGroup;
    int32_t spots;
};

// A problem as the searches find it after the base evaluation: every pair
// with a LOG-LOG price elasticity, a weekly base forecast and an own week
// discount here and there; candidate group g holds items g * itemsPerGroup
// onwards with percent grid points; two target rules.
struct Generated {
    std::unique_ptr<kavtest::TestHost> host;
    planProblem *p = nullptr;
};

template <typename T> T *block(planProblem *p, int64_t n) {
    return static_cast<T *>(poolBlock(p, p->problemPool, (n > 0 ? n : 1) * (int64_t)sizeof(T)));
}

void fillGroup(planProblem *p, groupRec *g, int32_t id, int32_t first, int32_t n) {
    g->id = id;
    g->nMembers = n;
    g->members = block<int32_t>(p, n);
    for (int32_t k = 0; k < n; ++k) g->members[k] = first + k;
}

Generated generate(const Shape &s) {
    Generated gen;
    gen.host = std::make_unique<kavtest::TestHost>();
    planProblem *p = gen.p = gen.host->problem();
    p->nItems = s.items;
    p->items = block<itemRec>(p, s.items);
    p->nLocations = s.locations;
    p->locations = block<locRec>(p, s.locations);
    p->startWeek = 1;
    p->endWeek = p->nWeeks = s.weeks;
    p->nSupportLevels = 1;
    p->supportLevels = block<supportLevel>(p, 1);
    std::memcpy(p->supportLevels[0].name, "PRICE", 5);
    p->priceSupportIdx = 0;
    p->objective = 1;
    p->vehicleType = 1;
    for (int32_t i = 0; i < s.items; ++i) {
        p->items[i].id = 1 + i;
        p->items[i].isOrig = 1;
        p->items[i].unitVolume = 1.0;
        p->items[i].candGroupIdx = -1;
    }
    for (int32_t l = 0; l < s.locations; ++l) p->locations[l].id = 1 + l;

    // Two item groups of 200 items, every location.
    p->nItemGroups = 2;
    p->itemGroups = block<groupRec>(p, 3);
    fillGroup(p, &p->itemGroups[0], 1, 0, 200 < s.items ? 200 : s.items);
    fillGroup(p, &p->itemGroups[1], 2, s.items / 2, 200 < s.items / 2 ? 200 : s.items / 2);
    fillGroup(p, &p->itemGroups[2], -1, 0, s.items);
    p->nLocGroups = 0;
    p->locGroups = block<groupRec>(p, 1);
    fillGroup(p, &p->locGroups[0], -1, 0, s.locations);

    int64_t pairs = (int64_t)s.items * s.locations;
    createTable(p, TABLE_IL, (int32_t)pairs);
    createTable(p, TABLE_ILT, (int32_t)(pairs * s.weeks));
    createTable(p, TABLE_OWN_ELAST, (int32_t)pairs);
    for (int32_t i = 0; i < s.items; ++i) {
        double price = 1.0 + (i % 17);
        for (int32_t l = 0; l < s.locations; ++l) {
            ilAdd(p, i, l, price, price, 0.6 * price, 0.0, 1e9, 0.0);
            ilNode *il = ilFind(p, i, l);
            il->modelType = 1;
            setOwnElast(p, i, l, 0, -1.5 - 0.1 * (i % 7));
            for (int32_t w = 0; w < s.weeks; ++w) {
                double base = 5.0 + ((i * 31 + l * 7 + w) % 11);
                iltAdd(p, i, l, w, base, (i + w) % 9 == 0 ? 0.9 : 1.0);
                iltNode *t = iltFind(p, i, l, w);
                t->demand = t->prevDemand = base;
            }
        }
    }

    // Candidate groups and their grid points (10 %, 20 %, ...).
    p->nCandGroups = p->nFreeCandGroups = s.groups;
    p->candGroups = block<groupRec>(p, s.groups);
    p->candRules = block<candRule>(p, s.groups);
    p->assocGroup = block<int32_t>(p, s.groups);
    p->gridStart = block<int32_t>(p, s.groups + 1);
    p->gridPoints = block<double>(p, (int64_t)s.groups * s.gridPerGroup);
    for (int32_t g = 0; g < s.groups; ++g) {
        fillGroup(p, &p->candGroups[g], 100 + g, g * s.itemsPerGroup, s.itemsPerGroup);
        for (int32_t k = 0; k < s.itemsPerGroup; ++k)
            p->items[g * s.itemsPerGroup + k].candGroupIdx = g;
        p->candRules[g] = {2, 999.0, -999.0, -1.0, -1.0};
        p->assocGroup[g] = -1;
        p->gridStart[g] = g * s.gridPerGroup;
        for (int32_t m = 0; m < s.gridPerGroup; ++m)
            p->gridPoints[g * s.gridPerGroup + m] = 0.1 * (m + 1);
    }
    p->gridStart[s.groups] = s.groups * s.gridPerGroup;

    // Targets: units of item group 1 at most 5 % above its base, revenue of
    // item group 2 at least its base.
    p->nTargets = 2;
    p->targets = block<kpiTarget>(p, 2);
    SetSubKPI(p, 1, 0);
    kpiTarget *t = p->targets;
    t[0] = {0, 0, 4, kNoLowerBound, 0.0, 1, 1};
    t[1] = {1, 0, 1, 0.0, kNoUpperBound, 1, 1};
    double units = 0.0, revenue = 0.0;
    for (int32_t k = 0; k < p->itemGroups[0].nMembers; ++k)
        for (int32_t l = 0; l < s.locations; ++l)
            for (int32_t w = 0; w < s.weeks; ++w)
                units += iltFind(p, p->itemGroups[0].members[k], l, w)->demand;
    for (int32_t k = 0; k < p->itemGroups[1].nMembers; ++k) {
        int32_t i = p->itemGroups[1].members[k];
        for (int32_t l = 0; l < s.locations; ++l)
            for (int32_t w = 0; w < s.weeks; ++w)
                revenue += iltFind(p, i, l, w)->demand * ilFind(p, i, l)->price;
    }
    t[0].upperBound = 1.05 * units;
    t[1].lowerBound = revenue;
    for (int32_t k = 0; k < 2; ++k) t[k].obsNum = k + 1;

    p->decisionLen = s.groups + s.groups * s.gridPerGroup + 2 * p->nTargets + 2;
    p->decision = block<double>(p, p->decisionLen);
    return gen;
}

// Evaluations of N_SPOT: the passes over the kept groups' grid points, then
// the revision of every chosen group.
int64_t nSpotEvaluations(const Shape &s) {
    int32_t kept = s.groups > 30 ? 30 : s.groups;
    int64_t n = 0;
    for (int32_t j = 0; j < s.spots; ++j) n += (int64_t)(kept - j) * s.gridPerGroup;
    return n + (int64_t)s.spots * (s.gridPerGroup - 1);
}

int64_t combinations(int32_t n, int32_t k) {
    int64_t c = 1;
    for (int32_t j = 1; j <= k; ++j) c = c * (n - k + j) / j;
    return c;
}

void BM_searchNSpot(benchmark::State &state) {
    const Shape s{2000, 50, 26, 40, 25, 2, (int32_t)state.range(0)};
    Generated gen = generate(s);
    for (auto _ : state) {
        gen.p->spotsNumber = s.spots;
        benchmark::DoNotOptimize(searchNSpot(gen.p));
    }
    int64_t evaluations = nSpotEvaluations(s) * (int64_t)state.iterations();
    state.counters["evaluations"] = (double)nSpotEvaluations(s);
    state.counters["evals_per_s"] = benchmark::Counter((double)evaluations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_searchNSpot)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_searchSOfP(benchmark::State &state) {
    const int32_t groups = (int32_t)state.range(0), spots = (int32_t)state.range(1);
    const Shape s{400, 10, 13, groups, 10, 1, spots};
    Generated gen = generate(s);
    for (auto _ : state) {
        gen.p->spotsNumber = s.spots;
        benchmark::DoNotOptimize(searchSOfP(gen.p));
    }
    int64_t perSearch = combinations(groups, spots);
    state.counters["evaluations"] = (double)perSearch;
    state.counters["evals_per_s"] = benchmark::Counter((double)(perSearch * state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_searchSOfP)->Args({15, 5})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The violation of the two rules, which every search evaluation with target
// rules adds to SetSubKPI's work.
void BM_targetViolation(benchmark::State &state) {
    const Shape s{2000, 50, 26, 40, 25, 2, 1};
    Generated gen = generate(s);
    for (auto _ : state) benchmark::DoNotOptimize(targetViolation(gen.p));
}
BENCHMARK(BM_targetViolation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_weighCandGroups(benchmark::State &state) {
    const Shape s{2000, 50, 26, 40, 25, 2, 1};
    Generated gen = generate(s);
    for (auto _ : state) benchmark::DoNotOptimize(weighCandGroups(gen.p));
}
BENCHMARK(BM_weighCandGroups)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
