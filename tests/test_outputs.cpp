// The result writers: DECOUT=, KPIOUT=, ILDPOUT= and TRVOUT=.
#include "frame/driver.h"
#include "output/writers.h"
#include "search_fixture.h"

using searchtest::Problem;

namespace {

// Expected value for a missing cell. It cannot be compared with ==, as a NaN differs from itself;
// expectRows tests for it separately.
const double kMissing = std::nan("");

// Expects the rows of an output, a missing value matching a NaN.
void expectRows(const kavhost::TableContents &t, const std::vector<std::vector<double>> &rows) {
    // The size checks are fatal because the loops index both tables. A fatal failure leaves only
    // this helper, not the calling test.
    ASSERT_EQ(t.rows.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(t.rows[r].size(), rows[r].size()) << "row " << r;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // Other values may differ by 1e-9 x (1 + |expected|): about 1e-6 at 1000, but only
            // 1e-9 near zero, so a reported 2e-7 is still told apart from 0.
            if (std::isnan(rows[r][c]))
                EXPECT_TRUE(std::isnan(t.rows[r][c])) << "row " << r << " column " << t.names[c];
            else
                EXPECT_NEAR(t.rows[r][c], rows[r][c], 1e-9 * (1 + std::fabs(rows[r][c])))
                    << "row " << r << " column " << t.names[c];
        }
    }
}

} // namespace

// No output slot is filled here, while the problem itself has a group and decisions, so the absent
// data set is the only cause of the failure. The KPI writer is tested apart, because it has work
// to do even without its output.
TEST(OutputsMissing, EachWriterLogsAndReturnsOne) {
    struct Case {
        int (*writer)(planProblem *);
        const char *message;
    };
    const Case cases[] = {
        {writeDecisions, "ERROR: No DECOUT data set is specified."},
        {writeItemLocations, "ERROR: No ILDPOUT data set is specified."},
        {writeRuleViolations, "ERROR: No target rule violation data set is specified."},
    };
    for (const Case &c : cases) {
        Problem f(1, 1, 1);
        f.candGroups({{0}});
        f.decisions();
        EXPECT_EQ(f.call([&] { return c.writer(f.p); }), 1) << c.message;
        EXPECT_EQ(f.host.errors(), std::vector<std::string>{c.message});
    }
}

// ---------------------------------------------------------------------------
// DECOUT=
// ---------------------------------------------------------------------------

TEST(OutputsDecisions, DiscountOfTheFirstChosenGridPoint) {
    Problem f(3, 1, 1);
    f.candGroups({{0}, {1}, {2}});
    f.p->vehicleType = 1;
    f.grid({{0.15, 0.25}, {4.5, 3.0}, {0.1}}, 2);
    // A group of this type holds prices in its grid, and they are written as they are (4.5). The
    // other groups hold fractions, written as percentages: 0.25 becomes 25.
    f.p->candRules[1].prValType = 1; // prices
    f.decisions();
    // The vector starts with one promotion flag per group (indexes 0 to 2), followed by the grid
    // points of the groups in turn: 3 and 4 for group 0, 5 and 6 for group 1, 7 for group 2.
    double *d = f.p->decision;
    d[0] = 1.0;
    d[3 + 1] = 1.0; // group 0: 25 %
    d[1] = 1.0;
    d[3 + 2] = 1.0; // group 1: the price 4.5, the first of two at 1
    d[3 + 3] = 1.0;
    d[2] = 0.0;
    d[3 + 4] = 1.0; // not promoted: 0 whatever its grid point holds
    kavDataSet *out = f.output(SLOT_DECOUT);
    ASSERT_EQ(f.call([&] { return writeDecisions(f.p); }), 0);
    kavhost::TableContents t = f.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"candprod", "decision", "discount"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"CandProd", "Decision", "Discount"}));
    expectRows(t, {{501, 1, 25}, {502, 1, 4.5}, {503, 0, 0}});
    // Stricter than expectRows, which would let 25 be off by about 2.6e-8.
    EXPECT_DOUBLE_EQ(t.rows[0][2], 25.0);

    // A 15 % point reports 15.
    d[3 + 0] = 1.0;
    d[3 + 1] = 0.0;
    out = f.output(SLOT_DECOUT);
    ASSERT_EQ(f.call([&] { return writeDecisions(f.p); }), 0);
    EXPECT_DOUBLE_EQ(f.table(out).rows[0][2], 15.0);

    // Support only: no discounts at all.
    f.p->vehicleType = 0;
    // The grid flags are still set from the calls above; with vehicleType 0 the writer must ignore
    // them, the price of group 1 included, and keep only the decision column.
    out = f.output(SLOT_DECOUT);
    ASSERT_EQ(f.call([&] { return writeDecisions(f.p); }), 0);
    expectRows(f.table(out), {{501, 1, 0}, {502, 1, 0}, {503, 0, 0}});
}

// ---------------------------------------------------------------------------
// ILDPOUT=
// ---------------------------------------------------------------------------

TEST(OutputsItemLocations, OrderZeroRulesAndOriginalItemsOnly) {
    Problem f(3, 2, 2);
    // Week numbers are the start week plus the index, so the two weeks of this problem are written
    // as 5 and 6.
    f.p->startWeek = 5;
    f.p->items[1].isOrig = 0;
    ilNode *a = f.pair(0, 0, 100.0, 40.0);
    // The pair's discount limits the price in each of its weeks: 100 x 0.9 = 90, unless the week's
    // own factor is lower. Week 0 with 0.8 gives 80, week 1 with 1.0 gives 90.
    a->discount = 0.1;
    a->price = 50.0; // the plan price plays no part here
    f.week(0, 0, 0, 10.0, 0.8)->demand = 12.0; // price 100 x min(0.8, 0.9)
    f.week(0, 0, 1, 0.0, 1.0)->demand = 5.0;   // no base demand: zeros
    f.pair(0, 1, 100.0);                        // no weeks: no rows
    f.pair(1, 0, 7.0);
    f.week(1, 0, 0, 3.0); // not an original item
    f.pair(2, 1, 20.0, 9.0);
    f.week(2, 1, 1, 4.0, 1.0)->demand = 1e-8; // no demand: zeros
    kavDataSet *out = f.output(SLOT_ILDPOUT);
    ASSERT_EQ(f.call([&] { return writeItemLocations(f.p); }), 0);
    kavhost::TableContents t = f.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"item", "location", "week", "baseForecast",
                                                 "demand", "currentPrice", "price", "cost",
                                                 "baseRevenue", "revenue"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"Item", "Location", "Week", "Base Forecast",
                                                  "Demand", "Current Price", "Price", "Cost",
                                                  "Base Revenue", "Revenue"}));
    // Rows are ordered by item, then location, then week. The first has base revenue 10 x 100 and
    // revenue 12 x 80. If either the base demand or the demand is negligible, both are written as
    // 0, with both revenues: the last row loses its base of 4, the second its demand of 5. Prices
    // and cost are still reported.
    expectRows(t, {
                      {101, 10, 5, 10, 12, 100, 80, 40, 1000, 960},
                      {101, 10, 6, 0, 0, 100, 90, 40, 0, 0},
                      {103, 20, 6, 0, 0, 20, 20, 9, 0, 0},
                  });
}

TEST(OutputsItemLocations, VatColumnsAndWeekCost) {
    Problem f(2, 1, 1);
    // With VAT two columns are inserted before the revenue, which moves from index 9 to index 11;
    // code that reads this output by position depends on the setting.
    f.p->useVat = 1;
    // The cost column now comes from the week (4 and 3) instead of the pair's cost of 5.
    f.p->costByTime = 1;
    f.pair(0, 0, 12.0, 5.0, 0.2);
    iltNode *w0 = f.week(0, 0, 0, 10.0);
    w0->demand = 20.0;
    w0->weekCost = 4.0;
    // Demand above 1e-7 but revenue ex VAT 0.6 x 2e-7 / 1.2 not: only the two
    // ex-VAT columns are zero.
    f.pair(1, 0, 0.6, 5.0, 0.2);
    iltNode *w1 = f.week(1, 0, 0, 1.0);
    w1->demand = 2e-7;
    w1->weekCost = 3.0;
    kavDataSet *out = f.output(SLOT_ILDPOUT);
    ASSERT_EQ(f.call([&] { return writeItemLocations(f.p); }), 0);
    kavhost::TableContents t = f.table(out);
    ASSERT_EQ(t.names.size(), 12u);
    EXPECT_EQ(t.names[9], "baseRevExVat");
    EXPECT_EQ(t.labels[9], "Base Revenue Ex Vat");
    EXPECT_EQ(t.names[10], "revExVat");
    EXPECT_EQ(t.labels[10], "Revenue Ex Vat");
    EXPECT_EQ(t.names[11], "revenue");
    // The prices include 20 % VAT: 120 / 1.2 = 100 and 240 / 1.2 = 200. In the second row the
    // revenue ex VAT is 1e-7, which does not pass the limit, so the base revenue ex VAT is zeroed
    // with it although 0.6 / 1.2 would be 0.5. The gross revenue of 1.2e-7 stays.
    expectRows(t, {
                      {101, 10, 1, 10, 20, 12, 12, 4, 120, 100, 200, 240},
                      {102, 10, 1, 1, 2e-7, 0.6, 0.6, 3, 0.6, 0, 0, 0.6 * 2e-7},
                  });
}

// ---------------------------------------------------------------------------
// TRVOUT=
// ---------------------------------------------------------------------------

// One original item at one location in one week: current price 100, cost
// 50, the given demand; one rule per case on group 7 (item 0) and all
// locations.
TEST(OutputsViolations, ReportedRulesBoundsAndValues) {
    // Short names for the open ends of a rule; the writer reports such a bound as missing.
    const double D = kNoUpperBound, none = kNoLowerBound;
    struct Case {
        const char *what;
        double demand;
        int32_t kpi, type;
        double lower, upper, lowerPct, upperPct;
        double baseRevenue, baseMargin, baseUnits;
        std::vector<std::vector<double>> rows; // target, upperBound, realTarget, violation
    };
    // Revenue is 100 and margin 50 per unit of demand. Violation 1 means below the lower bound, 2
    // above the upper one, each with a tolerance of 1e-7. Type 1 reports the bounds themselves,
    // with margin percent turned from 0.2 into 20. Type 2 reports the percentages of the base: 10
    // units against a base of 20 are 50, and a margin percent of 50 against a base of 250 / 1000 =
    // 25 % is 200. With a negative base margin, 500 / -200 is -250 %, reported as 200 + 250 = 450.
    const Case cases[] = {
        {"within 1e-7 of the lower bound: not reported", 10, 1, 1, 1000 + 5e-8, 2000, 0, 0, 0, 0, 0, {}},
        {"just below the lower bound", 9.999, 1, 1, 1000, 2000, 0, 0, 0, 0, 0,
         {{1000, 2000, 999.9, 1}}},
        {"within 1e-7 of the upper bound: not reported", 10, 1, 1, none, 1000 - 5e-8, 0, 0, 0, 0, 0, {}},
        {"only an upper bound, above it: missing target", 10, 1, 1, none, 500, 0, 0, 0, 0, 0,
         {{kMissing, 500, 1000, 2}}},
        {"only a lower bound, below it: missing upper bound", 10, 4, 1, 20, D, 0, 0, 0, 0, 0,
         {{20, kMissing, 10, 1}}},
        {"margin percent type 1 reported in percent", 10, 3, 1, 0.2, 0.3, 0, 0, 0, 0, 0,
         {{20, 30, 50, 2}}},
        {"margin percent type 1 within its bounds", 10, 3, 1, 0.4, 0.6, 0, 0, 0, 0, 0, {}},
        {"margin percent without revenue is -100", 0, 3, 1, 0.2, D, 0, 0, 0, 0, 0,
         {{20, kMissing, -100, 1}}},
        {"margin type 2, negative base margin: 200 minus the percentage", 10, 2, 2, -220, -180,
         90, 110, 1000, -200, 10, {{90, 110, 200 - 500.0 / -200 * 100, 2}}},
        {"units type 2 against the converted bound", 10, 4, 2, 16, D, 80, D, 1000, 100, 20,
         {{80, kMissing, 50, 1}}},
        {"revenue type 2", 10, 1, 2, 1100, D, 110, D, 1000, 100, 20, {{110, kMissing, 100, 1}}},
        {"margin percent type 2 relative to the base margin percent", 10, 3, 2, none, 150, none,
         150, 1000, 250, 20, {{kMissing, 150, 200, 2}}},
    };
    for (const Case &c : cases) {
        Problem f(2, 1, 1);
        ilNode *il = f.pair(0, 0, 100.0, 50.0);
        il->price = 70.0; // the scope sums use the current price
        f.week(0, 0, 0, c.demand);
        // Item 1 belongs to the rule's item group but is not an original item. Were it counted,
        // its demand of 1000 would add 100000 to the revenue and upset every case.
        f.p->items[1].isOrig = 0;
        f.pair(1, 0, 100.0);
        f.week(1, 0, 0, 1000.0);
        f.itemGroups({{7, {0, 1}}});
        kpiTarget *t = f.target(0, f.allLocations(), c.kpi, c.lower, c.upper, c.type);
        // For type 2 the value is checked against lower and upper, already converted to units of
        // the KPI, while the output shows these percentages. The test sets both, so they must
        // agree: a lower bound of 16 units is 80 % of the base of 20.
        t->lowerPct = c.lowerPct;
        t->upperPct = c.upperPct;
        t->baseRevenue = c.baseRevenue;
        t->baseMargin = c.baseMargin;
        t->baseUnits = c.baseUnits;
        t->priority = 3;
        kavDataSet *out = f.output(SLOT_TRVOUT);
        ASSERT_EQ(f.call([&] { return writeRuleViolations(f.p); }), 0) << c.what;
        kavhost::TableContents table = f.table(out);
        std::vector<std::vector<double>> rows;
        // Worked out by hand from the current price of 100 and cost of 50; the plan price of 70
        // would give 20 per unit instead.
        double margin = c.demand * 50, revenue = c.demand * 100;
        // A rule that is kept has no expected rows, and then the table must be empty. The -1 in
        // the location group column stands for all locations.
        for (const auto &r : c.rows)
            rows.push_back({7, -1, (double)c.kpi, r[0], r[1], (double)c.type, 3, r[2], r[3], margin,
                            revenue});
        SCOPED_TRACE(c.what);
        expectRows(table, rows);
    }
}

TEST(OutputsViolations, LayoutGroupsAndVatRevenue) {
    Problem f(1, 2, 1);
    f.p->useVat = 1;
    // Gross price 120 with 20 % VAT is 100 net, so each unit brings a net margin of 50.
    f.pair(0, 0, 120.0, 50.0, 0.2);
    f.week(0, 0, 0, 10.0);
    f.pair(0, 1, 120.0, 50.0, 0.2);
    f.week(0, 1, 0, 5.0);
    f.locGroups({{33, {1}}});
    // The group holds only the second location: gross revenue is 5 x 120 = 600 against the target
    // of 1000. The rule is judged on gross revenue, while the Revenue column of the same row shows
    // the net 500.
    f.target(f.allItems(), 0, 1, 1000, kNoUpperBound);      // gross revenue 600
    f.target(f.allItems(), f.allLocations(), 2, 0, 100);    // net margin 50 x 15 = 750
    kavDataSet *out = f.output(SLOT_TRVOUT);
    ASSERT_EQ(f.call([&] { return writeRuleViolations(f.p); }), 0);
    kavhost::TableContents t = f.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"itemGroup", "locGroup", "KPI", "target",
                                                 "upperBound", "type", "priority", "realTarget",
                                                 "ruleviolation", "Margin", "Revenue"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"Item Group", "Location Group", "KPI",
                                                  "Target Value", "Upper Bound", "Type",
                                                  "Priority", "Real Target", "Rule Violation",
                                                  "Margin", "Revenue"}));
    expectRows(t, {
                      {-1, 33, 1, 1000, kMissing, 1, 1, 600, 1, 250, 500},
                      {-1, -1, 2, 0, 100, 1, 1, 750, 2, 750, 1500},
                  });
}

// ---------------------------------------------------------------------------
// KPIOUT=
// ---------------------------------------------------------------------------

namespace {

// Item 0 (group 0, promoted at its 20 % grid point): current price 10, plan
// price 8, cost 4, demand 10. Item 1: price 5, cost 1, demand 4. No
// elasticities, so demands stay. Base (at the plan prices): revenue 100,
// margin 56, cost 44, units 14. Plan: item 0 at 6.4: revenue 84, margin 40.
void kpiProblem(Problem &f, double vat) {
    f.supportLevels(1, 0);
    ilNode *a = f.pair(0, 0, 10.0, 4.0, vat);
    // The base evaluation starts from this plan price and not from the current price of 10, and
    // the promotion is taken off it too: 8 x 0.8 = 6.4.
    a->price = 8.0;
    f.pair(1, 0, 5.0, 1.0, vat);
    f.week(0, 0, 0, 10.0);
    f.week(1, 0, 0, 4.0);
    // Item 1 is in no group, so no decision touches it and it adds the same 20 of revenue and 16
    // of margin to the base and to the plan.
    f.candGroups({{0}});
    f.p->vehicleType = 1;
    f.grid({{0.2}}, 2);
    f.decisions();
    // Entry 0 promotes the only group and entry 1 picks its only grid point. The plan's revenue is
    // then 10 x 6.4 + 20 = 84 and its margin 10 x 2.4 + 16 = 40.
    f.p->decision[0] = 1.0;
    f.p->decision[1] = 1.0;
}

} // namespace

TEST(OutputsKpis, BaseThenPlanAndTheMarginPercentRules) {
    struct Case {
        int32_t useVat, costBased;
        std::vector<double> row;
    };
    // The margin percent is taken on revenue (56 / 100), or on cost when the margin is cost based
    // (56 / 44). With VAT it uses net revenue: the base has 100 / 1.25 = 80 and a margin of 36,
    // the plan 84 / 1.25 = 67.2 and a margin of 5.12 x 10 - 40 + 12 = 23.2. The VAT row also has
    // the two net revenues between the base units and the revenue.
    const Case cases[] = {
        {0, 0, {100, 56, 56, 14, 84, 40, 40.0 / 84 * 100, 14}},
        {0, 1, {100, 56, 56.0 / 44 * 100, 14, 84, 40, 40.0 / 44 * 100, 14}},
        // VAT 25 %: net prices 6.4 and 4 (base), 5.12 and 4 (plan).
        {1, 0, {100, 24 + 12, 36.0 / 80 * 100, 14, 80, 67.2, 84, 23.2, 23.2 / 67.2 * 100, 14}},
    };
    for (const Case &c : cases) {
        Problem f(2, 1, 1);
        // The rate is built into the pairs only for the VAT case; the other two run with a rate of
        // 0.
        kpiProblem(f, c.useVat ? 0.25 : 0.0);
        f.p->useVat = c.useVat;
        f.p->costBasedMargin = c.costBased;
        kavDataSet *out = f.output(SLOT_KPIOUT);
        ASSERT_EQ(f.call([&] { return writeKpis(f.p); }), 0);
        kavhost::TableContents t = f.table(out);
        SCOPED_TRACE(c.useVat * 10 + c.costBased);
        expectRows(t, {c.row});
        if (c.useVat) {
            EXPECT_EQ(t.names, (std::vector<std::string>{"baseRevenue", "baseMargin",
                                                         "baseMarginPercent", "baseUnits",
                                                         "baseRevExVat", "RevExVat", "Revenue",
                                                         "Margin", "MarginPercent", "salesUnits"}));
            EXPECT_EQ(t.labels,
                      (std::vector<std::string>{"Base Revenue", "Base Margin", "Base Margin Percent",
                                                "Base Units", "Base Revenue Ex VAT", "RevExVat",
                                                "Revenue", "Margin", "Margin Percent",
                                                "Sales Units"}));
        }
        // The plan's evaluation is the last one.
        EXPECT_DOUBLE_EQ(f.p->kpiTotals[KPI_REVENUE], 84.0);
    }
}

// A ratio would give 60 % on the revenue of 0.5 or 150 % on the cost of 0.2. With a divisor this
// small the margin is multiplied by 100 instead, so both settings give 0.3 x 100 = 30.
TEST(OutputsKpis, SmallRevenueOrCostGivesMarginTimesHundred) {
    for (int32_t costBased : {0, 1}) {
        Problem f(1, 1, 1);
        f.supportLevels(1, 0);
        f.pair(0, 0, 0.5, 0.2);
        f.week(0, 0, 0, 1.0); // revenue 0.5, cost 0.2, margin 0.3
        // Without groups there is nothing to promote, so the plan half of the row repeats the base
        // half.
        f.candGroups({});
        f.decisions();
        f.p->costBasedMargin = costBased;
        kavDataSet *out = f.output(SLOT_KPIOUT);
        ASSERT_EQ(f.call([&] { return writeKpis(f.p); }), 0);
        expectRows(f.table(out), {{0.5, 0.3, 30, 1, 0.5, 0.3, 30, 1}});
    }
}

// The writer must evaluate the plan before it gives up on the absent output. The return value of 1
// therefore does not mean that the state is unchanged.
TEST(OutputsKpis, MissingOutputStillLeavesThePlanEvaluated) {
    Problem f(2, 1, 1);
    kpiProblem(f, 0.0);
    EXPECT_EQ(f.call([&] { return writeKpis(f.p); }), 1);
    EXPECT_EQ(f.host.errors(), std::vector<std::string>{"ERROR: No KPIOUT data set is specified."});
    // The outputs that follow report the plan.
    EXPECT_DOUBLE_EQ(f.p->kpiTotals[KPI_REVENUE], 84.0);
    // The item-location writer takes its price from this discount, so it has to be the plan's 0.2
    // by the time that writer runs.
    EXPECT_DOUBLE_EQ(ilFind(f.p, 0, 0)->discount, 0.2);
}
