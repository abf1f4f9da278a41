// KPI target rules: reading and checking the rules, dropping those whose
// bounds cross or whose scope has no base revenue, and the base values that
// put a rule's bounds into KPI values.
#include <gtest/gtest.h>

#include "model_builder.h"
#include "model_fixture.h"

using namespace modeltest;

namespace {

// Rows in the tests below follow this column order. An empty field is a missing value: a missing
// bound leaves that side open, while a missing type drops the rule.
const char kHeader[] = "itemgroup,locgroup,kpi,lb,ub,type,priority\n";

// Items 1, 2 (original) and 3 (not); locations 10, 20. Item groups 50 {1, 3},
// 60 {3}, 65 {2}; location groups 70 {10}, 80 {20}. Week-1 demands: (1, 10)
// 10 at price 5 and cost 2, (2, 10) 20 at 10 and 4, (3, 10) 30 at 2 and 1,
// (1, 20) 40 at 5 and 2. Whole problem: revenue 510, margin 300, units 100;
// groups 50 x 70: revenue 110, margin 60, units 40; 65 x 80: nothing.
planProblem *ruleProblem(ModelHost &h, const std::string &rules) {
    plantest::Catalog c;
    c.itemgroups = "group,item\n50,1\n50,3\n60,3\n65,2\n";
    c.locgroups = "group,loc\n70,10\n80,20\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost\n1,10,5,5,2\n2,10,10,10,4\n3,10,2,2,1\n1,20,5,5,2\n");
    h.ilt("item,loc,time,basefcst,discount\n1,10,1,10,0\n2,10,1,20,0\n3,10,1,30,0\n1,20,1,40,0\n");
    h.targets(rules);
    planProblem *p = h.startPlan();
    // This has to run before the rules are read, because base values are summed from the demand of
    // the week nodes. EXPECT is used since the fatal ASSERT macros cannot appear in a function
    // that returns a value.
    EXPECT_EQ(SetSubKPI(p, 1, 0), 0); // the base evaluation: demand = base forecast
    return p;
}

std::string ruleWarning(const std::string &what, int obs) {
    return warn(what + " in KPI target data set at observation " + std::to_string(obs) + ".");
}

} // namespace

TEST(KpiTargets, ShapeOfTheDataSet) {
    struct Case {
        const char *csv;
        int rc;
        const char *error;
    };
    // Code 1 means that the data set is absent and code 2 that its columns are unusable. The word
    // high in the last row makes priority a character column, which is refused as a whole and not
    // row by row.
    const Case cases[] = {
        {nullptr, 1, "Dataset TARGET_RULE doesn't exist."},
        {"itemgroup,locgroup,kpi,lb,ub,type\n-1,-1,1,1,2,1\n", 2,
         "KPI target data set should have 7 variables."},
        {"x,locgroup,kpi,lb,ub,type,priority\n-1,-1,1,1,2,1,1\n", 2,
         "Item group id is not specified in KPI target data set."},
        {"itemgroup,locgroup,kpi,lb,ub,x,priority\n-1,-1,1,1,2,1,1\n", 2,
         "Target type is not specified in KPI target data set."},
        {"itemgroup,locgroup,kpi,lb,ub,type,priority\n-1,-1,1,1,2,1,high\n", 2,
         "Variable priority in KPI target data set should be numeric type."},
    };
    for (const Case &c : cases) {
        ModelHost h;
        planProblem *p = ruleProblem(h, c.csv ? c.csv : kHeader);
        // The problem is built with a valid header first, and only then is the data set taken
        // away, so the reader alone meets the missing input.
        if (!c.csv) h.host.dataset(SLOT_TARGETRULE, nullptr);
        EXPECT_EQ(readKpiTargets(p, targetBaseValues), c.rc) << c.error;
        // One message per case is expected, even though the reader could go on to look at further
        // columns.
        EXPECT_EQ(h.errors(), std::vector<std::string>{err(c.error)});
    }
}

TEST(KpiTargets, RulesAreCheckedAndStored) {
    ModelHost h;
    // Of the 14 rows, 5 to 13 are dropped and five remain. Row 2 is warned about but kept with its
    // type changed to 1. A lower bound of -1 asks for the base value, while -1 as a group means
    // the whole problem.
    planProblem *p = ruleProblem(h, std::string(kHeader) +
                                        "-1,-1,1,-1,,1,1\n"   // 1: base revenue as lower bound
                                        "-1,-1,1,-1,,2,1\n"   // 2: base value, type 2 -> 1
                                        "50,70,3,20,35,1,1\n" // 3: percents become fractions
                                        "50,70,3,20,35,2,1\n" // 4: percents of the base
                                        "-1,-1,2,100,,,1\n"   // 5: no type
                                        "-1,-1,2,,,1,1\n"     // 6: no bound at all
                                        "60,-1,1,1,,1,1\n"    // 7: only non-original items
                                        "99,-1,1,1,,1,1\n"    // 8
                                        "-1,99,1,1,,1,1\n"    // 9
                                        "-1,-1,5,1,,1,1\n"    // 10
                                        "-1,99,1,1,,1,1\n"    // 11: not warned about
                                        "-1,-1,1,1,,3,1\n"    // 12
                                        "-1,-1,1,1,,1,0\n"    // 13
                                        "-1,-1,4,,50,1,2\n"); // 14: no lower bound
    ASSERT_EQ(readKpiTargets(p, targetBaseValues), 0);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  ruleWarning("Type cannot be 2 if using base value", 2),
                  ruleWarning("Found a missing value", 5),
                  ruleWarning("Found a missing value", 6),
                  warn("Target data set at observation 7: KPI target is on non-original items."),
                  warn("Item group id 99 in KPI target data set at observation 8 does not exist."),
                  warn("Location group id 99 in KPI target data set at observation 9 does not "
                       "exist."),
                  warn("Invalid KPI target id 5 in KPI target data set at observation 10."),
                  ruleWarning("Invalid type", 12),
                  warn("Invalid priority 0 in KPI target data set at observation 13."),
              }));
    // Fatal on purpose, because the loop below reads five records.
    ASSERT_EQ(p->nTargets, 5);
    const kpiTarget *t = p->targets;
    struct Expected {
        int32_t obs, itemGroup, locGroup, kpi, type, priority;
        double lower, upper;
    };
    // The base margin percent of groups 50 x 70 is 60 / 110, about 54.5 percent. Dividing by 100
    // as well lets a percent bound be multiplied directly: 20 becomes about 0.109 and 35 about
    // 0.191.
    const double pct = 60.0 / 110.0 / 100.0;
    // The whole problem is stored as the index after the last group, so with three item groups and
    // two location groups it is 3 and 2. Groups 50 and 70 are both index 0.
    const Expected expected[] = {
        {1, 3, 2, 1, 1, 1, 510.0, kNoUpperBound}, {2, 3, 2, 1, 1, 1, 510.0, kNoUpperBound},
        {3, 0, 0, 3, 1, 1, 0.2, 0.35},            {4, 0, 0, 3, 2, 1, 20 * pct, 35 * pct},
        {14, 3, 2, 4, 1, 2, kNoLowerBound, 50.0},
    };
    for (int k = 0; k < 5; ++k) {
        const Expected &e = expected[k];
        EXPECT_EQ(t[k].obsNum, e.obs) << k;
        EXPECT_EQ(t[k].itemGroupIdx, e.itemGroup) << k;
        EXPECT_EQ(t[k].locGroupIdx, e.locGroup) << k;
        EXPECT_EQ(t[k].kpi, e.kpi) << k;
        EXPECT_EQ(t[k].type, e.type) << k;
        EXPECT_EQ(t[k].priority, e.priority) << k;
        EXPECT_DOUBLE_EQ(t[k].lowerBound, e.lower) << k;
        EXPECT_DOUBLE_EQ(t[k].upperBound, e.upper) << k;
    }
    EXPECT_EQ(t[0].baseRevenue, 510.0);
    EXPECT_EQ(t[0].baseMargin, 300.0);
    EXPECT_EQ(t[0].baseUnits, 100.0);
    // Revenue without VAT stays 0 as long as the problem does not use VAT.
    EXPECT_EQ(t[0].baseRevExVat, 0.0);
    EXPECT_EQ(t[2].baseRevenue, 110.0); // item 3 counts although not original
    // The percents as given are kept next to the bounds calculated from them.
    EXPECT_EQ(t[3].lowerPct, 20.0);
    EXPECT_EQ(t[3].upperPct, 35.0);
}

TEST(KpiTargets, DroppedRulesAreCountedAndLimited) {
    struct Case {
        int crossed, noRevenue;
        bool summary;
    };
    // Rules with crossed bounds and rules without revenue share one limit of ten messages. 6 + 5 =
    // 11 exceeds it only when counted together, exactly 10 needs no summary, and 12 of a single
    // sort does.
    for (const Case &c : {Case{6, 5, true}, Case{10, 0, false}, Case{0, 12, true}}) {
        ModelHost h;
        std::string rows = plantest::rows(c.crossed, [](int) { return "-1,-1,1,100,50,1,1"; }) +
                           plantest::rows(c.noRevenue, [](int) { return "65,80,3,-1,,1,1"; });
        // The last row is a valid rule, so each case also checks that a good rule survives after
        // the dropped ones.
        planProblem *p = ruleProblem(h, kHeader + rows + "-1,-1,1,1,2,1,1\n");
        ASSERT_EQ(readKpiTargets(p, targetBaseValues), 0);
        int total = c.crossed + c.noRevenue;
        std::vector<std::string> expected = lines(1, total < 10 ? total : 10, [&](int k) {
            // The crossed rows come first in the data, so observations up to c.crossed carry that
            // message and the rest the revenue message.
            return ruleWarning(k <= c.crossed ? "Upper bound is less than lower bound"
                                              : "Base revenue is nonpositive",
                               k);
        });
        if (c.summary)
            expected.push_back(warn("There are " + std::to_string(total) + " warning messages."));
        EXPECT_EQ(h.warnings(), expected) << total;
        ASSERT_EQ(p->nTargets, 1);
        // The kept rule moves into the first slot but retains its observation number, here total +
        // 1, so later messages can still point to the input row.
        EXPECT_EQ(p->targets[0].obsNum, total + 1);
    }
}

TEST(KpiTargets, UnknownLocationGroupIsWarnedAboutUpToObservationTen) {
    ModelHost h;
    // Nine valid rules push the unknown groups to observations 10 and 11. Group 98 causes the
    // first warning of the run and 99 would cause the second, so the limit goes by the observation
    // number and not by how many messages were written.
    planProblem *p = ruleProblem(h, kHeader +
                                        plantest::rows(9, [](int) { return "-1,-1,4,1,,1,1"; }) +
                                        "-1,98,1,1,,1,1\n-1,99,1,1,,1,1\n");
    ASSERT_EQ(readKpiTargets(p, targetBaseValues), 0);
    EXPECT_EQ(h.warnings(), std::vector<std::string>{
                                warn("Location group id 98 in KPI target data set at observation "
                                     "10 does not exist.")});
    EXPECT_EQ(p->nTargets, 9);
}

TEST(KpiTargets, BaseValueWithoutRevenueKeepsTheSentinel) {
    ModelHost h;
    planProblem *p = ruleProblem(h, std::string(kHeader) + "65,80,3,-1,,1,1\n");
    ASSERT_EQ(readKpiTargets(p, targetBaseValues), 0);
    EXPECT_EQ(p->nTargets, 0);
    // With no revenue there is no margin percent to put in, so the request for the base value
    // stays in the bound. The record can still be read because dropping the rule only lowers the
    // count.
    EXPECT_EQ(p->targets[0].lowerBound, kBaseValueBound); // the dropped record
    EXPECT_EQ(h.warnings(),
              std::vector<std::string>{ruleWarning("Base revenue is nonpositive", 1)});
}

// ---------------------------------------------------------------------------
// Base values
// ---------------------------------------------------------------------------

TEST(TargetBaseValues, BoundsBecomeKpiValues) {
    struct Case {
        const char *what;
        int32_t kpi, type, useVat;
        double cost0, cost1; // item 0 sells 300 at 10, item 1 (not original) 100 at 20
        double lower, upper, wantLower, wantUpper;
    };
    const double D = kNoUpperBound;
    // Base revenue is 300 * 10 + 100 * 20 = 5000. Costs 6 and 4 give a margin of 1200 + 1600 =
    // 2800, and costs 10 and 22 give 0 - 200 = -200. For a negative base a percent p counts as 200
    // - p: 90 gives 110 percent of -200, which is -220, and 110 gives -180. Plain scaling would
    // turn these two around and make the bounds cross.
    const Case cases[] = {
        {"revenue, percents", 1, 2, 0, 6, 4, 90, 110, 4500, 5500},
        {"revenue, no lower bound", 1, 2, 0, 6, 4, kNoLowerBound, 110, kNoLowerBound, 5500},
        {"units, no upper bound", 4, 2, 0, 6, 4, 50, D, 200, D},
        {"margin 2800, percents", 2, 2, 0, 6, 4, 90, 110, 2520, 3080},
        {"margin -200, lower bound only", 2, 2, 0, 10, 22, 90, D, -220, D},
        {"margin -200, both bounds", 2, 2, 0, 10, 22, 90, 110, -220, -180},
        {"margin percent, percents", 3, 2, 0, 6, 4, 80, 120, 80 * (2800.0 / 5000 / 100),
         120 * (2800.0 / 5000 / 100)},
        {"margin percent -200", 3, 2, 0, 10, 22, 80, D, (200 - 80) * -200.0 / 5000 / 100, D},
        {"base revenue", 1, 1, 0, 6, 4, kBaseValueBound, D, 5000, D},
        {"base margin", 2, 1, 0, 6, 4, kBaseValueBound, D, 2800, D},
        {"base margin percent", 3, 1, 0, 6, 4, kBaseValueBound, D, 0.56, D},
        {"base margin percent, VAT", 3, 1, 1, 6, 4, kBaseValueBound, D, 2200.0 / 4400.0, D},
        {"base units", 4, 1, 0, 6, 4, kBaseValueBound, D, 400, D},
        {"type 1 stays", 1, 1, 0, 6, 4, 90, 110, 90, 110},
    };
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 2, 1, 1, {"PRICE"});
        b.p->useVat = c.useVat;
        // Item 1 is not original, yet its 2000 of revenue is part of the expected totals.
        b.p->items[1].isOrig = 0;
        // The last argument is a VAT rate of 25 percent. When VAT is used, the price of 10 counts
        // as 8, so revenue is 2400 + 2000 = 4400 and margin 600 + 1600 = 2200, half of it.
        ilNode *n0 = b.pair(0, 0, 10.0, 10.0, c.cost0, -1.0, 0.25);
        ilNode *n1 = b.pair(1, 0, 20.0, 20.0, c.cost1);
        n0->price = n1->price = 99.0; // plan prices: not used here
        // The base forecast is 0 and only demand is set, which shows that the base values are
        // taken from demand.
        b.week(0, 0, 0, 0.0)->demand = 300.0;
        b.week(1, 0, 0, 0.0)->demand = 100.0;
        b.p->targets = b.alloc<kpiTarget>(1);
        kpiTarget *t = b.p->targets;
        *t = kpiTarget{0, 0, c.kpi, c.lower, c.upper, c.type, 1};
        targetBaseValues(b.p, 0);
        EXPECT_DOUBLE_EQ(t->lowerBound, c.wantLower) << c.what;
        EXPECT_DOUBLE_EQ(t->upperBound, c.wantUpper) << c.what;
        EXPECT_EQ(t->baseRevenue, 5000.0) << c.what;
        EXPECT_EQ(t->baseUnits, 400.0) << c.what;
        EXPECT_EQ(t->baseRevExVat, c.useVat ? 4400.0 : 0.0) << c.what;
        // The percents are only checked for type 2, where the bounds were given as percents of the
        // base.
        if (c.type == 2) {
            EXPECT_EQ(t->lowerPct, c.lower) << c.what;
            EXPECT_EQ(t->upperPct, c.upper) << c.what;
        }
    }
}

TEST(TargetBaseValues, MarginPercentBaseNeedsRevenue) {
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 1, {"PRICE"});
    b.pair(0, 0, 10.0, 10.0, 20.0);
    // No demand means no revenue, and a margin percent would divide by zero. Both rules must come
    // back with the bounds they went in with, the sentinel as well as the percents 80 and 120.
    b.week(0, 0, 0, 0.0)->demand = 0.0;
    b.p->targets = b.alloc<kpiTarget>(2);
    b.p->targets[0] = kpiTarget{0, 0, 3, kBaseValueBound, kNoUpperBound, 1, 1};
    b.p->targets[1] = kpiTarget{0, 0, 3, 80, 120, 2, 1};
    targetBaseValues(b.p, 0);
    targetBaseValues(b.p, 1);
    EXPECT_EQ(b.p->targets[0].lowerBound, kBaseValueBound);
    EXPECT_EQ(b.p->targets[1].lowerBound, 80.0);
    EXPECT_EQ(b.p->targets[1].upperBound, 120.0);
}

TEST(TargetBaseValues, PairCostAndCurrentPriceWhateverTheSettings) {
    // Week costs, plan prices and a vendor deal all act on the plan's
    // totals, never on the base values.
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 1, {"PRICE"});
    b.p->costByTime = 1;
    ilNode *node = b.pair(0, 0, 10.0, 10.0, 4.0);
    node->price = 12.0;
    b.week(0, 0, 0, 0.0)->demand = 10.0;
    // A week cost of 1 would give a margin of 90 and the plan price of 12 a revenue of 120. The
    // expected 100 and 60 come from the current price 10, the pair cost 4 and 10 units.
    iltFind(b.p, 0, 0, 0)->weekCost = 1.0;
    b.candGroups({{0}});
    b.p->tieredVendDeal = 1;
    b.p->vendorTiers[0] = {0, 2, 0.5};
    b.p->targets = b.alloc<kpiTarget>(1);
    b.p->targets[0] = kpiTarget{0, 0, 2, kBaseValueBound, kNoUpperBound, 1, 1};
    targetBaseValues(b.p, 0);
    EXPECT_EQ(b.p->targets[0].baseRevenue, 100.0);
    EXPECT_EQ(b.p->targets[0].baseMargin, 60.0);
    // The sentinel is replaced by the base margin itself, since type 1 bounds are plain KPI
    // values.
    EXPECT_EQ(b.p->targets[0].lowerBound, 60.0);
}
