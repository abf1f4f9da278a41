// Model groups: the shape of the data set, skipped observations, group
// formation by runs of keys, membership of the pairs and the coverage check.
#include "model_fixture.h"

using namespace modeltest;

namespace {

// Header shared by the item-location inputs of these tests; each test appends its own data rows,
// so the values must follow this column order.
const char kIl[] = "item,loc,curprice,refprice,cost\n";

// The catalogue of the plan fixture (items 1, 2, 3; locations 10, 20),
// SHAREMODEL as given.
plantest::Catalog catalog(bool share) {
    plantest::Catalog c;
    // The switch is appended to the fixture's own configuration, so the other settings of the plan
    // fixture stay in force.
    if (share) c.config += "SHAREMODEL,1\n";
    c.sptlevels = "name\nPRICE\nDISP\n";
    return c;
}

} // namespace

// Each case runs on a fresh host and expects exactly one error, so the first failed check must end
// the reading. The return code separates the causes: 1 for no data set, 2 for wrong columns, 3 for
// no observations.
TEST(ModelGroups, ShapeOfTheDataSet) {
    struct Case {
        const char *what;
        bool share;
        const char *csv; // nullptr: the data set is not given
        int rc;
        const char *error;
    };
    // The count of variables is checked before the roles: "item,loc,parent" also lacks a sales
    // column, yet only the count is reported. With the share model four variables are too few as
    // well, because the adjustment index is needed on top of the other four.
    const Case cases[] = {
        {"not given", false, nullptr, 1, "Dataset MODEL_GROUPS doesn't exist."},
        {"three variables", false, "item,loc,parent\n1,10,7\n", 2,
         "Model group data set should have at lease 4 variables."},
        {"share model: four variables", true, "item,loc,parent,sales\n1,10,7,1\n", 2,
         "Model group data set should have at lease 4 variables."},
        {"no item role", false, "x,loc,parent,sales\n1,10,7,1\n", 2,
         "The Item variable in model group data is not specified."},
        {"character item", false, "item,loc,parent,sales\na,10,7,1\n", 2,
         "The Item variable in model group data must be numeric."},
        {"character location", false, "item,loc,parent,sales\n1,b,7,1\n", 2,
         "The Location variable in model group data must be numeric."},
        {"no parent role", false, "item,loc,x,sales\n1,10,7,1\n", 2,
         "The Parent prod variable in model group data is not specified."},
        {"share model: no adjustment index", true, "item,loc,parent,sales,x\n1,10,7,1,1\n", 2,
         "The MISC_ADJ_INDEX variable in model group data is not specified."},
        {"share model: character adjustment index", true,
         "item,loc,parent,misc,sales\n1,10,7,a,1\n", 2,
         "The MISC_ADJ_INDEX variable in model group data must be numeric."},
        {"no sales role", false, "item,loc,parent,x\n1,10,7,1\n", 2,
         "The Sales Avg variable in model group data is not specified."},
        {"no observations", false, "item,loc,parent,sales\n", 3,
         "There is no record in model-group data set."},
    };
    for (const Case &c : cases) {
        ModelHost h;
        h.catalog(catalog(c.share));
        if (c.csv) h.modelGroups(c.csv);
        planProblem *p = h.start();
        EXPECT_EQ(readModelGroups(p), c.rc) << c.what;
        EXPECT_EQ(h.errors(), std::vector<std::string>{err(c.error)}) << c.what;
    }
}

// The expected order of the warnings shows two stages: missing values (observations 2, 4, 5) are
// reported for the whole data set before unknown items and locations (3, 6). The numbers are
// positions in the input, so earlier skipped rows do not shift later ones.
TEST(ModelGroups, SkippedObservationsAreNamedByTheirNumbers) {
    ModelHost h;
    h.catalog(catalog(true));
    h.il("item,loc,curprice,refprice,cost,basefcst\n1,10,5,5,1,1\n2,10,5,5,1,1\n");
    h.modelGroups("item,loc,parent,misc,sales\n"
                  "1,10,7,0.5,1\n" // 1
                  "2,10,,0.5,1\n"  // 2: missing parent
                  "9,10,7,0.5,1\n" // 3: unknown item
                  "2,10,7,,1\n"    // 4: missing adjustment index
                  ",10,7,0.5,1\n"  // 5: missing item
                  "2,99,7,0.5,1\n" // 6: unknown location
                  "2,10,7,0.25,3\n");
    planProblem *p = h.startPlan(false);
    // Success also needs the coverage check to pass: pair (1, 10) is covered by observation 1 and
    // pair (2, 10) only by the last one, since its earlier rows are skipped.
    ASSERT_EQ(readModelGroups(p), 0);
    const char *tail = " in model group data set at observation ";
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  warn(std::string("Found a missing value") + tail + "2."),
                  warn(std::string("Found MISC_ADJ_INDEX missing") + tail + "4."),
                  warn(std::string("Found a missing value") + tail + "5."),
                  warn(std::string("Found an invalid item") + tail + "3."),
                  warn(std::string("Found an invalid location") + tail + "6."),
              }));
    // Only the seventh observation is usable for this pair, so the node must hold its 3 and 0.25
    // and nothing from observations 2 or 4.
    ilNode *node = plantest::ilOf(p, 2, 10);
    EXPECT_EQ(node->salesAvg, 3.0);
    EXPECT_EQ(node->miscAdjIndex, 0.25);
    // The unknown location 99 is a geography of its own: runs (7, 10),
    // (7, 99), (7, 10).
    EXPECT_EQ(p->nModelGroups, 3);
    ASSERT_NE(p->modelGroups[0].timeShare, nullptr);
}

// A group is opened whenever the key (parent, location) differs from that of the row before, but a
// member is attached to the first group with its key. The six rows therefore give five groups, and
// a key that comes back leaves its later group without members.
TEST(ModelGroups, GroupsAreRunsOfEqualKeys) {
    ModelHost h;
    h.catalog(catalog(false));
    h.il(std::string(kIl) + "1,10,5,5,1\n2,10,5,5,1\n1,20,5,5,1\n3,10,5,5,1\n");
    h.modelGroups("item,loc,parent,sales\n"
                  "1,10,7,1\n"
                  "2,10,7,2\n"  // same run
                  "1,20,8,3\n"  // another key
                  "2,10,9,4\n"  // the pair moves to a third group
                  "3,10,7,5\n"  // key (7, 10) again: a fourth, empty group
                  "3,20,7,6\n"); // (7, 20): a fifth group; no ilNode, accepted silently
    planProblem *p = h.startPlan(false);
    ASSERT_EQ(readModelGroups(p), 0);
    EXPECT_TRUE(h.warnings().empty());
    ASSERT_EQ(p->nModelGroups, 5);
    const int32_t keys[5][2] = {{7, 10}, {8, 20}, {9, 10}, {7, 10}, {7, 20}};
    for (int g = 0; g < 5; ++g) {
        EXPECT_EQ(p->modelGroups[g].parentProd, keys[g][0]) << g;
        EXPECT_EQ(p->modelGroups[g].parentGeo, keys[g][1]) << g;
        EXPECT_NE(p->modelGroups[g].shareElast, nullptr);
        EXPECT_EQ(p->modelGroups[g].timeShare, nullptr); // share model off
    }
    const modelGroup *g0 = &p->modelGroups[0];
    // New members go to the front of the list, hence 3, 2, 1. Item 2 stays listed here although
    // its pair moved on to group 2; the list records the rows read, while modelGroupIdx holds the
    // final group.
    EXPECT_EQ(itemIds(p, g0->itemList), (std::vector<int32_t>{3, 2, 1}));
    // Location 10 arrives with three items but is listed once.
    EXPECT_EQ(locIds(p, g0->locList), std::vector<int32_t>{10});
    EXPECT_EQ(itemIds(p, p->modelGroups[2].itemList), std::vector<int32_t>{2});
    EXPECT_EQ(p->modelGroups[3].itemList, nullptr);
    EXPECT_EQ(p->modelGroups[3].locList, nullptr);
    // Two groups have the key (7, 10), at index 0 and 3; the search returns the first. A key
    // without a group gives -1.
    EXPECT_EQ(findModelGroup(p, 7, 10), 0);
    EXPECT_EQ(findModelGroup(p, 7, 30), -1);

    struct Member {
        int32_t item, loc, group;
        double sales;
    };
    // The last observation of a pair wins: (2, 10) appears with sales 2 and then 4 and ends in
    // group 2 with 4. Pair (3, 10) comes from the fourth run but points to group 0.
    for (const Member &m : {Member{1, 10, 0, 1}, {2, 10, 2, 4}, {1, 20, 1, 3}, {3, 10, 0, 5}}) {
        ilNode *node = plantest::ilOf(p, m.item, m.loc);
        EXPECT_EQ(node->modelGroupIdx, m.group) << m.item << "/" << m.loc;
        EXPECT_EQ(node->salesAvg, m.sales) << m.item << "/" << m.loc;
        EXPECT_EQ(node->miscAdjIndex, 0.0);
    }
}

TEST(ModelGroups, KeysAreComparedAsNumbersWithTheRunsIntegerKey) {
    ModelHost h;
    h.catalog(catalog(false));
    h.il(std::string(kIl) + "1,10,5,5,1\n2,10,5,5,1\n");
    h.modelGroups("item,loc,parent,sales\n1,10,7,1\n2,10,7.5,1\n");
    planProblem *p = h.startPlan(false);
    ASSERT_EQ(readModelGroups(p), 0);
    // 7.5 differs from the run's key 7 and opens a second run, whose key is
    // 7 again; its member joins the first group.
    ASSERT_EQ(p->nModelGroups, 2);
    EXPECT_EQ(p->modelGroups[1].parentProd, 7);
    EXPECT_EQ(plantest::ilOf(p, 2, 10)->modelGroupIdx, 0);
    EXPECT_EQ(p->modelGroups[1].itemList, nullptr);
}

// Three pairs exist and only (1, 10) has a group. The check stops at the first uncovered pair, so
// (3, 10) is not reported too.
TEST(ModelGroups, PairOutsideEveryGroupStopsTheRun) {
    ModelHost h;
    h.catalog(catalog(false));
    h.il(std::string(kIl) + "1,10,5,5,1\n3,10,5,5,1\n2,20,5,5,1\n");
    h.modelGroups("item,loc,parent,sales\n1,10,7,1\n");
    planProblem *p = h.startPlan(false);
    EXPECT_EQ(readModelGroups(p), 3);
    // Items are visited before locations: item 2 comes before item 3.
    EXPECT_EQ(h.errors(), std::vector<std::string>{
                              err("Item-Location pair (2, 20) does not belong to any model group.")});
    EXPECT_TRUE(ModelHost::recorded(p, 353, 2, 20, -1));
}

TEST(ModelGroups, OutOfMemoryIsReported) {
    ModelHost h;
    h.catalog(catalog(false));
    h.il(std::string(kIl) + "1,10,5,5,1\n");
    // Every row has a different parent and so opens a group of its own, which makes the memory
    // needed grow with the 3000 rows.
    h.modelGroups("item,loc,parent,sales\n" + plantest::rows(3000, [](int k) {
                      return "1,10," + std::to_string(k) + ",1";
                  }));
    planProblem *p = h.startPlan(false);
    // The limit is set after the plan is built, so only the reading can run out. 65536 bytes for
    // 3000 groups is under 22 bytes each, less than the four pointers of a group take up on a
    // 64-bit platform.
    h.host.setMemoryLimit(h.host.runtime().bytesInUse() + 64 * 1024);
    EXPECT_EQ(readModelGroups(p), 4);
    EXPECT_EQ(h.errors(),
              std::vector<std::string>{err("Insufficient memory for reading model group data set.")});
    EXPECT_TRUE(ModelHost::recorded(p, 351, -1, -1, -1));
}
