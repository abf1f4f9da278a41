// The evaluation runs: SOLOUT= and TGTOUT= of every candidate plan.
#include "engine/search.h"
#include "frame/driver.h"
#include "search_fixture.h"

using searchtest::Problem;

namespace {

// Candidate group g is item g at location 0 in one week with base demand 1
// at price price[g]; promoting it doubles that demand (support only).
void doubledGroups(Problem &f, const std::vector<double> &price, int32_t objective) {
    int32_t n = (int32_t)price.size();
    f.supportLevels(2, 0);
    std::vector<std::vector<int32_t>> groups;
    for (int32_t i = 0; i < n; ++i) {
        f.pair(i, 0, price[i], 0.25 * price[i]);
        f.week(i, 0, 0, 1.0);
        f.elast(i, 0, 1, std::log(2.0));
        groups.push_back({i});
    }
    f.candGroups(groups);
    f.p->vehicleType = 0;
    f.p->defaultSupportMask = 1 << 1;
    f.p->objective = objective;
}

std::vector<double> column(const kavhost::TableContents &t, const std::string &name) {
    std::vector<double> out;
    size_t c = 0;
    while (c < t.names.size() && t.names[c] != name) ++c;
    EXPECT_LT(c, t.names.size()) << name;
    if (c == t.names.size()) return out;
    for (const auto &row : t.rows) out.push_back(row[c]);
    return out;
}

void expectNear(const std::vector<double> &got, const std::vector<double> &want,
                const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what << " " << k;
}

} // namespace

TEST(SplitOneSpot, SupportOnlyThreeGroupsTwoRules) {
    // Prices 8, 4, 2: base revenue 14, each promotion adds its price.
    Problem f(3, 1, 1);
    doubledGroups(f, {8, 4, 2}, 1);
    f.itemGroups({{70, {0}}});
    f.target(0, f.allLocations(), 1, 100, kNoUpperBound)->obsNum = 4;  // revenue of item 0
    f.target(f.allItems(), f.allLocations(), 4, 1, 2)->obsNum = 7;      // all units
    f.decisions();
    kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
    kavDataSet *tgt = f.output(SLOT_TGTOUT, "TGT");
    ASSERT_EQ(f.call([&] { return runOneSpotSplit(f.p); }), 0);
    kavhost::TableContents s = f.table(sol), t = f.table(tgt);
    EXPECT_EQ(s.names, (std::vector<std::string>{"SolNum", "ObjValue"}));
    EXPECT_EQ(s.labels, (std::vector<std::string>{"SolNum", "objVal"}));
    EXPECT_EQ(t.names, (std::vector<std::string>{"SolNum", "TargetNum", "TargetValue", "TargetRev"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"SolNum", "TargetNum", "targetVal", "TargetRev"}));
    expectNear(column(s, "SolNum"), {1, 2, 3}, "SolNum");
    expectNear(column(s, "ObjValue"), {22, 18, 16}, "ObjValue");
    expectNear(column(t, "SolNum"), {1, 1, 2, 2, 3, 3}, "SolNum");
    expectNear(column(t, "TargetNum"), {4, 7, 4, 7, 4, 7}, "TargetNum");
    expectNear(column(t, "TargetValue"), {16, 4, 8, 4, 8, 4}, "TargetValue");
    expectNear(column(t, "TargetRev"), {0, 0, 0, 0, 0, 0}, "TargetRev");
    // The last group stays promoted.
    EXPECT_EQ(f.groupDecisions(), "001");
}

TEST(SplitOneSpot, GridPointsWithDiscountsAndProductPrice) {
    // Group 0 has no grid point, group 1 three percent discounts, group 2
    // one price. Item 1's week has its own 10 % discount: the rule's total
    // takes the product 0.9 x (1 - d), the evaluation the smaller factor.
    Problem f(3, 1, 1);
    f.supportLevels(1, 0);
    for (int32_t i = 0; i < 3; ++i) f.pair(i, 0, 10.0, 2.0);
    f.week(0, 0, 0, 1.0);
    f.week(1, 0, 0, 1.0, 0.9);
    f.week(2, 0, 0, 1.0);
    f.candGroups({{0}, {1}, {2}});
    f.p->vehicleType = 1;
    f.grid({{}, {0.05, 0.2, 0.3}, {7.5}}, 2);
    f.p->candRules[2].prValType = 1;
    f.p->objective = 3; // margin percent: ObjValue is the margin, Revenue the revenue
    f.itemGroups({{70, {1}}});
    f.target(0, f.allLocations(), 3, 0.1, 0.5);
    f.decisions();
    kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
    kavDataSet *tgt = f.output(SLOT_TGTOUT, "TGT");
    ASSERT_EQ(f.call([&] { return runOneSpotSplit(f.p); }), 0);
    kavhost::TableContents s = f.table(sol), t = f.table(tgt);
    EXPECT_EQ(s.names, (std::vector<std::string>{"SolNum", "ObjValue", "Revenue", "Discount"}));
    EXPECT_EQ(t.names,
              (std::vector<std::string>{"SolNum", "Discount", "TargetNum", "TargetValue", "TargetRev"}));
    expectNear(column(s, "SolNum"), {2, 2, 2, 3}, "SolNum");
    expectNear(column(s, "Discount"), {5, 20, 30, 7.5}, "Discount");
    // Item 1 at 10 x min(0.9, 1 - d): 9, 8, 7; the others at 10 (group 2 at 7.5).
    expectNear(column(s, "Revenue"), {29, 28, 27, 26.5}, "Revenue");
    expectNear(column(s, "ObjValue"), {29 - 6, 28 - 6, 27 - 6, 26.5 - 6}, "ObjValue");
    // Item 1's rule at 10 x 0.9 x (1 - d).
    expectNear(column(t, "TargetRev"), {8.55, 7.2, 6.3, 9}, "TargetRev");
    expectNear(column(t, "TargetValue"), {6.55, 5.2, 4.3, 7}, "TargetValue");
    expectNear(column(t, "Discount"), {5, 20, 30, 7.5}, "Discount");
    // The walk leaves no group promoted and only the last grid point at 1.
    EXPECT_EQ(f.groupDecisions(), "000");
    EXPECT_EQ(f.gridDecisions(), "0001");
}

TEST(SplitOneSpot, MissingOutputs) {
    {
        Problem f(2, 1, 1);
        doubledGroups(f, {1, 1}, 1);
        f.decisions();
        f.output(SLOT_TGTOUT, "TGT");
        ASSERT_EQ(f.call([&] { return runOneSpotSplit(f.p); }), 0);
        EXPECT_EQ(f.host.errors(), std::vector<std::string>{
                                       "ERROR: No SOLOUT data set is specified, so no solution output."});
        EXPECT_EQ(f.groupDecisions(), "00"); // nothing evaluated
    }
    {
        // Required even without target rules.
        Problem f(2, 1, 1);
        doubledGroups(f, {1, 1}, 1);
        f.decisions();
        kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
        ASSERT_EQ(f.call([&] { return runOneSpotSplit(f.p); }), 0);
        EXPECT_EQ(f.host.errors(),
                  std::vector<std::string>{
                      "ERROR: No TGTOUT data set is specified, so no target value output."});
        kavhost::TableContents s = f.table(sol);
        EXPECT_EQ(s.names.size(), 2u);
        EXPECT_TRUE(s.rows.empty());
        EXPECT_EQ(f.groupDecisions(), "00");
    }
}

TEST(SplitSOfP, EveryCombinationInOrder) {
    // Prices 8, 4, 2, 1: base revenue 15, each promoted group adds its price.
    Problem f(4, 1, 1);
    doubledGroups(f, {8, 4, 2, 1}, 1);
    f.p->spotsNumber = 2;
    f.decisions();
    kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
    ASSERT_EQ(f.call([&] { return runSOfPSplit(f.p); }), 0);
    EXPECT_TRUE(f.host.errors().empty());
    kavhost::TableContents s = f.table(sol);
    EXPECT_EQ(s.names, (std::vector<std::string>{"SolNum", "ObjValue"}));
    expectNear(column(s, "SolNum"), {1, 2, 3, 4, 5, 6}, "SolNum");
    expectNear(column(s, "ObjValue"), {27, 25, 24, 21, 20, 18}, "ObjValue");
}

TEST(SplitSOfP, TargetsAndMarginPercentWithVat) {
    Problem f(3, 1, 1);
    doubledGroups(f, {12, 6, 3}, 3);
    f.p->useVat = 1;
    for (int32_t i = 0; i < 3; ++i) ilFind(f.p, i, 0)->vat = 0.2;
    f.target(f.allItems(), f.allLocations(), 1, 0, kNoUpperBound)->obsNum = 2;
    f.target(f.allItems(), f.allLocations(), 3, 0, kNoUpperBound)->obsNum = 5;
    f.p->spotsNumber = 1;
    f.decisions();
    kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
    kavDataSet *tgt = f.output(SLOT_TGTOUT, "TGT");
    ASSERT_EQ(f.call([&] { return runSOfPSplit(f.p); }), 0);
    kavhost::TableContents s = f.table(sol), t = f.table(tgt);
    EXPECT_EQ(s.names, (std::vector<std::string>{"SolNum", "ObjValue", "Revenue"}));
    // Net prices 10, 5, 2.5, costs 3, 1.5, 0.75: net margins 7, 3.5, 1.75 a
    // unit; the promoted group sells 2.
    expectNear(column(s, "ObjValue"), {19.25, 15.75, 14}, "margin");
    expectNear(column(s, "Revenue"), {27.5, 22.5, 20}, "net revenue");
    expectNear(column(t, "SolNum"), {1, 1, 2, 2, 3, 3}, "SolNum");
    expectNear(column(t, "TargetNum"), {2, 5, 2, 5, 2, 5}, "TargetNum");
    // A revenue rule totals the gross revenue, a margin rule the net margin.
    expectNear(column(t, "TargetValue"), {33, 19.25, 27, 15.75, 24, 14}, "TargetValue");
    expectNear(column(t, "TargetRev"), {0, 27.5, 0, 22.5, 0, 20}, "TargetRev");
}

TEST(SplitSOfP, TargetOutputRequiredOnlyWithRules) {
    Problem f(2, 1, 1);
    doubledGroups(f, {1, 1}, 1);
    f.target(f.allItems(), f.allLocations(), 1, 0, kNoUpperBound);
    f.p->spotsNumber = 1;
    f.decisions();
    kavDataSet *sol = f.output(SLOT_SOLOUT, "SOL");
    ASSERT_EQ(f.call([&] { return runSOfPSplit(f.p); }), 0);
    EXPECT_EQ(f.host.errors(), std::vector<std::string>{
                                   "ERROR: No TGTOUT data set is specified, so no target value output."});
    EXPECT_TRUE(f.table(sol).rows.empty());
}
