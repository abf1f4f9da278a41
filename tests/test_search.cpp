// The enumeration searches: the acceptance rule, the target violation, the
// combination walk, ties, and the three searches on small problems whose
// evaluations are worked out by hand.
#include "engine/search.h"
#include "frame/driver.h"
#include "model_builder.h"
#include "output/writers.h"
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

// ---------------------------------------------------------------------------
// The searches on small problems
// ---------------------------------------------------------------------------

namespace {

// Candidate group g is item g at location 0 in one week with base demand
// base[g] at price price[g]. With elastic, the price elasticity is -2
// (LOG-LOG), so a discount d gives the demand base / (1 - d)^2 and the
// revenue base x price / (1 - d); without, promotion changes no demand.
void pricedGroups(Problem &f, const std::vector<double> &base, const std::vector<double> &price,
                  const std::vector<std::vector<double>> &grid, int32_t objective,
                  bool elastic = true) {
    int32_t n = (int32_t)base.size();
    f.supportLevels(1, 0);
    std::vector<std::vector<int32_t>> groups;
    for (int32_t i = 0; i < n; ++i) {
        f.pair(i, 0, price[i]);
        f.week(i, 0, 0, base[i]);
        if (elastic) f.elast(i, 0, 0, -2.0);
        groups.push_back({i});
    }
    f.candGroups(groups);
    f.p->vehicleType = 1;
    f.grid(grid, 2);
    f.p->objective = objective;
}

// Candidate group g is item g at location 0 in one week with base demand
// base[g]; promoting it multiplies that demand by factor[g] (a support
// elasticity of log(factor) at level 1 that the vehicles always deliver).
void supportedGroups(Problem &f, const std::vector<double> &base,
                     const std::vector<double> &factor, int32_t objective) {
    int32_t n = (int32_t)base.size();
    f.supportLevels(2, 0);
    std::vector<std::vector<int32_t>> groups;
    for (int32_t i = 0; i < n; ++i) {
        f.pair(i, 0, 1.0);
        f.week(i, 0, 0, base[i]);
        f.elast(i, 0, 1, std::log(factor[i]));
        groups.push_back({i});
    }
    f.candGroups(groups);
    f.p->vehicleType = 0;
    f.p->defaultSupportMask = 1 << 1;
    f.p->objective = objective;
}

std::vector<std::string> linesStarting(const Problem &f, const std::string &prefix) {
    return kavtest::linesStarting(f.notes(), prefix);
}

} // namespace

TEST(SearchOneSpot, EqualObjectivesKeepTheFirstCandidate) {
    {
        // Units do not move with the price: every grid point is as good as
        // the first one of the first group that has grid points.
        Problem f(3, 1, 1);
        pricedGroups(f, {10, 10, 10}, {10, 10, 10}, {{}, {0.1, 0.2}, {0.3}}, 4, false);
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "010");
        EXPECT_EQ(f.gridDecisions(), "100");
    }
    {
        Problem f(3, 1, 1);
        supportedGroups(f, {1, 1, 1}, {2, 2, 2}, 4);
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "100");
    }
}

TEST(SearchOneSpot, BestSingleCandidateUnderTheTargets) {
    {
        // Revenues 111.1 and 125 (group 0), 200 (group 1), 142.9 (group 2).
        Problem f(3, 1, 1);
        pricedGroups(f, {10, 10, 10}, {10, 10, 10}, {{0.1, 0.2}, {0.5}, {0.3}}, 1);
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "010");
        EXPECT_EQ(f.gridDecisions(), "0010");
    }
    {
        // At most 45 units in all: group 1's 40 + 20 break the rule, group
        // 2's 20.4 + 20 keep it with the most revenue.
        Problem f(3, 1, 1);
        pricedGroups(f, {10, 10, 10}, {10, 10, 10}, {{0.1, 0.2}, {0.5}, {0.3}}, 1);
        f.target(f.allItems(), f.allLocations(), 4, kNoLowerBound, 45);
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "001");
        EXPECT_EQ(f.gridDecisions(), "0001");
    }
    {
        Problem f(3, 1, 1);
        supportedGroups(f, {1, 1, 1}, {2, 3, 1.5}, 4);
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "010");
    }
}

TEST(SearchNSpot, SpotsLoweredToTheGroupCountAndEveryGroupChosen) {
    // Pass gains: group 0 at 50 % +100, group 1 +50, group 2 +21.4.
    Problem f(3, 1, 1);
    pricedGroups(f, {10, 20, 5}, {10, 10, 10}, {{0.1, 0.5}, {0.2}, {0.3}}, 1);
    f.p->spotsNumber = 5;
    f.decisions();
    ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
    EXPECT_EQ(f.p->spotsNumber, 3);
    EXPECT_EQ(f.groupDecisions(), "111");
    EXPECT_EQ(f.gridDecisions(), "0111");
    EXPECT_EQ(linesStarting(f, "CandProd"),
              (std::vector<std::string>{"CandProd: 0, CandPoint: 1", "CandProd: 1, CandPoint: 0",
                                        "CandProd: 2, CandPoint: 0"}));
}

TEST(SearchNSpot, EachPassStartsAfreshAndTheRevisionMendsAnEarlierChoice) {
    // At most 55 units. Pass 1 takes group 0 at 50 % (50 units, revenue
    // 300). Pass 2 has only group 1 at 30 %: 60.4 units, taken as the pass's
    // first candidate. The revision then finds group 0 at 10 % (32.8 units)
    // meets the rule again.
    Problem f(2, 1, 1);
    pricedGroups(f, {10, 10}, {10, 10}, {{0.1, 0.5}, {0.3}}, 1);
    f.target(f.allItems(), f.allLocations(), 4, kNoLowerBound, 55);
    f.p->spotsNumber = 2;
    f.decisions();
    ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
    EXPECT_EQ(f.groupDecisions(), "11");
    EXPECT_EQ(f.gridDecisions(), "101");
    // The notes show the passes' choices, not the revision's.
    EXPECT_EQ(linesStarting(f, "CandProd"),
              (std::vector<std::string>{"CandProd: 0, CandPoint: 1", "CandProd: 1, CandPoint: 0"}));
    EXPECT_EQ(f.p->chosenOffsets[0], 1);
}

TEST(SearchNSpot, SupportOnlyPassesAddTheBestRemainingGroup) {
    Problem f(4, 1, 1);
    supportedGroups(f, {1, 1, 1, 1}, {1.5, 3, 2.5, 1.2}, 4);
    f.p->spotsNumber = 2;
    f.decisions();
    ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
    EXPECT_EQ(f.groupDecisions(), "0110");
    EXPECT_TRUE(linesStarting(f, "CandProd").empty());
}

TEST(SearchNSpot, WeightFilterAboveThirtyGroups) {
    // Group g weighs its base units g + 1; group 0, the lightest, would be
    // the best promotion.
    for (int32_t n : {30, 31}) {
        Problem f(n, 1, 1);
        std::vector<double> base, factor;
        for (int32_t g = 0; g < n; ++g) {
            base.push_back(g + 1);
            factor.push_back(g == 0 ? 100.0 : 1.01);
        }
        supportedGroups(f, base, factor, 4);
        f.p->spotsNumber = 1;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
        std::vector<std::string> remaining = linesStarting(f, "Remaining candidate group");
        std::vector<std::string> dropped = linesStarting(f, "Dropped candidate group");
        if (n == 30) {
            EXPECT_TRUE(remaining.empty());
            EXPECT_TRUE(dropped.empty());
            EXPECT_EQ(f.p->decision[0], 1.0);
            continue;
        }
        ASSERT_EQ(remaining.size(), 30u);
        EXPECT_EQ(remaining.front(), "Remaining candidate group 31, its weight: 31.000000");
        EXPECT_EQ(remaining.back(), "Remaining candidate group 2, its weight: 2.000000");
        EXPECT_EQ(dropped, std::vector<std::string>{"Dropped candidate group 1, its weight: 1.000000"});
        EXPECT_EQ(f.p->groupState[0], -1);
        // Among the rest the heaviest group gains most (1% of 31 units).
        EXPECT_EQ(f.p->decision[0], 0.0);
        EXPECT_EQ(f.p->decision[30], 1.0);
    }
}

TEST(SearchNSpot, CrossEffectsOffAboveTenGroupsAndRestored) {
    // With the cross-effect model (and no model groups) no discount moves
    // the units, so the first grid point would be kept; with the
    // own-elasticity model the deepest discount wins.
    for (int32_t n : {10, 11}) {
        Problem f(n, 1, 1);
        std::vector<double> base(n, 10), price(n, 10);
        std::vector<std::vector<double>> grid(n, {0.1});
        grid[n - 1] = {0.1, 0.4};
        pricedGroups(f, base, price, grid, 4);
        f.p->compactCrossEffect = 1;
        f.p->spotsNumber = 1;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
        EXPECT_EQ(f.p->compactCrossEffect, 1);
        EXPECT_EQ(f.p->decision[n == 11 ? n - 1 : 0], 1.0) << n << " groups";
    }
}

TEST(SearchSOfP, BestCombinationAndTheHalfUnitTolerance) {
    {
        Problem f(4, 1, 1);
        supportedGroups(f, {1, 1, 1, 1}, {1.5, 3, 2.5, 1.2}, 4);
        f.p->spotsNumber = 2;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchSOfP(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "0110");
    }
    {
        // At most 6.2 units: 1100 gives 6.5 (a violation of 0.3 does not
        // count), 0110 gives 7.5 and is rejected, the others give less.
        Problem f(4, 1, 1);
        supportedGroups(f, {1, 1, 1, 1}, {1.5, 3, 2.5, 1.2}, 4);
        f.target(f.allItems(), f.allLocations(), 4, kNoLowerBound, 6.2);
        f.p->spotsNumber = 2;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchSOfP(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), "1100");
    }
}

TEST(SearchSOfP, NoSpotsAndAllSpots) {
    struct Case {
        int32_t spots;
        const char *plan;
    };
    for (const Case &c : {Case{0, "0000"}, Case{4, "1111"}, Case{6, "1111"}}) {
        Problem f(4, 1, 1);
        supportedGroups(f, {1, 1, 1, 1}, {1.5, 3, 2.5, 1.2}, 4);
        f.p->spotsNumber = c.spots;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchSOfP(f.p); }), 0);
        EXPECT_EQ(f.groupDecisions(), c.plan) << c.spots;
    }
}

TEST(SearchSOfP, PromotedGroupsTakeTheirFirstGridPointAndTiesFollow) {
    // Group 2 is tied to group 0. 10 promotes groups 0 and 2 at 50 % and
    // 30 % (+142.9), 01 group 1 at 20 % (+25).
    Problem f(3, 1, 1);
    pricedGroups(f, {10, 10, 10}, {10, 10, 10}, {{0.5, 0.1}, {0.2}, {0.3, 0.4}}, 1);
    f.p->nFreeCandGroups = 2;
    f.p->assocGroup[2] = 0;
    f.p->spotsNumber = 1;
    f.decisions();
    ASSERT_EQ(f.call([&] { return searchSOfP(f.p); }), 0);
    EXPECT_EQ(f.groupDecisions(), "101");
    EXPECT_EQ(f.gridDecisions(), "10010");
    for (int32_t k = 3 + 5; k < f.p->decisionLen; ++k) EXPECT_EQ(f.p->decision[k], 0.0);
}

TEST(SearchEmpty, NoCandidateGroupsPromoteNothing) {
    for (int32_t vehicleType : {0, 1}) {
        Problem f(1, 1, 1);
        f.pair(0, 0, 1.0);
        f.week(0, 0, 0, 1.0);
        f.candGroups({});
        f.p->vehicleType = vehicleType;
        if (vehicleType) f.grid({}, 2);
        f.p->objective = 1;
        f.p->spotsNumber = 2;
        f.decisions();
        ASSERT_EQ(f.call([&] { return searchOneSpot(f.p); }), 0);
        ASSERT_EQ(f.call([&] { return searchNSpot(f.p); }), 0);
        EXPECT_EQ(f.p->spotsNumber, 0);
        ASSERT_EQ(f.call([&] { return searchSOfP(f.p); }), 0);
        for (int32_t k = 0; k < f.p->decisionLen; ++k) EXPECT_EQ(f.p->decision[k], 0.0);
    }
}

TEST(SearchMemory, WorkArraysOutOfMemory) {
    for (int which : {0, 1}) {
        Problem f(2, 1, 1);
        supportedGroups(f, {1, 1}, {2, 3}, 4);
        f.p->spotsNumber = 1;
        f.decisions();
        f.host.setMemoryLimit(1);
        int rc = f.call([&] { return which == 0 ? searchNSpot(f.p) : searchSOfP(f.p); });
        EXPECT_EQ(rc, KAVRC_OUTOFMEMORY);
        EXPECT_TRUE(f.host.logged("ERROR: Insufficient memory for setting up optimal solution."));
    }
}

// ---------------------------------------------------------------------------
// The evaluations of each caller
// ---------------------------------------------------------------------------

TEST(SearchEvaluations, EachCallerKeepsOrSavesThePreShareDemand) {
    // With the share model, an evaluation with keep-saved 0 saves each
    // week's pre-share demand (60 for item 0, no elasticities) in
    // prevDemand and one with keep-saved 1 leaves it alone: the N_SPOT
    // search and the ONE_SPOT runs evaluate with (0, 0), the ONE_SPOT and
    // S_OF_P searches and the S_OF_P runs with (0, 1). The KPI output's base
    // evaluation leaves the base demand there and its plan evaluation keeps
    // it.
    enum Expect { KEPT, SAVED, BASE };
    struct Case {
        const char *caller;
        int (*run)(planProblem *);
        Expect expect;
    };
    const Case cases[] = {
        {"searchOneSpot", searchOneSpot, KEPT},   {"searchNSpot", searchNSpot, SAVED},
        {"searchSOfP", searchSOfP, KEPT},         {"runOneSpotSplit", runOneSpotSplit, SAVED},
        {"runSOfPSplit", runSOfPSplit, KEPT},     {"writeKpis", writeKpis, BASE},
    };
    for (const Case &c : cases) {
        kavtest::TestHost host;
        modeltest::Builder b(host.problem(), 2, 1, 1, {"PRICE", "DISP"});
        planProblem *p = b.p;
        modeltest::twoPairShareGroup(b);
        b.candGroups({{0}, {1}});
        p->vehicleType = 0;
        p->objective = 1;
        p->spotsNumber = 1;
        b.decisions();
        for (int slot : {SLOT_SOLOUT, SLOT_TGTOUT, SLOT_KPIOUT})
            host.dataset(slot, host.output("OUT" + std::to_string(slot)));
        iltNode *t = iltFind(p, 0, 0, 0);
        t->prevDemand = -1.0;
        int rc = -1;
        EXPECT_EQ(host.callModule([&] { rc = c.run(p); }), kavhost::kNoEndCode) << c.caller;
        EXPECT_EQ(rc, 0) << c.caller;
        // The share step moves the demand away from its pre-share value.
        ASSERT_GT(std::fabs(t->demand - 60.0), 1.0) << c.caller;
        double expected = c.expect == KEPT ? -1.0 : c.expect == SAVED ? 60.0 : t->demand;
        EXPECT_DOUBLE_EQ(t->prevDemand, expected) << c.caller;
    }
}
