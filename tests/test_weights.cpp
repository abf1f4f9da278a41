// Candidate group weights: the target part, the objective part with the
// vendor-deal tier, groups without grid points, and the exact sort order.
#include <algorithm>
#include <random>

#include "search_fixture.h"

using searchtest::Problem;

namespace {

// One candidate group per item, each item at one location in one week with
// the given demand; objective units, no targets: the weights are the demands.
std::vector<int32_t> sortedGroups(const std::vector<double> &demands) {
    int32_t n = (int32_t)demands.size();
    Problem f(n, 1, 1);
    std::vector<std::vector<int32_t>> groups;
    for (int32_t i = 0; i < n; ++i) {
        f.pair(i, 0, 1.0);
        f.week(i, 0, 0, demands[i]);
        groups.push_back({i});
    }
    f.candGroups(groups);
    f.p->objective = 4;
    EXPECT_EQ(f.call([&] { return weighCandGroups(f.p); }), 0);
    std::vector<int32_t> order;
    for (int32_t r = 0; r < n; ++r) order.push_back(f.p->candWeights[r].group);
    return order;
}

} // namespace

TEST(WeightsSort, EqualWeightsInTheOrderThePartitionLeaves) {
    struct Case {
        std::vector<double> weights;
        std::vector<int32_t> groups;
    };
    const Case cases[] = {
        {{5, 7, 5, 9}, {3, 1, 0, 2}},
        {{1, 1, 1}, {2, 0, 1}},
        {{1, 1, 1, 1}, {2, 0, 3, 1}},
        {{1, 1, 1, 1, 1}, {4, 0, 3, 1, 2}},
        {{3}, {0}},
    };
    for (const Case &c : cases) EXPECT_EQ(sortedGroups(c.weights), c.groups);
}

TEST(WeightsSort, RandomWeightsComeOutDescendingAndComplete) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        int32_t n = 1 + (int32_t)(rng() % 60);
        std::vector<double> w(n);
        for (double &x : w) x = (double)(rng() % 8); // many ties
        std::vector<int32_t> order = sortedGroups(w);
        ASSERT_EQ((int32_t)order.size(), n);
        std::vector<int32_t> seen = order;
        std::sort(seen.begin(), seen.end());
        for (int32_t k = 0; k < n; ++k) ASSERT_EQ(seen[k], k);
        for (int32_t k = 1; k < n; ++k) ASSERT_GE(w[order[k - 1]], w[order[k]]);
    }
}

TEST(Weights, GroupWithoutGridPointsWeighsMinusOneAndSortsLast) {
    Problem f(3, 1, 1);
    for (int32_t i = 0; i < 3; ++i) {
        f.pair(i, 0, 1.0);
        f.week(i, 0, 0, 2.0 + i);
    }
    f.candGroups({{0}, {1}, {2}});
    f.p->vehicleType = 1;
    f.grid({{0.1}, {}, {0.2, 0.3}}, 2);
    f.p->objective = 4;
    ASSERT_EQ(weighCandGroups(f.p), 0);
    EXPECT_EQ(f.p->candWeights[0].group, 2);
    EXPECT_DOUBLE_EQ(f.p->candWeights[0].weight, 4.0);
    EXPECT_EQ(f.p->candWeights[1].group, 0);
    EXPECT_EQ(f.p->candWeights[2].group, 1);
    EXPECT_DOUBLE_EQ(f.p->candWeights[2].weight, -1.0);
}

// One item in group 0 with demand q at price P and cost c, one target on all
// items; objective units and base revenue 100, so the scale is 1 and the
// weight is d * T + q.
TEST(Weights, TargetPartScalesTheViolatedRuleByItsDegree) {
    struct Case {
        const char *what;
        int32_t kpi;
        double lower, upper, q, price, cost, weight;
    };
    const double D = kNoUpperBound, none = kNoLowerBound;
    const Case cases[] = {
        {"revenue 800 below 1000: d 0.2", 1, 1000, D, 8, 100, 0, 0.2 * 800 + 8},
        {"revenue 0.3 below 0.5: d 0.2 absolute", 1, 0.5, D, 0.3, 1, 0, 0.2 * 0.3 + 0.3},
        {"revenue 800 above 500: d 0.6", 1, none, 500, 8, 100, 0, 0.6 * 800 + 8},
        {"revenue within bounds: no target part", 1, 100, 1000, 8, 100, 0, 8},
        {"missing lower bound acts as -99999", 2, none, D, 1000, 100, 200, 1.0 * -100000 + 1000},
        {"margin percent 400 of 1000 above 0.3", 3, none, 0.3, 10, 100, 60, 400.0 / 3 + 10},
        {"margin percent 400 of 1000 below 0.5", 3, 0.5, D, 10, 100, 60, 0.2 * 400 + 10},
        {"margin percent, revenue 0.5: d = T - U", 3, none, 0.3, 0.01, 50, 0, 0.2 * 0.5 + 0.01},
        {"units 8 below 20", 4, 20, D, 8, 100, 0, 0.6 * 8 + 8},
    };
    for (const Case &c : cases) {
        Problem f(1, 1, 1);
        f.pair(0, 0, c.price, c.cost);
        f.week(0, 0, 0, c.q);
        f.candGroups({{0}});
        f.target(f.allItems(), f.allLocations(), c.kpi, c.lower, c.upper);
        f.p->objective = 4;
        f.p->kpiTotals[KPI_REVENUE] = 100.0;
        ASSERT_EQ(weighCandGroups(f.p), 0) << c.what;
        EXPECT_NEAR(f.p->candWeights[0].weight, c.weight, 1e-9) << c.what;
    }
}

TEST(Weights, NonOriginalItemsGetNoWeightAndScaleUsesTargetCount) {
    // Items 0 and 1 in group 0, item 1 not original; two violated rules.
    Problem f(2, 1, 1);
    f.pair(0, 0, 10.0);
    f.pair(1, 0, 10.0);
    f.week(0, 0, 0, 4.0);
    f.week(1, 0, 0, 100.0);
    f.p->items[1].isOrig = 0;
    f.candGroups({{0, 1}});
    f.target(f.allItems(), f.allLocations(), 4, 8.0, kNoUpperBound); // d = 1 - 4/8
    f.target(f.allItems(), f.allLocations(), 1, 80.0, kNoUpperBound); // d = 1 - 40/80
    f.p->objective = 1;
    f.p->kpiTotals[KPI_REVENUE] = 400.0; // scale 2 / 4 = 0.5
    ASSERT_EQ(weighCandGroups(f.p), 0);
    EXPECT_NEAR(f.p->candWeights[0].weight, 0.5 * 4 + 0.5 * 40 + 0.5 * 40, 1e-9);
}

TEST(Weights, ObjectivePartUsesTheVendorTierOnCandidateItemsOnly) {
    // Item 0 in a candidate group, item 1 not; margin objective, no targets.
    Problem f(2, 1, 1);
    f.pair(0, 0, 10.0, 4.0);
    f.pair(1, 0, 10.0, 4.0);
    f.week(0, 0, 0, 3.0);
    f.week(1, 0, 0, 50.0);
    f.candGroups({{0}, {}});
    f.p->candGroups[1].nMembers = 0;
    f.p->objective = 2;
    f.p->tieredVendDeal = 2;
    f.p->vendorTiers[0] = {1, 1, 0.5};   // reached: cost x 0.5
    f.p->vendorTiers[1] = {100, 3, 1.0}; // 3 units only: not reached
    ASSERT_EQ(weighCandGroups(f.p), 0);
    EXPECT_DOUBLE_EQ(f.p->candWeights[0].weight, (10.0 - 2.0) * 3.0);
    // The unit total of the candidate-group items is left in kpiUnits.
    EXPECT_DOUBLE_EQ(f.p->kpiTotals[KPI_UNITS], 3.0);
}

TEST(Weights, WorkArraysOutOfMemory) {
    Problem f(4, 1, 1);
    f.candGroups({{0}, {1}, {2}, {3}});
    f.host.setMemoryLimit(1);
    EXPECT_EQ(f.call([&] { return weighCandGroups(f.p); }), KAVRC_OUTOFMEMORY);
    EXPECT_TRUE(f.host.logged("ERROR: Insufficient memory for processing candidate groups."));
    bool marked = false;
    for (msgRecord *m = f.p->messages; m; m = m->next)
        if (m->msgID == 351) marked = m->attr3 == -1;
    EXPECT_TRUE(marked);
}
