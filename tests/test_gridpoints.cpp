// Price grid points: the POINTS syntax, the price rules, margin filtering and
// compaction, associated groups, the input contract, limits and errors.
#include "store/messages.h"
#include "plan_fixture.h"

using namespace plantest;

namespace {

// Candidate groups 100 = items 1 and 2, 200 = item 3, 300 = item 4. Every
// item at location 10 with price 10 and cost 5; item 2 also at location 20
// with price 8 and cost 4.
Catalog gridCatalog() {
    Catalog c;
    // Appended to the configuration that Catalog starts with, so a test can add further switches
    // with += on top, as the VAT test does. Assigning with = instead drops this line too, and the
    // test must then supply the whole configuration itself.
    c.config += "VEHICLETYPE,PRICEDISCONLY\n";
    c.items = "id,isorig\n1,1\n2,1\n3,1\n4,1\n";
    c.candprods = "group,item\n100,1\n100,2\n200,3\n300,4\n";
    return c;
}
// Three of the five nodes belong to group 100, and its lowest price, 8, sits at only one of them.
// That makes group 100 the one to use for rules that must hold at every node, while groups 200 and
// 300 have a single node each and give simple arithmetic.
const char kIl[] = "item,loc,curprice,refprice,cost,vat\n"
                   "1,10,10,10,5,25\n2,10,10,10,5,25\n2,20,8,8,4,25\n"
                   "3,10,10,10,5,25\n4,10,10,10,5,25\n";
const char kIlt[] = "item,loc,time,basefcst,discount\n"
                    "1,10,1,5,0\n2,10,1,5,0\n2,20,1,5,0\n3,10,1,5,0\n4,10,1,5,0\n";
// Only the column header, so rule rows can be appended directly behind it as id,bound,type.
const char kNoRules[] = "candprod,bnd,type\n";
// Rows under this header end in a comma when assoccp is blank, which leaves the group free, that
// is, tied to no other group.
const char kHeader[] = "group,points:char(200),prvaltype,assoccp\n";

// The catalogue, item-location data and misc rules read; the grid points
// data set in place.
planProblem *upToGrid(PlanHost &h, const std::string &cppoints, const std::string &misc = kNoRules,
                      Catalog c = gridCatalog()) {
    // The item-location and misc rule data must be read before the grid points, because points are
    // tested against prices, costs and bounds. The log is cleared at the end so that a test
    // comparing the whole log sees only what readGridPoints wrote. EXPECT is used rather than
    // ASSERT because a gtest ASSERT cannot return from a function that yields a value.
    h.catalog(c);
    h.il(kIl);
    h.ilt(kIlt);
    h.miscRules(misc);
    h.gridPoints(cppoints);
    planProblem *p = h.start();
    EXPECT_EQ(readILInfo(p), 0);
    EXPECT_EQ(readILTInfo(p), 0);
    EXPECT_EQ(readMiscRules(p), 0);
    h.host.clearLog();
    return p;
}

// g is the zero-based position of the group, not its id: 100 is 0, 200 is 1 and 300 is 2. The
// range is half open, so gridStart needs one entry more than there are groups, and equal
// neighbours mean a group without points.
std::vector<double> pointsOf(planProblem *p, int32_t g) {
    return std::vector<double>(p->gridPoints + p->gridStart[g], p->gridPoints + p->gridStart[g + 1]);
}

// Point lists may contain commas, which would otherwise split the value into several columns.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

void expectPoints(const std::vector<double> &got, const std::vector<double> &want,
                  const std::string &label) {
    // Guards the indexing below when fewer points were kept than wanted. It leaves only this
    // helper, so the calling test carries on with its remaining checks.
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << label << " #" << k;
}

// Observation 1 is the row of group 100, the one that carries the value under test.
const char kNonNumerical[] =
    "ERROR: Non-numerical characters of points in grid points data set at observation 1.";

} // namespace

// Blanks and commas separate numbers, and empty entries between them are skipped. A foreign
// character ends the whole value but keeps what was read before it, so "10 20x 30" yields 10 and
// 20 and loses 30. The values are percentages and are stored as fractions, 10 becoming 0.1.
// Discounts of 0 and of 100 or more are dropped without an error.
TEST(GridPoints, PointsSyntax) {
    struct Case {
        const char *points;
        std::vector<double> kept;
        bool error;
    };
    const Case cases[] = {
        {"10, 20 30,,40", {0.1, 0.2, 0.3, 0.4}, false},
        {"   10 ,20", {0.1, 0.2}, false},
        {"10;20", {0.1}, true},            // the number being read stands
        {"10%", {0.1}, true},
        {"10 20x 30", {0.1, 0.2}, true},
        {"-10", {}, true},                 // a sign ends the value at once
        {"1.5.7, 2", {0.015, 0.02}, false}, // only up to a second point
        {".5 .", {0.005}, false},          // a lone point reads as 0
        {"0.00000000000000000012, 5", {0.05}, false}, // first 20 characters only
        {"0 0.0 5", {0.05}, false},
        {"99.99, 100, 150", {0.9999}, false},
    };
    for (const Case &c : cases) {
        PlanHost h;
        // Groups 200 and 300 get a plain valid row because each group needs an observation, and
        // because the read would fail if "-10" left no group at all with points.
        planProblem *p = upToGrid(h, std::string(kHeader) + "100," + quoted(c.points) +
                                         ",2,\n200,5,2,\n300,5,2,\n");
        // A non-numerical character is logged as an error, yet the read still succeeds with the
        // points it has.
        ASSERT_EQ(readGridPoints(p), 0) << c.points;
        expectPoints(pointsOf(p, 0), c.kept, c.points);
        // Looks for this one message instead of comparing the whole log, since "-10" also leaves
        // group 100 empty, which brings a warning of its own.
        EXPECT_EQ(h.logged(kNonNumerical), c.error) << c.points;
        EXPECT_EQ(p->candRules[0].prValType, 2);
    }
}

TEST(GridPoints, PriceRulesDropPointsSilently) {
    struct Case {
        const char *label;
        int group;        // id of the group whose value is tried
        // Rule types are 1 and 2 for the lower and upper discount bound in percent, 3 and 4 for
        // the lower and upper margin in percent, and 5 for a minimum price. The minimum price rows
        // here name an item, the others a group.
        const char *misc; // extra misc rule rows
        // 1 means the points are prices, 2 percentages off and 3 amounts off. Only percentages are
        // divided by 100 when stored.
        int type;
        const char *points;
        std::vector<double> kept;
    };
    // A point must pass at every node of its group, and a value exactly on a bound passes. With
    // item 2 at price 8 and a minimum of 6, 25 percent gives 6 and stays, while 30 percent gives
    // 5.6 and goes. With item 1 at price 10 and a minimum of 7, 3 off stays and 3.1 off goes.
    // Discount bounds of 20 and 30 percent on price 10 admit prices from 8 down to 7 and amounts
    // from 2 to 3.
    const Case cases[] = {
        // Group 100 has the prices 10 (item 1), 10 and 8 (item 2); group 300
        // the price 10.
        {"price above a member's price", 100, "", 1, "9 8 7.5", {8, 7.5}},
        {"price below the minimum price", 100, "2,7.5,5\n", 1, "8 7.4 7.5 7.6", {8, 7.5, 7.6}},
        {"percent leaving the minimum price", 100, "2,6,5\n", 2, "10 25 30", {0.1, 0.25}},
        {"amount off", 100, "", 3, "1 7.9 8 8.5", {1, 7.9}},
        {"amount leaving the minimum price", 100, "1,7,5\n", 3, "1 3.1 3", {1, 3}},
        {"price with discount bounds", 300, "300,20,1\n300,30,2\n", 1, "8 7 6.9 8.5", {8, 7}},
        {"amount with discount bounds", 300, "300,20,1\n300,30,2\n", 3, "1.5 2 3 3.1", {2, 3}},
        {"percent with discount bounds", 300, "300,20,1\n300,30,2\n", 2, "19 20 30 31",
         {0.2, 0.3}},
        {"percent lower bound", 100, "100,20,1\n", 2, "10 20", {0.2}},
        {"lower discount bound 0 is met by every point", 100, "100,0,1\n", 2, "1 2",
         {0.01, 0.02}},
        {"upper discount bound 0 is no bound", 100, "100,0,2\n", 2, "50 90", {0.5, 0.9}},
    };
    for (const Case &c : cases) {
        std::string cpp = kHeader;
        // The rows must come in the catalogue's group order. The two groups not under test get 5
        // percent off, which passes all rules tried here.
        for (int id : {100, 200, 300})
            cpp += std::to_string(id) + "," + (id == c.group ? quoted(c.points) : "5") + "," +
                   std::to_string(id == c.group ? c.type : 2) + ",\n";
        PlanHost h;
        planProblem *p = upToGrid(h, cpp, std::string(kNoRules) + c.misc);
        ASSERT_EQ(readGridPoints(p), 0) << c.label;
        expectPoints(pointsOf(p, c.group / 100 - 1), c.kept, c.label);
        EXPECT_TRUE(h.errors().empty()) << c.label;
    }
}

// 19.999995 percent is short of the bound by 0.00000005 as a fraction and passes, while 19.9999 is
// short by 0.000001 and is dropped, so the tolerance lies between the two. A point let through
// this way keeps its own value and is not moved to the bound.
TEST(GridPoints, DiscountLowerBoundHasTolerance) {
    PlanHost h;
    planProblem *p = upToGrid(h, std::string(kHeader) + "100,19.999995 19.9999 25,2,\n200,5,2,\n300,5,2,\n",
                              std::string(kNoRules) + "100,20,1\n");
    ASSERT_EQ(readGridPoints(p), 0);
    expectPoints(pointsOf(p, 0), {0.19999995, 0.25}, "20 percent lower bound");
}

// Margin is 1 - cost / price. Unlike the price rules, the margin bounds never empty a group here:
// when no point meets them, the one with the smallest violation stays. With bounds 35 and 30, 10
// percent exceeds the upper one by 0.144, 20 percent by 0.075, and 40 percent misses the lower one
// by 0.183, so 20 percent is kept.
TEST(GridPoints, MarginFilteringKeepsFeasiblePointsOrTheLeastBadOne) {
    struct Case {
        const char *label;
        const char *misc;
        const char *points;  // percent discounts of group 300 (price 10, cost 5)
        std::vector<double> kept;
        // In these cases 2 means that feasible points were kept, 0 that every point misses the
        // lower bound, and 1 that the lower bound is met or absent but no point satisfies all
        // bounds.
        int status;
    };
    // Margins: 10 % -> 0.444, 20 % -> 0.375, 40 % -> 0.167, 50 % -> 0.
    const Case cases[] = {
        {"no bounds", "", "10 20 40", {0.1, 0.2, 0.4}, 2},
        {"both bounds", "300,10,3\n300,40,4\n", "10 20 40 50", {0.2, 0.4}, 2},
        {"all miss the lower bound", "300,50,3\n", "40 10 50", {0.1}, 0},
        {"all miss the lower bound, tie to the first", "300,60,3\n", "10 10", {0.1}, 0},
        {"none meets both", "300,35,3\n300,30,4\n", "10 40 20", {0.2}, 1},
        {"only the upper bound", "300,30,4\n", "10 20", {0.2}, 1},
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = upToGrid(h,
                                  std::string(kHeader) + "100,5,2,\n200,5,2,\n300," +
                                      quoted(c.points) + ",2,\n",
                                  std::string(kNoRules) + c.misc);
        ASSERT_EQ(readGridPoints(p), 0) << c.label;
        expectPoints(pointsOf(p, 2), c.kept, c.label);
        EXPECT_EQ(p->marginStatus[2], c.status) << c.label;
    }
}

TEST(GridPoints, MarginOfAGroupIsTheWorstOverItsNodes) {
    // Group 100: item 2 at location 20 has price 8 and cost 4. A price of 7
    // gives margins 1 - 5/7 = 0.286 and 1 - 4/7 = 0.429: the lower bound
    // 0.3 is missed at one node, which is enough.
    PlanHost h;
    // Type 1 sets one price for all three nodes, so the margins differ only through cost. Both
    // points are below 8, the lowest price in the group, and therefore reach the margin filter.
    planProblem *p = upToGrid(h, std::string(kHeader) + "100,7 6.5,1,\n200,5,2,\n300,5,2,\n",
                              std::string(kNoRules) + "100,30,3\n");
    ASSERT_EQ(readGridPoints(p), 0);
    // Shortfalls: 7 -> 0.3 - 0.286 = 0.014, 6.5 -> 0.3 - 0.231 = 0.069.
    expectPoints(pointsOf(p, 0), {7}, "worst node");
    EXPECT_EQ(p->marginStatus[0], 0);
}

TEST(GridPoints, MarginCostIncludesVatWhenSwitchedOn) {
    for (bool vat : {false, true}) {
        PlanHost h;
        Catalog c = gridCatalog();
        if (vat) c.config += "USE_VAT,1\n";
        // 10 % off: price 9; margin 0.444 without VAT, 1 - 6.25/9 = 0.306 with 25 % VAT.
        planProblem *p = upToGrid(h, std::string(kHeader) + "100,5,2,\n200,5,2,\n300,10 40,2,\n",
                                  std::string(kNoRules) + "300,40,3\n", c);
        ASSERT_EQ(readGridPoints(p), 0);
        // The status is what tells the two runs apart. Without VAT 10 percent meets the bound of
        // 0.4 and 40 percent is filtered out; with VAT both miss it and 10 percent survives only
        // as the least bad point, so the kept list is the same.
        EXPECT_EQ(p->marginStatus[2], vat ? 0 : 2) << vat;
        expectPoints(pointsOf(p, 2), {0.1}, vat ? "with VAT" : "without VAT");
    }
}

// Group 100 loses its 50 percent point, whose margin is 0, and group 200 falls back to its 10
// percent point with margin 0.444 against 0.6. The counts 3, 3, 2 shrink to 2, 1, 2, so the later
// groups must move forward and their starts become 2 and 3, with 5 as the end.
TEST(GridPoints, CompactedListStartsEachGroupAtItsKeptPoints) {
    PlanHost h;
    planProblem *p = upToGrid(h,
                              std::string(kHeader) + "100,10 20 50,2,\n200,10 40 50,2,\n300,1 2,3,\n",
                              std::string(kNoRules) + "100,20,3\n200,60,3\n");
    ASSERT_EQ(readGridPoints(p), 0);
    EXPECT_EQ(std::vector<int32_t>(p->gridStart, p->gridStart + 4), (std::vector<int32_t>{0, 2, 3, 5}));
    expectPoints(std::vector<double>(p->gridPoints, p->gridPoints + 5), {0.1, 0.2, 0.1, 1, 2},
                 "all groups");
    EXPECT_EQ(nGridPoints(p), 5);
    EXPECT_EQ(p->candRules[2].prValType, 3);
}

TEST(GridPoints, AssociatedGroups) {
    struct Case {
        const char *label;
        const char *header;
        const char *rows;
        // Holds the position of the associated group, not its id, so a tie to 100 is stored as 0.
        // -1 marks a free group.
        std::vector<int32_t> assoc;
        // Equals the number of -1 entries in assoc. An unknown or negative id leaves the group
        // free, so it is counted here as well; the negative one also logs an error, but the read
        // still succeeds.
        int nFree;
        const char *message;
    };
    const Case cases[] = {
        {"absent", "group,points:char(200),prvaltype\n", "100,5,2\n200,5,2\n300,5,2\n",
         {-1, -1, -1}, 3,
         "WARNING: The associated CandProd is not specified in CandGridPoints data set. All "
         "CandProd's are assumed associated candProd -1."},
        {"tied last", kHeader, "100,5,2,\n200,5,2,\n300,5,2,100\n", {-1, -1, 0}, 2, nullptr},
        {"two tied", kHeader, "100,5,2,\n200,5,2,100\n300,5,2,100\n", {-1, 0, 0}, 1, nullptr},
        {"unknown id", kHeader, "100,5,2,\n200,5,2,\n300,5,2,999\n", {-1, -1, -1}, 3, nullptr},
        {"negative", kHeader, "100,5,2,\n200,5,2,\n300,5,2,-4\n", {-1, -1, -1}, 3,
         "ERROR: Found a invalid value of assocCP in candGridPoints data set at observation 3."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = upToGrid(h, std::string(c.header) + c.rows);
        ASSERT_EQ(readGridPoints(p), 0) << c.label;
        EXPECT_EQ(std::vector<int32_t>(p->assocGroup, p->assocGroup + 3), c.assoc) << c.label;
        EXPECT_EQ(p->nFreeCandGroups, c.nFree) << c.label;
        // Warnings and errors are joined so that one comparison proves the expected line is the
        // only one, whatever its severity.
        std::vector<std::string> lines = h.warnings();
        for (const std::string &e : h.errors()) lines.push_back(e);
        if (c.message) {
            EXPECT_EQ(lines, std::vector<std::string>{c.message}) << c.label;
        } else {
            EXPECT_TRUE(lines.empty()) << c.label;
        }
    }
}

// Each group needs exactly one valid row, in catalogue order, with tied groups after the free ones
// and tied only to a free group. A row skipped for a missing column does not count as the group's
// observation, so the next group is then reported as out of order.
TEST(GridPoints, InputThatBreaksTheContractIsRefused) {
    struct Case {
        const char *label;
        const char *rows;
        const char *message;
    };
    const Case cases[] = {
        {"out of order", "100,5,2,\n300,5,2,\n200,5,2,\n",
         "ERROR: Cand-prod-group 300 in grid points data set at observation 2 is out of order: "
         "cand-prod-group 200 has no observation before it."},
        {"repeated", "100,5,2,\n200,5,2,\n200,6,2,\n300,5,2,\n",
         "ERROR: Cand-prod-group 200 in grid points data set at observation 3 is repeated."},
        {"a group skipped for a missing column", "100,5,2,\n200,,2,\n300,5,2,\n",
         "ERROR: Cand-prod-group 300 in grid points data set at observation 3 is out of order: "
         "cand-prod-group 200 has no observation before it."},
        {"last group missing", "100,5,2,\n200,5,2,\n",
         "ERROR: Cand-prod-group 300 has no valid observation in grid points data set."},
        {"free group after a tied one", "100,5,2,\n200,5,2,100\n300,5,2,\n",
         "ERROR: Cand-prod-group 300 in grid points data set at observation 3 has no associated "
         "group but follows a group that has one; groups with an associated group must come "
         "last."},
        {"tied to a tied group", "100,5,2,\n200,5,2,100\n300,5,2,200\n",
         "ERROR: The associated cand-prod-group 200 of cand-prod-group 300 in grid points data "
         "set at observation 3 has no decision of its own."},
        {"tied to itself", "100,5,2,\n200,5,2,\n300,5,2,300\n",
         "ERROR: The associated cand-prod-group 300 of cand-prod-group 300 in grid points data "
         "set at observation 3 has no decision of its own."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = upToGrid(h, std::string(kHeader) + c.rows);
        EXPECT_EQ(readGridPoints(p), 3) << c.label;
        // The exact list shows that the read stops at the first breach. Only errors are compared,
        // because the skipped row for group 200 also leaves a warning.
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message}) << c.label;
    }
}

// Skipped rows still count in the observation numbers, which is why the unknown id is reported at
// 5. They do not count as a group's row, so 200 and 300 can come again without being refused as
// repeated.
TEST(GridPoints, SkippedRowsAreWarnings) {
    PlanHost h;
    planProblem *p = upToGrid(h, std::string(kHeader) +
                                     ",5,2,\n"        // missing group
                                     "100,5,2,\n"
                                     "200,  ,2,\n"    // blank points (200 comes again)
                                     "200,5,2,\n"
                                     "777,5,2,\n"     // no such group
                                     "300,5,,\n"      // missing type (300 comes again)
                                     "300,5,2,\n");
    ASSERT_EQ(readGridPoints(p), 0);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  "WARNING: Found a missing column in grid points data set at observation 1.",
                  "WARNING: Found a missing column in grid points data set at observation 3.",
                  "WARNING: Invalid cand-prod-group id in grid points data set at observation 5.",
                  "WARNING: Found a missing column in grid points data set at observation 6."}));
    // One point from each group's valid row; the skipped rows left nothing in the store.
    EXPECT_EQ(nGridPoints(p), 3);
}

TEST(GridPoints, WrongValueTypeIsADataError) {
    // 0 and 4 lie just outside the accepted range of 1 to 3.
    for (const char *type : {"0", "4", "-1"}) {
        PlanHost h;
        planProblem *p = upToGrid(h, std::string(kHeader) + "100,5," + type + ",\n200,5,2,\n300,5,2,\n");
        EXPECT_EQ(readGridPoints(p), 3) << type;
        EXPECT_EQ(h.errors(), std::vector<std::string>{"ERROR: Wrong prValType in grid points data set."});
    }
}

// A discount of 100 percent leaves a price of 0, so group 200 loses its only point. Whether that
// is a warning or a data error depends on the configuration: with OPT_TYPE set to S_OF_P the same
// rows make the read return 3.
TEST(GridPoints, GroupWithoutFeasiblePoints) {
    const char kLine[] = "Candidate Product/Group 200 has no feasible price grid points after "
                         "applying min and max discount, and minimum price rules.";
    {
        PlanHost h;
        planProblem *p = upToGrid(h, std::string(kHeader) + "100,5,2,\n200,100,2,\n300,5,2,\n");
        ASSERT_EQ(readGridPoints(p), 0);
        EXPECT_EQ(h.warnings(), std::vector<std::string>{std::string("WARNING: ") + kLine});
        // The empty group keeps its place in gridStart as a range of length zero, so the positions
        // of the groups after it do not shift.
        EXPECT_EQ(p->gridStart[1], p->gridStart[2]);
    }
    {
        PlanHost h;
        Catalog c = gridCatalog();
        // Assigned rather than appended, so the weeks and the vehicle type have to be given again.
        c.config = "STARTWEEK,1\nENDWEEK,4\nOPT_TYPE,S_OF_P\nVEHICLETYPE,PRICEDISCONLY\n";
        planProblem *p =
            upToGrid(h, std::string(kHeader) + "100,5,2,\n200,100,2,\n300,5,2,\n", kNoRules, c);
        EXPECT_EQ(readGridPoints(p), 3);
        EXPECT_EQ(h.errors(), std::vector<std::string>{std::string("ERROR: ") + kLine});
        ASSERT_NE(p->messages, nullptr);
        EXPECT_EQ(p->messages->msgID, 212);
        // The message record carries the id of the group, not its position.
        EXPECT_EQ(p->messages->attr1, 200);
        EXPECT_EQ(p->messages->attr2, -1);
        EXPECT_EQ(p->messages->attr3, -1);
    }
}

TEST(GridPoints, NoGroupWithFeasiblePointsIsADataError) {
    PlanHost h;
    // Each group ends up empty for a different reason: a discount of 0, a discount of 100 percent,
    // and a sign that ends the value before any number is read.
    planProblem *p = upToGrid(h, std::string(kHeader) + "100,0,2,\n200,100,2,\n300,-5,2,\n");
    EXPECT_EQ(readGridPoints(p), 3);
    EXPECT_EQ(h.warnings().size(), 3u);
    // Only the last error is compared, because the sign in "-5" has already logged one about
    // non-numerical characters. The three warnings before it are one per group.
    EXPECT_EQ(h.errors().back(),
              "ERROR: No Candidate Product/Group has any feasible price grid points after "
              "applying min and max discount, and minimum price rules.");
    ASSERT_NE(p->messages, nullptr);
    EXPECT_EQ(p->messages->msgID, 212);
    // No single group is to blame here, so the attribute that otherwise holds a group id is -1.
    EXPECT_EQ(p->messages->attr1, -1);
}

TEST(GridPoints, PointStoreHoldsAtMost4000Points) {
    // 100 points in one value of 199 characters, one value per group.
    std::string hundred;
    // 100 digits and 99 blanks make 199 characters, which fits the char(200) column. All points
    // are equal and still count separately, so repeated values are not merged.
    for (int k = 0; k < 100; ++k) hundred += k ? " 1" : "1";
    for (int groups : {40, 41}) {
        Catalog c;
        c.items = "id,isorig\n" + rows(groups, [](int k) { return std::to_string(k) + ",1"; });
        c.candprods = "group,item\n" +
                      rows(groups, [](int k) { return std::to_string(k) + "," + std::to_string(k); });
        // The steps of upToGrid are repeated here because it always sets the item-location data of
        // the four-item catalogue.
        PlanHost h;
        h.catalog(c);
        h.il("item,loc,curprice,refprice,cost\n" +
             rows(groups, [](int k) { return std::to_string(k) + ",10,10,10,5"; }));
        h.ilt("item,loc,time,basefcst,discount\n" +
              rows(groups, [](int k) { return std::to_string(k) + ",10,1,5,0"; }));
        h.miscRules(kNoRules);
        // Group 41 has a single point, so the larger run goes over the limit by exactly one: 40 *
        // 100 + 1 = 4001.
        h.gridPoints(std::string(kHeader) + rows(groups, [&](int k) {
                         return std::to_string(k) + "," + (k == 41 ? std::string("1") : hundred) + ",2,";
                     }));
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        ASSERT_EQ(readILTInfo(p), 0);
        ASSERT_EQ(readMiscRules(p), 0);
        if (groups == 40) {
            ASSERT_EQ(readGridPoints(p), 0);
            EXPECT_EQ(nGridPoints(p), 4000);
        } else {
            // The limit has its own return code, apart from 3 for data errors and 2 for a data set
            // of the wrong shape.
            EXPECT_EQ(readGridPoints(p), 5);
            EXPECT_EQ(h.errors(), std::vector<std::string>{"ERROR: Too many grid points."});
        }
    }
}

// The columns are checked before any row is used. Each data set has a row for group 100 only,
// which would otherwise be refused with code 3 because the other groups have no observation. A
// column counts as character only when its header says char, so plain "points" is numeric.
TEST(GridPoints, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    const Case cases[] = {
        {"group,points:char(20)\n100,5\n",
         "ERROR: Cand-prod-group grid points data set should have 3 or 4 variables."},
        {"group,points:char(20),prvaltype,assoccp,extra\n100,5,2,,\n",
         "ERROR: Cand-prod-group grid points data set should have 3 or 4 variables."},
        {"grp,points:char(20),prvaltype\n100,5,2\n",
         "ERROR: The group id variable in grid points data set is not specified."},
        {"group,points,prvaltype\n100,5,2\n",
         "ERROR: The points variable in grid points data set must be char_string."},
        {"group,points:char(20),kind\n100,5,2\n",
         "ERROR: The prValType variable in grid points data set is not specified."},
        {"group,points:char(20),prvaltype,assoccp:char(2)\n100,5,2,ab\n",
         "ERROR: The associated CandProd in CandGridPoints data set should be numeric."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = upToGrid(h, c.csv);
        EXPECT_EQ(readGridPoints(p), 2) << c.message;
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}
