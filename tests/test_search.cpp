// The enumeration searches: the acceptance rule, the target violation, the
// combination walk, ties, and the three searches on small problems whose
// evaluations are worked out by hand.
#include "engine/search.h"
#include "search_fixture.h"

using searchtest::Problem;

// ---------------------------------------------------------------------------
// Acceptance rule
// ---------------------------------------------------------------------------

TEST(SearchAcceptance, ViolationFirstThenObjective) {
    struct Case {
        const char *what;
        int targets, objective;
        double V, B, v, b;
        int accept;
    };
    const Case cases[] = {
        {"no targets: larger objective", 0, 1, 0, 10, 0, 11, 1},
        {"no targets: equal objective keeps the first", 0, 1, 0, 10, 0, 10, 0},
        {"no targets: smaller objective", 0, 1, 0, 10, 0, 9, 0},
        {"3.0 vs 2.6: within 0.5, larger objective", 1, 1, 3.0, 10, 2.6, 11, 1},
        {"3.0 vs 2.6: within 0.5, smaller objective", 1, 1, 3.0, 10, 2.6, 9, 0},
        {"3.0 vs 2.4: accepted whatever the objective", 1, 1, 3.0, 10, 2.4, 1, 1},
        {"3.0 vs 0.4: accepted", 1, 1, 3.0, 10, 0.4, 1, 1},
        {"2.0 vs 3.0: rejected", 1, 1, 2.0, 1, 3.0, 10, 0},
        {"2.0 vs 0.5 exactly: objective decides", 1, 1, 2.0, 10, 0.5, 9, 0},
        {"2.0 vs 0.5 exactly: larger objective", 1, 1, 2.0, 10, 0.5, 11, 1},
        {"0.4 vs 0.6: rejected even with a larger objective", 1, 1, 0.4, 10, 0.6, 100, 0},
        {"0.4 vs 0.1: objective decides", 1, 1, 0.4, 10, 0.1, 9, 0},
        {"0.4 vs 0.45: larger objective", 1, 1, 0.4, 10, 0.45, 11, 1},
        {"0.5 exactly vs 3.0: larger objective", 1, 1, 0.5, 10, 3.0, 11, 1},
        {"0.5 exactly vs 0.0: smaller objective", 1, 1, 0.5, 10, 0.0, 9, 0},
        {"no objective value, no targets: never", 0, 0, 0, 0, 0, 5, 0},
        {"no objective value: violation 2.4 beats 3.0", 1, 0, 3.0, 0, 2.4, 0, 1},
        {"no objective value: within 0.5 never", 1, 0, 3.0, 0, 2.6, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(acceptanceRule(c.targets, c.objective, c.V, c.B, c.v, c.b), c.accept) << c.what;
}

TEST(SearchAcceptance, ObjectiveValueByObjective) {
    Problem f(1, 1, 1);
    double *k = f.p->kpiTotals;
    k[KPI_UNITS] = 7;
    k[KPI_REVENUE] = 200;
    k[KPI_REVENUE_EXVAT] = 160;
    k[KPI_MARGIN] = 40;
    struct Case {
        int32_t objective, useVat;
        double revenue, value;
        int has;
    };
    const Case cases[] = {
        {1, 0, 200, 200, 1}, {2, 0, 200, 40, 1},   {3, 0, 200, 0.2, 1}, {3, 1, 200, 0.25, 1},
        {3, 0, 5e-8, 40, 1}, {4, 0, 200, 7, 1},    {0, 0, 200, 0, 0},   {5, 0, 200, 0, 0},
    };
    for (const Case &c : cases) {
        f.p->objective = c.objective;
        f.p->useVat = c.useVat;
        k[KPI_REVENUE] = c.revenue;
        int has = -1;
        double v = objectiveValue(f.p, &has);
        EXPECT_EQ(has, c.has) << c.objective;
        if (c.has) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.objective;
        }
    }
}

// ---------------------------------------------------------------------------
// Target violation
// ---------------------------------------------------------------------------

TEST(SearchViolation, SumsWhatEachRuleMissesAtTheSmallerPriceFactor) {
    // Item 0 at location 0: demand 1, price 100, week factor 0.8, pair
    // discount 0.1: the unit price is 100 x min(0.8, 0.9) = 80.
    Problem f(2, 1, 1);
    ilNode *il = f.pair(0, 0, 100.0, 30.0);
    il->discount = 0.1;
    f.week(0, 0, 0, 1.0, 0.8);
    f.pair(1, 0, 10.0);
    f.week(1, 0, 0, 5.0);
    f.p->items[1].isOrig = 0; // never counted
    f.itemGroups({{1, {0, 1}}});
    struct Case {
        int32_t kpi;
        double lower, upper, violation;
    };
    const double D = kNoUpperBound, none = kNoLowerBound;
    const Case cases[] = {
        {1, none, 50, 30},      // revenue 80 above 50
        {1, 100, D, 20},        // below 100
        {1, 10, 200, 0},        // within
        {2, 60, D, 10},         // margin 50 below 60
        {3, 0.5, 0.6, 2},       // margin 50 of revenue 80 above 0.6 x 80
        {4, 3, D, 2},           // units 1 below 3
        {2, none, D, 0},        // a missing lower bound is -99999
    };
    for (const Case &c : cases) {
        f.p->nTargets = 0;
        f.target(0, f.allLocations(), c.kpi, c.lower, c.upper);
        EXPECT_NEAR(targetViolation(f.p), c.violation, 1e-9) << c.kpi << " " << c.lower;
    }
    // All rules together add up.
    f.p->nTargets = 0;
    f.target(0, f.allLocations(), 1, none, 50);
    f.target(0, f.allLocations(), 4, 3, D);
    f.target(0, f.allLocations(), 3, 0.7, D); // 0.7 x 80 - 50 = 6
    EXPECT_NEAR(targetViolation(f.p), 30 + 2 + 6, 1e-9);
}

TEST(SearchViolation, MarginUsesNetPriceAndWeekCost) {
    Problem f(1, 1, 2);
    f.pair(0, 0, 12.0, 5.0, 0.2);
    f.week(0, 0, 0, 2.0)->weekCost = 1.0;
    f.week(0, 0, 1, 3.0)->weekCost = 2.0;
    f.p->useVat = 1;
    f.target(f.allItems(), f.allLocations(), 2, 100.0, kNoUpperBound);
    EXPECT_NEAR(targetViolation(f.p), 100 - (5 * 2 + 5 * 3), 1e-9); // cost 5
    f.p->costByTime = 1;
    EXPECT_NEAR(targetViolation(f.p), 100 - (9 * 2 + 8 * 3), 1e-9);
}

// ---------------------------------------------------------------------------
// Combinations and ties
// ---------------------------------------------------------------------------

TEST(SearchCombinations, LexicographicWithPositionZeroMostSignificant) {
    struct Case {
        int32_t groups, spots;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {4, 2, {"1100", "1010", "1001", "0110", "0101", "0011"}},
        {4, 0, {"0000"}},
        {4, 4, {"1111"}},
        {3, 1, {"100", "010", "001"}},
        {5, 3, {"11100", "11010", "11001", "10110", "10101", "10011", "01110", "01101", "01011",
                "00111"}},
    };
    for (const Case &c : cases) {
        Problem f(c.groups, 1, 1);
        std::vector<std::vector<int32_t>> groups;
        for (int32_t g = 0; g < c.groups; ++g) groups.push_back({g});
        f.candGroups(groups);
        f.p->spotsNumber = c.spots;
        f.decisions();
        firstCombination(f.p);
        std::vector<std::string> seen{f.groupDecisions()};
        while (nextCombination(f.p)) seen.push_back(f.groupDecisions());
        EXPECT_EQ(seen, c.order) << c.groups << " choose " << c.spots;
        // Passing the last combination clears the trailing ones.
        std::string cleared(c.groups, '0');
        EXPECT_EQ(f.groupDecisions(), cleared);
    }
}

TEST(SearchCombinations, OnlyFreeGroupsAreWalkedAndTiesCopyTheirGroup) {
    Problem f(4, 1, 1);
    f.candGroups({{0}, {1}, {2}, {3}});
    f.p->nFreeCandGroups = 2;
    f.p->assocGroup[2] = 1;
    f.p->assocGroup[3] = 0;
    f.p->vehicleType = 1;
    f.grid({{0.1, 0.2}, {0.3}, {0.4}, {0.5, 0.6}}, 2);
    f.p->spotsNumber = 1;
    f.decisions();
    firstCombination(f.p);
    combinationGridPoints(f.p);
    EXPECT_EQ(f.groupDecisions(), "1001");
    // Every promoted group's first grid point; nothing else.
    EXPECT_EQ(f.gridDecisions(), "100010");
    ASSERT_EQ(nextCombination(f.p), 1);
    combinationGridPoints(f.p);
    EXPECT_EQ(f.groupDecisions(), "0110");
    EXPECT_EQ(f.gridDecisions(), "001100");
    EXPECT_EQ(nextCombination(f.p), 0);
    // Nothing past the grid points is touched.
    for (int32_t k = 4 + 6; k < f.p->decisionLen; ++k) EXPECT_EQ(f.p->decision[k], 0.0);
}
