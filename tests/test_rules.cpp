// Misc rules, initial assignments, cost reductions and the tiered vendor deal.
#include "store/services.h"
#include "plan_fixture.h"

using namespace plantest;

namespace {

// Items 1 to 3 at locations 10 and 20, weeks 1 to 6, every pair with cost 10
// and a node in every week.
Catalog ruleCatalog() {
    // The ids overlap on purpose: 1 is both an item and an item group, and 10 is both a location
    // and a location group, so tests can show which meaning wins. Candidate groups 100 and 200
    // become records 0 and 1 of candRules, and item 3 belongs to neither.
    Catalog c;
    c.config = "STARTWEEK,1\nENDWEEK,6\nOPT_TYPE,ONE_SPOT\nVEHICLETYPE,PRICEDISCONLY\n";
    c.items = "id,isorig\n1,1\n2,1\n3,0\n";
    // Item group 1 holds items 2 and 3; location group 10 holds location 20.
    c.itemgroups = "group,item\n1,2\n1,3\n";
    c.locgroups = "group,loc\n10,20\n";
    c.candprods = "group,item\n100,1\n200,2\n";
    return c;
}

// Builds six rows, one for each item and location. The values string must bring its own leading
// comma and final newline: with ",20,20,10\n" the first row is 1,10,20,20,10.
std::string allPairs(const char *values) {
    std::string out;
    for (int item : {1, 2, 3})
        for (int loc : {10, 20}) out += std::to_string(item) + "," + std::to_string(loc) + values;
    return out;
}

// Gives 3 x 2 x 6 = 36 rows, so that iltOf finds a node for each pair in weeks 1 to 6.
std::string allWeeks() {
    std::string out = "item,loc,time,basefcst,discount\n";
    for (int item : {1, 2, 3})
        for (int loc : {10, 20})
            for (int w = 1; w <= 6; ++w)
                out += std::to_string(item) + "," + std::to_string(loc) + "," + std::to_string(w) +
                       ",5,0\n";
    return out;
}

// Catalogue, item-location and item-location-week data read.
planProblem *withWeeks(PlanHost &h, const Catalog &c = ruleCatalog()) {
    // All data sets have to be registered before start. The item-location reader then runs before
    // the weekly one, and clearing the log last means that later checks see just the messages of
    // the reader under test.
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost\n" + allPairs(",20,20,10\n"));
    h.ilt(allWeeks());
    planProblem *p = h.start();
    EXPECT_EQ(readILInfo(p), 0);
    EXPECT_EQ(readILTInfo(p), 0);
    h.host.clearLog();
    return p;
}

} // namespace

// ---------------------------------------------------------------------------
// Misc rules
// ---------------------------------------------------------------------------

TEST(MiscRules, BoundsByTypeAndMarginAccounting) {
    // Each case runs one rule row for group 200 on a fresh host, and then checks the stored bound
    // or, for a refused row, the unchanged initial value and its warning.
    struct Case {
        bool costBased;
        int type;
        double bnd;
        bool valid;
        // The value expected in the rule record. It is not used for refused rows, which are
        // compared with the initial value instead.
        double stored;
    };
    // Bounds come in as percentages, so 35 is stored as 0.35. With cost-based margins a markup b
    // on cost becomes a margin on price, b / (100 + b): 25 gives 25 / 125 = 0.2, 300 gives 0.75
    // and -50 gives -1. At -100 the divisor would be zero, and the row is refused. An upper margin
    // of 120 is refused on the price basis, yet accepted on the cost basis as 120 / 220.
    const Case cases[] = {
        {false, 1, 0, true, 0.0},      {false, 1, 35, true, 0.35},   {false, 1, -1, false, 0},
        {false, 2, 0, true, 0.0},      {false, 2, 99, true, 0.99},   {false, 2, 100, false, 0},
        {false, 3, -500, true, -5.0},  {false, 3, 40, true, 0.4},    {false, 4, 100, true, 1.0},
        {false, 4, 120, false, 0},     {true, 3, -100, false, 0},    {true, 3, -50, true, -1.0},
        {true, 3, 25, true, 0.2},      {true, 4, 300, true, 0.75},   {true, 4, 120, true, 1 - 1 / 2.2},
    };
    // Indexed by rule type; types start at 1, so entry 0 is a filler, as it is in got and initial
    // below.
    const char *invalid[] = {nullptr, "disc lower", "disc upper", "margin lower", "margin upper"};
    for (const Case &c : cases) {
        PlanHost h;
        Catalog cat = ruleCatalog();
        if (c.costBased) cat.config += "COST_BASED_MARGIN,1\n";
        h.catalog(cat);
        std::ostringstream row;
        row << "candprod,bnd,type\n200," << c.bnd << "," << c.type << "\n";
        h.miscRules(row.str());
        planProblem *p = h.start();
        ASSERT_EQ(readMiscRules(p), 0);
        // Record 1 belongs to group 200, the second group of the catalogue.
        const candRule &r = p->candRules[1];
        double got[] = {0, r.discLow, r.discHigh, r.marginLow, r.marginHigh};
        // Discount bounds start at -1. The margin bounds start crossed, the lower at 999 and the
        // upper at -999, which a test can tell apart from any bound stored in the table above.
        double initial[] = {0, -1, -1, 999, -999};
        std::string label = std::to_string(c.type) + "/" + std::to_string(c.bnd) +
                            (c.costBased ? " cost-based" : "");
        if (c.valid) {
            EXPECT_DOUBLE_EQ(got[c.type], c.stored) << label;
            EXPECT_TRUE(h.warnings().empty()) << label;
        } else {
            EXPECT_EQ(got[c.type], initial[c.type]) << label;
            EXPECT_EQ(h.warnings(),
                      std::vector<std::string>{std::string("WARNING: Found an invalid ") +
                                               invalid[c.type] +
                                               " bound in misc rule dataset at observation 1."})
                << label;
        }
        // The other group keeps its initial record.
        EXPECT_EQ(p->candRules[0].discLow, -1.0);
        EXPECT_EQ(p->candRules[0].marginLow, 999.0);
        EXPECT_EQ(p->candRules[0].prValType, -1);
    }
}

// The first column is read as a candidate group for types 1 and 2 but as an item id for type 5.
// Rows are applied in order, so a later row for the same group and type replaces the earlier
// value.
TEST(MiscRules, RowsCombineOverwriteAndSetMinimumPrices) {
    PlanHost h;
    h.catalog(ruleCatalog());
    h.miscRules("candprod,bnd,type\n"
                "100,10,1\n"   // 1
                "100,20,1\n"   // 2: overwrites 1
                "100,50,2\n"   // 3: combines
                "3,4.5,5\n"    // 4: minimum price of an item that is no candidate product
                "2,0,5\n"      // 5: minimum price 0 is ignored
                "9,4,5\n"      // 6: unknown item
                "100,20,7\n"   // 7: unknown type, ignored silently
                "555,20,7\n"   // 8: unknown group comes first
                "555,20,1\n"   // 9: unknown group
                "100,,1\n"     // 10: missing bound
                "100.7,1,2\n");  // 11: truncated to group 100
    planProblem *p = h.start();
    ASSERT_EQ(readMiscRules(p), 0);
    // Row 2 replaced the 0.1 of row 1.
    EXPECT_DOUBLE_EQ(p->candRules[0].discLow, 0.2);
    // Row 11 replaced the 0.5 of row 3: its id 100.7 is cut to 100 and its bound of 1 is one
    // percent.
    EXPECT_DOUBLE_EQ(p->candRules[0].discHigh, 0.01);
    EXPECT_EQ(p->items[itemIdx(p, 3)].minPrice, 4.5);
    // Row 5 left the item's small positive minimum in place instead of setting it to zero.
    EXPECT_EQ(p->items[itemIdx(p, 2)].minPrice, 1e-7);
    // Row 7 and row 8 share the unknown type 7, but just row 8 is reported, because the group is
    // looked up before the type is considered.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: Found an invalid item in misc rule dataset at observation 6.",
                  "WARNING: Found an invalid candProd in misc rule dataset at observation 8.",
                  "WARNING: Found an invalid candProd in misc rule dataset at observation 9.",
                  "WARNING: Found a missing value in misc rule dataset at observation 10."}));
}

// A data set with a header and no rows is valid input: the reader returns 0 and both groups keep
// their starting values.
TEST(MiscRules, EmptyDataSetLeavesInitialRecords) {
    PlanHost h;
    h.catalog(ruleCatalog());
    h.miscRules("candprod,bnd,type\n");
    planProblem *p = h.start();
    ASSERT_EQ(readMiscRules(p), 0);
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(p->candRules[g].prValType, -1);
        EXPECT_EQ(p->candRules[g].marginLow, 999.0);
        EXPECT_EQ(p->candRules[g].marginHigh, -999.0);
        EXPECT_EQ(p->candRules[g].discLow, -1.0);
        EXPECT_EQ(p->candRules[g].discHigh, -1.0);
    }
}

TEST(MiscRules, WithoutCandidateGroupsEveryGroupRuleIsInvalid) {
    PlanHost h;
    Catalog c = ruleCatalog();
    // With the header alone there are no groups to find, so the type 1 row is refused. The type 5
    // row still works, since it looks up item 1 directly.
    c.candprods = "group,item\n";
    h.catalog(c);
    h.miscRules("candprod,bnd,type\n100,10,1\n1,3,5\n");
    planProblem *p = h.start();
    ASSERT_EQ(readMiscRules(p), 0);
    EXPECT_EQ(h.warnings(), std::vector<std::string>{
                                "WARNING: Found an invalid candProd in misc rule dataset at observation 1."});
    EXPECT_EQ(p->items[itemIdx(p, 1)].minPrice, 3.0);
}

TEST(MiscRules, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    // Each header breaks one condition: the number of columns, a required name or a numeric type.
    // The suffix :char(1) declares a text column, which makes the bound fail the type check
    // although the name is right.
    const Case cases[] = {
        {"candprod,bnd\n1,2\n", "ERROR: Misc rule dataset should have 3 variables."},
        {"group,bnd,type\n1,2,3\n",
         "ERROR: The candProd variable in misc rule dataset is not specified."},
        {"candprod,bnd:char(1),type\n1,x,3\n",
         "ERROR: The bound variable in misc rule dataset must be numeric."},
        {"candprod,bnd,kind\n1,2,3\n",
         "ERROR: The TYPE variable in misc rule dataset is not specified."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        h.catalog(ruleCatalog());
        h.miscRules(c.csv);
        planProblem *p = h.start();
        EXPECT_EQ(readMiscRules(p), 2) << c.message;
        // Comparing the whole list also shows that the reader stops at the first shape error and
        // adds no second message.
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

// ---------------------------------------------------------------------------
// Initial assignments
// ---------------------------------------------------------------------------

namespace {

// Support levels PRICE, F, D, FD (0 to 3). Categories 1 and 2 run in weeks 1
// and 2 and are paired (FD together, F and D alone); category 3 (vgflag 0)
// delivers D.
Catalog assignCatalog() {
    Catalog c = ruleCatalog();
    // The plan is cut to four weeks here, so week 5 serves as an invalid week in the tests below.
    c.config = "STARTWEEK,1\nENDWEEK,4\nOPT_TYPE,ONE_SPOT\n";
    c.sptlevels = "name:char(40)\nPRICE\nF\nD\nFD\n";
    c.vehcats = "catsk,vgflag,weeks:char(500),locgp\n1,1,\"1,2\",\n2,1,\"1,2\",\n3,0,,\n";
    // Map number 7 occurs for categories 1 and 2, and this is what pairs them. The pair's level FD
    // stands on the row of category 1, while the X on the other row matches no entry of the
    // support levels.
    c.sptmap = "catsk,mapnum,support:char(40)\n1,5,F\n2,6,D\n1,7,FD\n2,7,X\n3,8,D\n";
    return c;
}

// Loads the item-location and weekly data first, because assignments are written onto the week
// nodes. Location 20 of item 1 gets no node in week 4, which lets a test show how a gap is
// handled.
planProblem *readAssignments(PlanHost &h, const std::string &rowsCsv, int expectRc = 0) {
    h.catalog(assignCatalog());
    h.il("item,loc,curprice,refprice,cost\n" + allPairs(",20,20,10\n"));
    std::string ilt = "item,loc,time,basefcst,discount\n";
    for (int item : {1, 2, 3})
        for (int loc : {10, 20})
            for (int w = 1; w <= 4; ++w)
                if (!(item == 1 && loc == 20 && w == 4)) // one week without a node
                    ilt += std::to_string(item) + "," + std::to_string(loc) + "," +
                           std::to_string(w) + ",5,0\n";
    h.ilt(ilt);
    h.assigns("item,loc,time,catsk\n" + rowsCsv);
    planProblem *p = h.start();
    EXPECT_EQ(readILInfo(p), 0);
    EXPECT_EQ(readILTInfo(p), 0);
    // Drops what the two earlier readers logged, so that the warnings seen by a test come from the
    // assignment reader.
    h.host.clearLog();
    EXPECT_EQ(readInitialAssignments(p), expectRc);
    return p;
}

// Returns -1 where the week has no node, which keeps a missing node apart from a node without
// assignments, whose value is 0.
int32_t bits(planProblem *p, int item, int loc, int w) {
    iltNode *n = iltOf(p, item, loc, w);
    return n ? n->assignBits : -1;
}

} // namespace

// An id of -1 selects all items or all locations, so this one row reaches six nodes of week 3.
TEST(InitialAssignments, AllItemsAndAllLocations) {
    PlanHost h;
    planProblem *p = readAssignments(h, "-1,-1,3,3\n");
    for (int item : {1, 2, 3})
        for (int loc : {10, 20}) {
            // Category k sets bit k - 1 of assignBits, so category 3 gives 4. supportBits is
            // indexed by support level instead: D is level 2 and gives 1 << 2.
            EXPECT_EQ(bits(p, item, loc, 3), 4) << item << "/" << loc;
            EXPECT_EQ(iltOf(p, item, loc, 3)->supportBits, 1 << 2);
            EXPECT_EQ(bits(p, item, loc, 2), 0);
        }
    EXPECT_TRUE(h.warnings().empty());
}

TEST(InitialAssignments, GroupsComeBeforeMembersWithTheSameId) {
    PlanHost h;
    // Item id 1 is also item group 1 (items 2 and 3); location id 10 is also
    // location group 10 (location 20).
    planProblem *p = readAssignments(h, "1,10,2,3\n");
    // Item 1 and location 10 stay empty although the row names both ids: the row was expanded to
    // items 2 and 3 at location 20.
    EXPECT_EQ(bits(p, 1, 10, 2), 0);
    EXPECT_EQ(bits(p, 1, 20, 2), 0);
    EXPECT_EQ(bits(p, 2, 10, 2), 0);
    EXPECT_EQ(bits(p, 2, 20, 2), 4);
    EXPECT_EQ(bits(p, 3, 20, 2), 4);
}

TEST(InitialAssignments, SingleItemAndLocationAndMissingWeekNode) {
    PlanHost h;
    // The first row names an item and a location that share no id with a group. The second is a
    // group row, and the third puts category 1 on all items at location 20.
    planProblem *p = readAssignments(h, "2,20,1,3\n1,-1,4,3\n-1,20,4,1\n");
    EXPECT_EQ(bits(p, 2, 20, 1), 4);
    EXPECT_EQ(bits(p, 2, 10, 1), 0);
    // Item group 1 again: items 2 and 3 at both locations in week 4.
    EXPECT_EQ(bits(p, 2, 10, 4), 4);
    EXPECT_EQ(bits(p, 3, 10, 4), 4);
    EXPECT_EQ(bits(p, 1, 10, 4), 0);
    // All items at location 20: (1, 20) has no node in week 4 and is passed over.
    EXPECT_EQ(bits(p, 1, 20, 4), -1);
    // Rows add to each other: 4 from category 3 in the second row plus 1 from category 1 in the
    // third. Category 1 does not list week 4, but its assignment is recorded without a warning.
    EXPECT_EQ(bits(p, 2, 20, 4), 5);
    EXPECT_EQ(bits(p, 3, 20, 4), 5);
    EXPECT_TRUE(h.warnings().empty());
}

TEST(InitialAssignments, PairedCategoriesDeliverThePairLevelOnce) {
    PlanHost h;
    // Week 1 at (2, 20): both categories of the pair; week 2: the first alone;
    // week 3: the second alone.
    planProblem *p = readAssignments(h, "2,20,1,1\n2,20,1,2\n2,20,2,1\n2,20,3,2\n");
    // Bits 1 and 2 stand for the two categories, giving 3.
    EXPECT_EQ(bits(p, 2, 20, 1), 3);
    // Just level FD is set. Had each category delivered its own level as well, the bits of F and D
    // would also be present.
    EXPECT_EQ(iltOf(p, 2, 20, 1)->supportBits, 1 << 3);
    EXPECT_EQ(iltOf(p, 2, 20, 2)->supportBits, 1 << 1);
    // Category 2 alone delivers D, even in week 3, which is not in its list of weeks.
    EXPECT_EQ(iltOf(p, 2, 20, 3)->supportBits, 1 << 2);
}

// vehByWeek goes from 1 to 2 if a category whose vgflag is set is assigned in a week it lists. The
// second and third rows each miss one of these conditions and leave the value alone.
TEST(InitialAssignments, RunningCategoryMarksSupportAsVaryingByWeek) {
    struct Case {
        const char *row;
        int vehByWeek;
    };
    // The categories list 2 of 4 weeks, so the vehicle reader leaves 1.
    const Case cases[] = {
        {"2,20,1,1\n", 2}, // vgflag 1 and running in week 1
        {"2,20,3,1\n", 1}, // not running in week 3
        {"2,20,1,3\n", 1}, // vgflag 0
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = readAssignments(h, c.row);
        EXPECT_EQ(p->vehByWeek, c.vehByWeek) << c.row;
    }
}

TEST(InitialAssignments, BadRowsAreSkippedWithWarnings) {
    PlanHost h;
    // The first six rows have one fault each, covering a missing week, an unknown item, an unknown
    // location, weeks just outside 1 to 4 and an unknown category. The last row is valid once 1.9
    // is cut to week 1 and 3.2 to category 3.
    planProblem *p = readAssignments(h, "2,20,,1\n"
                                        "9,10,1,1\n"
                                        "2,99,1,1\n"
                                        "2,20,0,1\n"
                                        "2,20,5,1\n"
                                        "2,20,1,9\n"
                                        "2,20,1.9,3.2\n");
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: Found a missing value in initial assignments data set at observation 1.",
                  "WARNING: Invalid item id in initial assignments data set at observation 2.",
                  "WARNING: Invalid loc id in initial assignments data set at observation 3.",
                  "WARNING: Invalid time id in initial assignments data set at observation 4.",
                  "WARNING: Invalid time id in initial assignments data set at observation 5.",
                  "WARNING: Invalid vehicle category in initial assignments data set at "
                  "observation 6."}));
    // The 4 comes from the last row. The bit of category 1, used in several refused rows, is
    // absent, so none of those was partly applied.
    EXPECT_EQ(bits(p, 2, 20, 1), 4);
}

TEST(InitialAssignments, UnknownLocationsAreReportedUpToObservationEleven) {
    PlanHost h;
    // All twelve rows have the same unknown location, but the warnings end at observation 11. The
    // cost reduction reader has a different limit, tested further down.
    readAssignments(h, rows(12, [](int) { return std::string("2,99,1,1"); }));
    std::vector<std::string> w = h.warnings();
    ASSERT_EQ(w.size(), 11u);
    EXPECT_EQ(w.back(), "WARNING: Invalid loc id in initial assignments data set at observation 11.");
}

TEST(InitialAssignments, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    const Case cases[] = {
        {"item,loc,time\n1,10,1\n", "ERROR: Initial assignments data set should have 4 variables."},
        {"item,loc,time,cat\n1,10,1,1\n",
         "ERROR: The sptlevel variable in initial assignments data set is not specified."},
        {"item,loc,time,catsk:char(1)\n1,10,1,x\n",
         "ERROR: The vehicle category variable in initial assignments data set must be numeric."},
        {"item,location,time,catsk\n1,10,1,1\n",
         "ERROR: The loc variable in initial assignments data set is not specified."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        // No item-location or weekly data are supplied: the shape is checked before any row needs
        // a node.
        h.catalog(assignCatalog());
        // The expected messages name the same column in two ways: a missing catsk is reported as
        // sptlevel, while a catsk of text type is reported as vehicle category.
        h.assigns(c.csv);
        planProblem *p = h.start();
        EXPECT_EQ(readInitialAssignments(p), 2) << c.message;
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

// ---------------------------------------------------------------------------
// Cost reductions
// ---------------------------------------------------------------------------

namespace {

// Fixes the column order for the rows below: item selection, location selection, first week, last
// week, type and value. Type 2 is a percentage and type 3 an amount.
const char kCostHeader[] = "itemgroup,locgroup,stperiod,endperiod,costtype,costval\n";

// Switches weekly costs on and registers the reductions before withWeeks, since that helper starts
// the problem. The reader runs last because it lowers costs held on the week nodes.
planProblem *readCosts(PlanHost &h, const std::string &rowsCsv) {
    Catalog c = ruleCatalog();
    c.config += "COST_BY_TIME,1\n";
    h.costReductions(std::string(kCostHeader) + rowsCsv);
    planProblem *p = withWeeks(h, c);
    EXPECT_EQ(readCostReductions(p), 0);
    return p;
}

// Reads through the node without a null check, so it may be used just for weeks that have one. The
// rows of allWeeks cover weeks 1 to 6 for all pairs.
double weekCost(planProblem *p, int item, int loc, int w) { return iltOf(p, item, loc, w)->weekCost; }

} // namespace

TEST(CostReductions, PercentageReductionsApplyOneAfterTheOther) {
    PlanHost h;
    // The first and last week are both included: weeks 3, 4 and 5 fall to 9 while weeks 2 and 6
    // keep the cost of 10.
    planProblem *p = readCosts(h, "-1,-1,3,5,2,10\n");
    for (int w : {1, 2, 6}) EXPECT_EQ(weekCost(p, 1, 10, w), 10.0) << w;
    for (int w : {3, 4, 5}) EXPECT_DOUBLE_EQ(weekCost(p, 1, 10, w), 9.0) << w;

    PlanHost twice;
    p = readCosts(twice, "-1,-1,3,5,2,10\n-1,-1,3,5,2,10\n");
    // The second reduction is taken from the already reduced cost: 10 x 0.9 x 0.9 = 8.1, not the
    // 8.0 that two reductions of the original cost would give.
    for (int w : {3, 4, 5}) EXPECT_DOUBLE_EQ(weekCost(p, 2, 20, w), 8.1) << w;
    EXPECT_EQ(weekCost(p, 2, 20, 6), 10.0);
    EXPECT_EQ(p->costByTime, 1);
}

TEST(CostReductions, AmountsAndTheirFloor) {
    PlanHost h;
    // Each row touches its own week, so the results do not mix. An amount larger than the cost
    // stops at zero: 10 - 25 gives 0. Negative values are accepted for both types: -10 percent
    // gives 11 and an amount of -2.5 gives 12.5.
    planProblem *p = readCosts(h, "2,20,1,1,3,4\n"     // 10 - 4
                                  "2,20,2,2,3,25\n"    // below 0: 0
                                  "2,20,3,3,3,100\n"   // type 3 accepts 100
                                  "2,20,4,4,2,-10\n"   // a negative value raises the cost
                                  "2,20,5,5,3,-2.5\n");
    EXPECT_EQ(weekCost(p, 2, 20, 1), 6.0);
    EXPECT_EQ(weekCost(p, 2, 20, 2), 0.0);
    EXPECT_EQ(weekCost(p, 2, 20, 3), 0.0);
    EXPECT_DOUBLE_EQ(weekCost(p, 2, 20, 4), 11.0);
    EXPECT_EQ(weekCost(p, 2, 20, 5), 12.5);
    EXPECT_TRUE(h.warnings().empty());
}

TEST(CostReductions, StartAfterEndChangesNothingAndLogsNothing) {
    PlanHost h;
    // Weeks 5 and 3 are valid by themselves, so neither is refused; the range from 5 to 3 is
    // simply empty.
    planProblem *p = readCosts(h, "-1,-1,5,3,2,10\n");
    for (int w = 1; w <= 6; ++w) EXPECT_EQ(weekCost(p, 1, 10, w), 10.0) << w;
    // Checks the whole log and not just the warnings, so notes of other kinds would fail the test
    // too.
    EXPECT_TRUE(h.host.log().empty());
}

TEST(CostReductions, SelectionsPreferGroupsOverMembers) {
    PlanHost h;
    // Item 1 / item group 1 (items 2, 3); location 10 / location group 10
    // (location 20).
    planProblem *p = readCosts(h, "1,10,1,6,3,1\n3,-1,1,1,3,2\n");
    EXPECT_EQ(weekCost(p, 1, 20, 1), 10.0);
    EXPECT_EQ(weekCost(p, 2, 10, 2), 10.0);
    EXPECT_EQ(weekCost(p, 2, 20, 2), 9.0);
    // Both rows meet here: 10 - 1 - 2 = 7.
    EXPECT_EQ(weekCost(p, 3, 20, 1), 7.0);
    EXPECT_EQ(weekCost(p, 3, 10, 1), 8.0);
    EXPECT_EQ(weekCost(p, 3, 10, 2), 10.0);
}

TEST(CostReductions, BadRowsAreSkippedWithWarnings) {
    PlanHost h;
    // Each row fails one check. The weeks 0, -3 and 7 lie outside 1 to 6 and are quoted in their
    // messages, and 100 is refused for the percentage type although the amount type takes it.
    planProblem *p = readCosts(h, "-1,-1,1,2,2,\n"
                                  "9,-1,1,2,2,10\n"
                                  "-1,99,1,2,2,10\n"
                                  "-1,-1,0,2,2,10\n"
                                  "-1,-1,-3,2,2,10\n"
                                  "-1,-1,1,7,2,10\n"
                                  "-1,-1,1,2,4,10\n"
                                  "-1,-1,1,2,2,100\n");
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: Found a missing value in cost reduction data set at observation 1.",
                  "WARNING: Invalid item id in cost reduction data set at observation 2.",
                  "WARNING: Invalid location id in cost reduction data set at observation 3.",
                  "WARNING: Invalid period id 0 in cost reduction data set at observation 4.",
                  "WARNING: Invalid period id -3 in cost reduction data set at observation 5.",
                  "WARNING: Invalid period id 7 in cost reduction data set at observation 6.",
                  "WARNING: Invalid type in cost reduction data set at observation 7.",
                  "WARNING: Invalid reduction value in cost reduction data set at observation 8."}));
    // The full cost in all weeks shows that a refused row changes nothing, even where the rest of
    // its values were valid.
    for (int w = 1; w <= 6; ++w) EXPECT_EQ(weekCost(p, 1, 10, w), 10.0) << w;
}

TEST(CostReductions, UnknownLocationsAreReportedUpToObservationTen) {
    PlanHost h;
    // Reporting stops after observation 10 here, one earlier than for initial assignments, so the
    // two limits must not be merged without changing these tests.
    readCosts(h, rows(11, [](int) { return std::string("-1,99,1,2,2,10"); }));
    std::vector<std::string> w = h.warnings();
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w.back(), "WARNING: Invalid location id in cost reduction data set at observation 10.");
}

TEST(CostReductions, EmptyDataSetSwitchesWeekCostsOff) {
    PlanHost h;
    // The configuration had asked for weekly costs, but without rows the reader resets the switch
    // and leaves weekCost at 0 instead of the item cost of 10. Code that uses weekCost therefore
    // has to look at costByTime first.
    planProblem *p = readCosts(h, "");
    EXPECT_EQ(p->costByTime, 0);
    EXPECT_EQ(weekCost(p, 1, 10, 1), 0.0);
}

TEST(CostReductions, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    const Case cases[] = {
        {"itemgroup,locgroup,stperiod,endperiod,costtype\n1,1,1,1,2\n",
         "ERROR: Cost reduction data set should have 6 variables."},
        {"itemgroup,locgroup,start,endperiod,costtype,costval\n1,1,1,1,2,1\n",
         "ERROR: start period id is not specified in cost reduction data set."},
        {"itemgroup,locgroup,stperiod,endperiod,costtype,value\n1,1,1,1,2,1\n",
         "ERROR: Cost value is not specified in cost reduction data set."},
        {"itemgroup,locgroup,stperiod,endperiod,CostType:char(3),costval\n1,1,1,1,abc,1\n",
         "ERROR: Variable CostType in cost reduction data set should be numeric type."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        h.catalog(ruleCatalog());
        // Keeps the handle because one case has to assign a role to a column of this data set.
        kavDataSet *ds = h.costReductions(c.csv);
        // Applies to the last case alone, the one header spelled CostType. The column is tied to
        // its role by that name, and the expected message repeats the same spelling.
        if (std::string(c.csv).find("CostType") != std::string::npos) h.host.role(49, ds, "CostType");
        planProblem *p = h.start();
        EXPECT_EQ(readCostReductions(p), 2) << c.message;
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

// ---------------------------------------------------------------------------
// Tiered vendor deal
// ---------------------------------------------------------------------------

namespace {

// The field tieredVendDeal has two uses. The configuration sets it to 1 as a switch, which is
// checked before the read, and the reader then replaces it with the number of tiers it stored.
planProblem *readDeal(PlanHost &h, const std::string &rowsCsv) {
    Catalog c = ruleCatalog();
    c.config += "TIEREDVENDDEAL,1\n";
    h.catalog(c);
    h.vendorDeal("tierbd,value,type\n" + rowsCsv);
    planProblem *p = h.start();
    EXPECT_EQ(p->tieredVendDeal, 1);
    EXPECT_EQ(readTieredVendorDeal(p), 0);
    return p;
}

} // namespace

TEST(VendorDeal, TwoTiersFromThreeRows) {
    PlanHost h;
    // Type 2 is a percentage, so 5 is stored as 0.05; type 3 is an amount and stays 2.
    planProblem *p = readDeal(h, "100,5,2\n200,,2\n500,2,3\n");
    ASSERT_EQ(p->tieredVendDeal, 2);
    EXPECT_EQ(p->vendorTiers[0].boundary, 100);
    EXPECT_EQ(p->vendorTiers[0].type, 2);
    EXPECT_DOUBLE_EQ(p->vendorTiers[0].value, 0.05);
    // The third row fills the second tier: a skipped row leaves no gap in the array.
    EXPECT_EQ(p->vendorTiers[1].boundary, 500);
    EXPECT_EQ(p->vendorTiers[1].type, 3);
    EXPECT_EQ(p->vendorTiers[1].value, 2.0);
    EXPECT_EQ(h.warnings(), std::vector<std::string>{
                                "WARNING: Found a missing value in vendor deal dataset at observation 2."});
}

TEST(VendorDeal, InvalidRowsAreRefused) {
    PlanHost h;
    // A percentage must lie strictly between 0 and 100, so both ends are refused. A negative
    // amount and the unknown type 4 are refused as well. In the last row the boundary 100.9 is cut
    // to 100, and 100 is valid because the row is an amount.
    planProblem *p = readDeal(h, "100,0,2\n"
                                 "100,100,2\n"
                                 "100,-1,3\n"
                                 "100,5,4\n"
                                 "100.9,100,3\n");
    ASSERT_EQ(p->tieredVendDeal, 1);
    EXPECT_EQ(p->vendorTiers[0].boundary, 100);
    EXPECT_EQ(p->vendorTiers[0].value, 100.0);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: Invalid reduction value in vendor deal data set at observation 1.",
                  "WARNING: Invalid reduction value in vendor deal data set at observation 2.",
                  "WARNING: Invalid reduction value in vendor deal data set at observation 3.",
                  "WARNING: Invalid type in vendor deal data set at observation 4."}));
}

TEST(VendorDeal, TiersBeyondTenAreIgnoredWithAWarning) {
    PlanHost h;
    // The generator gets k from 1, so the boundaries run from 100 to 1200.
    planProblem *p = readDeal(h, rows(12, [](int k) { return std::to_string(100 * k) + ",1,3"; }));
    ASSERT_EQ(p->tieredVendDeal, 10);
    // The tenth tier is the last one stored, with boundary 100 x 10; the two rows after it are
    // named in the warnings and leave the stored tiers as they were.
    EXPECT_EQ(p->vendorTiers[9].boundary, 1000);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: More than 10 tiers in vendor deal data set: the tier at observation 11 "
                  "is ignored.",
                  "WARNING: More than 10 tiers in vendor deal data set: the tier at observation 12 "
                  "is ignored."}));
}

TEST(VendorDeal, EmptyDataSetGivesNoTiers) {
    PlanHost h;
    planProblem *p = readDeal(h, "");
    // A count of 0 in place of the configured 1 means that no deal applies. The helper has already
    // checked that the reader returned 0, so an empty data set is not an error.
    EXPECT_EQ(p->tieredVendDeal, 0);
}

TEST(VendorDeal, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    const Case cases[] = {
        {"tierbd,value\n1,2\n", "ERROR: Tiered Vendor Deal dataset should have 3 variables."},
        {"bound,value,type\n1,2,3\n",
         "ERROR: The tier boundary variable in vendor deal dataset is not specified."},
        {"tierbd,value:char(1),type\n1,x,3\n",
         "ERROR: The value variable in vendor deal dataset must be numeric."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        // The switch for the deal is left off here; the reader checks the shape when called
        // directly, whatever the configuration says.
        h.catalog(ruleCatalog());
        h.vendorDeal(c.csv);
        planProblem *p = h.start();
        EXPECT_EQ(readTieredVendorDeal(p), 2) << c.message;
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

TEST(VendorDeal, AbsentDataSetNamesItsLabel) {
    PlanHost h;
    h.catalog(ruleCatalog());
    planProblem *p = h.start();
    // An absent data set gives code 1, which is distinct from the 2 for a wrong shape and the 4
    // for exhausted memory.
    EXPECT_EQ(readTieredVendorDeal(p), 1);
    EXPECT_TRUE(h.logged("ERROR: Dataset Tiered Vendor Deal doesn't exist."));
}

// ---------------------------------------------------------------------------
// Memory exhaustion in every reader of the phase
// ---------------------------------------------------------------------------

namespace {

// All readers of the phase share this signature, which lets the tests below keep them in arrays
// and run the earlier ones as preparation.
typedef int (*PlanReader)(planProblem *);

// The data sets of every reader of the phase, one or two rows each; with
// optional, the item-location data also carry VAT and inventory, switched on.
planProblem *phaseData(PlanHost &h, bool optional = false) {
    // Starts from the assignment catalogue because it has support levels and vehicle categories.
    // The added lines switch on the vendor deal, weekly costs and support planning, so that one
    // problem can go through all the readers.
    Catalog c = assignCatalog();
    c.config += "TIEREDVENDDEAL,1\nCOST_BY_TIME,1\nVEHICLETYPE,PRICEANDSUPPORT\n";
    if (optional) c.config += "USE_VAT,1\nINVENTORYFLAG,1\n";
    h.catalog(c);
    if (optional)
        h.il("item,loc,curprice,refprice,cost,vat,inventory\n" + allPairs(",20,20,10,5,3\n"));
    else
        h.il("item,loc,curprice,refprice,cost\n" + allPairs(",20,20,10\n"));
    // Two weeks for each of the six pairs give twelve rows. The assignment in week 1 and the cost
    // reduction over weeks 1 and 2 below fall on these nodes.
    h.ilt("item,loc,time,basefcst,discount\n" + allPairs(",1,5,0\n") + allPairs(",2,5,10\n"));
    h.assigns("item,loc,time,catsk\n-1,-1,1,1\n");
    h.planPrices("item,loc,price\n1,10,15\n");
    h.vendorDeal("tierbd,value,type\n100,5,2\n");
    h.miscRules("candprod,bnd,type\n100,10,1\n");
    h.gridPoints("group,points:char(200),prvaltype,assoccp\n100,10 20,2,\n200,15,2,\n");
    h.costReductions(std::string(kCostHeader) + "-1,-1,1,2,2,10\n");
    // No reader has run yet when this returns; the callers run them in phase order.
    return h.start();
}

// Runs the readers of the phase before reader r on a fresh problem, then
// reader r with only extra bytes of memory left. Returns its code; a failure
// must be a clean out-of-memory end.
int readWithMemory(const PlanReader *readers, int r, uint64_t extra) {
    PlanHost h;
    planProblem *p = phaseData(h);
    // The earlier readers run without a limit, so a failure can come just from reader r.
    for (int k = 0; k < r; ++k) EXPECT_EQ(readers[k](p), 0) << k;
    h.host.clearLog();
    // The limit is counted from what is already in use, which leaves the reader exactly the given
    // number of extra bytes.
    h.host.setMemoryLimit(h.host.runtime().bytesInUse() + extra);
    int rc = readers[r](p);
    h.host.setMemoryLimit(0);
    // A success needs no further checks. The callers probe amounts on both sides of what the
    // reader needs.
    if (rc == 0) return rc;
    std::string where = "reader " + std::to_string(r) + " with " + std::to_string(extra) + " bytes";
    EXPECT_EQ(rc, 4) << where;
    // The reader's insufficient-memory message (the grid points' per-group
    // arrays have none of their own).
    std::vector<std::string> e = h.errors();
    EXPECT_LE(e.size(), 1u) << where;
    if (readers[r] != readGridPoints) {
        EXPECT_EQ(e.size(), 1u) << where;
    }
    if (!e.empty()) {
        EXPECT_NE(e[0].find("Insufficient memory"), std::string::npos) << e[0];
    }
    // The messages form a linked list, searched here for one message id. If the record is absent
    // the pointer ends up null, and the check after the loop then fails instead of reading through
    // it.
    const msgRecord *status = p->messages;
    while (status && status->msgID != 351) status = status->next;
    EXPECT_TRUE(status && status->attr3 == -1) << where;
    return rc;
}

} // namespace

TEST(PlanMemory, EveryAllocationFailureEndsTheReaderWithCode4) {
    // The order matters: readWithMemory runs all entries before r as preparation, so a reader must
    // come after those whose data it uses.
    const PlanReader readers[] = {readILInfo,     readILTInfo,         readInitialAssignments,
                                  readPlanPrices, readTieredVendorDeal, readMiscRules,
                                  readGridPoints, readCostReductions};
    const int nReaders = sizeof readers / sizeof readers[0];
    for (int r = 0; r < nReaders; ++r) {
        // Grow the memory the reader may take until it succeeds, then try
        // every few bytes below that, where the last allocations fail.
        uint64_t enough = 0;
        int failures = 0;
        // The step grows by a quarter each time, so the amounts tried are 0, 16, 36, 61, 92 and so
        // on. This reaches large needs in few runs, but it also jumps over many amounts, which the
        // second loop makes up for near the end.
        for (uint64_t step = 16; readWithMemory(readers, r, enough) != 0; step += step / 4) {
            ++failures;
            enough += step;
            // Ends the search at 16 MiB, so a reader that keeps failing cannot loop forever.
            ASSERT_LT(enough, 1u << 24) << "reader " << r << " never succeeded";
        }
        // Tries up to 512 / 4 = 128 amounts just below the one that worked. The condition keeps
        // the unsigned subtraction from wrapping around when the need is 512 bytes or less. The
        // result is ignored because readWithMemory makes its own checks on a failure.
        for (uint64_t extra = enough > 512 ? enough - 512 : 0; extra < enough; extra += 4)
            readWithMemory(readers, r, extra);
        // Cost reductions work in locals only; every other reader allocates.
        if (readers[r] != readCostReductions) {
            // At least one failure proves that the limit took effect. Without this check a reader
            // that ignored the limit would pass.
            EXPECT_GT(failures, 0) << "reader " << r;
        }
    }
}

// ---------------------------------------------------------------------------
// Binding the role variables
// ---------------------------------------------------------------------------

namespace {

// Records every dsBind call and refuses the n-th one.
struct BindSteps {
    int refuseBind = 0; // from 1; 0: none
    int bindsDone = 0, frees = 0;
    std::vector<std::vector<int>> bound; // varNum, width, mode of each dsBind
    // The host's own service table, to which the recorded calls are passed on and which is put
    // back at the end.
    const kavServices *real = nullptr;
    kavServices copy{};
};
// The service table holds plain function pointers with no room for a test object, so the recording
// functions find their state here. It is set while a BindSwap exists and null otherwise, so two
// swaps must not overlap.
BindSteps *gBinds = nullptr;

int recordBind(kavReader *reader, int varNum, int a, void *buffer, int width, int mode, int b,
               int c) {
    // Recorded before the refusal is decided, so the refused bind counts too: refusing bind 3
    // leaves three entries in the list.
    gBinds->bound.push_back({varNum, width, mode});
    // The size is at least 1 here, so a refuseBind of 0 refuses nothing. A refused call returns 1
    // without reaching the host.
    if ((int)gBinds->bound.size() == gBinds->refuseBind) return 1;
    return gBinds->real->input.dsBind(reader, varNum, a, buffer, width, mode, b, c);
}
int recordBindDone(kavReader *reader) {
    ++gBinds->bindsDone;
    return gBinds->real->input.dsBindDone(reader);
}
void recordFree(kavReader *reader) {
    ++gBinds->frees;
    gBinds->real->input.dsReaderFree(reader);
}

// Diverts three services to the recording functions for as long as the object lives. The steps
// object has to outlive it, as the active table is then a member of that object.
struct BindSwap {
    BindSteps &steps;
    explicit BindSwap(BindSteps &s) : steps(s) {
        steps.real = hostVector;
        // Copies the whole table first, so that all services except the three replaced next keep
        // working as before.
        steps.copy = *hostVector;
        steps.copy.input.dsBind = recordBind;
        steps.copy.input.dsBindDone = recordBindDone;
        steps.copy.input.dsReaderFree = recordFree;
        gBinds = &steps;
        // Switched last, when the copy is complete and gBinds is set, because from here on a call
        // can reach the recording functions.
        hostVector = &steps.copy;
    }
    ~BindSwap() {
        // Undone in the opposite order: the real table comes back before the pointer used by the
        // recording functions is cleared.
        hostVector = steps.real;
        gBinds = nullptr;
    }
};

} // namespace

// Every reader of the phase binds its role variables through the checked
// step: a bind the host refuses ends the reader with its data set's I/O
// error before any observation is read, never with rows read as zeros.
TEST(PlanBinding, ARefusedBindEndsTheReaderBeforeAnyObservation) {
    struct Case {
        PlanReader reader;
        // Index into the statement results, used to find the data set whose observation count is
        // checked.
        int slot;
        const char *message;
        std::vector<std::vector<int>> bound; // varNum, width, mode, as bound
    };
    const std::vector<std::vector<int>> five = {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}, {4, 8, 8}, {5, 8, 8}};
    // Listed in phase order, since the cases before the current one are run as preparation.
    const Case cases[] = {
        // With VAT and inventory switched on, all seven variables.
        {readILInfo, SLOT_ILINFO, "ERROR: Dataset ITEM_LOCATION_INFO I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}, {4, 8, 8}, {5, 8, 8}, {6, 8, 8}, {7, 8, 8}}},
        {readILTInfo, SLOT_ILTINFO, "ERROR: Dataset ITEM_LOC_TIME_INFO I/O error.", five},
        {readInitialAssignments, SLOT_INITASSIGNS, "ERROR: Dataset INITIALASSIGNMENTS I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}, {4, 8, 8}}},
        {readPlanPrices, SLOT_PLANPRICE, "ERROR: Dataset PLAN_PRICE I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}}},
        {readTieredVendorDeal, SLOT_TIERVENDDEAL, "ERROR: Dataset Tiered Vendor Deal I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}}},
        {readMiscRules, SLOT_MISCRULE, "ERROR: Dataset MISC_RULE I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}}},
        // The points as text of 200 characters; the associated group with mode 1.
        {readGridPoints, SLOT_CPPOINTS, "ERROR: Dataset CANDPRODGRIDS I/O error.",
         {{1, 8, 8}, {2, 200, 8}, {3, 8, 8}, {4, 8, 1}}},
        {readCostReductions, SLOT_COSTRED, "ERROR: Dataset COST_REDUCTION I/O error.",
         {{1, 8, 8}, {2, 8, 8}, {3, 8, 8}, {4, 8, 8}, {5, 8, 8}, {6, 8, 8}}},
    };
    const int nCases = sizeof cases / sizeof cases[0];
    for (int r = 0; r < nCases; ++r) {
        const Case &c = cases[r];
        // refuse 0: the binding as it is made; then each bind refused in turn.
        for (int refuse = 0; refuse <= (int)c.bound.size(); ++refuse) {
            SCOPED_TRACE(testing::Message() << c.message << ", bind " << refuse << " refused");
            // A fresh host for each refused position, because a failed reader leaves its problem
            // partly loaded. A reader with n variables is run n + 1 times, so the first case takes
            // eight runs.
            PlanHost h;
            planProblem *p = phaseData(h, true);
            // These run on the real service table, so their binds are not recorded.
            for (int k = 0; k < r; ++k) ASSERT_EQ(cases[k].reader(p), 0) << k;
            h.host.clearLog();
            kavDataSet *ds = stmtResults(p)[c.slot].dataset.handle;
            BindSteps steps;
            steps.refuseBind = refuse;
            int rc;
            {
                // The inner braces limit the swap to the one reader call. The checks and the end
                // of the host's life then use the real table again.
                BindSwap swap(steps);
                rc = c.reader(p);
            }
            if (refuse == 0) {
                EXPECT_EQ(rc, 0);
                // Compares the order of the binds as well as their widths and modes, so a variable
                // added to a reader needs a new entry in its case.
                EXPECT_EQ(steps.bound, c.bound);
                EXPECT_EQ(steps.bindsDone, 1);
                // Shows that a normal run moves this counter, which gives the check for 0 after a
                // refused bind its meaning.
                EXPECT_GT(ds->obsCounted, 0);
                continue;
            }
            // An I/O failure gives code 1, not the 2 used for a wrong shape.
            EXPECT_EQ(rc, 1);
            // Binding stops at the refused variable; the reader is freed.
            EXPECT_EQ(steps.bound.size(), (size_t)refuse);
            EXPECT_EQ(steps.bindsDone, 0);
            // Exactly one release: zero would leak the reader, and two would free it twice.
            EXPECT_EQ(steps.frees, 1);
            EXPECT_EQ(ds->obsCounted, 0);
            EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
        }
    }
}
