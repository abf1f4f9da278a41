// The catalogue readers: items, locations, candidate products, item and
// location groups, support levels and attributes; phase 1 as a whole, and
// runs that stop on a bad configuration or catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/driver.h"
#include "store/messages.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/roles.h"
#include "store/tables.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

using Roles = std::vector<std::pair<int, std::string>>;
using Row = std::vector<double>;

// Gives a data set from CSV text to a slot, with its role variables.
kavDataSet *give(TestHost &host, int slot, const std::string &csv, const Roles &roles) {
    // Call this before host.problem(), as the tests here do. host.role looks each variable up in
    // this data set and throws if it is absent, so a test for a missing role leaves the pair out
    // of roles instead of naming a variable that does not exist.
    kavDataSet *ds = host.input(csv);
    host.dataset(slot, ds);
    for (const auto &[roleSlot, variable] : roles) host.role(roleSlot, ds, variable);
    return ds;
}

void giveItems(TestHost &host, const std::string &csv) {
    // Binds the two roles that readItems needs when unit volumes are off. Tests that want a volume
    // variable or a missing role call give directly.
    give(host, SLOT_ITEMS, csv, {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}});
}
void giveLocations(TestHost &host, const std::string &csv) {
    give(host, SLOT_LOCATIONS, csv, {{ROLE_LOC_ID, "loc"}});
}
void giveCandProds(TestHost &host, const std::string &csv) {
    give(host, SLOT_CANDPRODS, csv, {{ROLE_CANDPROD_GROUP, "group"}, {ROLE_CANDPROD_ITEM, "item"}});
}
void giveItemGroups(TestHost &host, const std::string &csv) {
    give(host, SLOT_ITEMGROUPS, csv,
         {{ROLE_ITEMGROUP_GROUP, "group"}, {ROLE_ITEMGROUP_ITEM, "item"}});
}
void giveLocGroups(TestHost &host, const std::string &csv) {
    give(host, SLOT_LOCGROUPS, csv, {{ROLE_LOCGROUP_GROUP, "group"}, {ROLE_LOCGROUP_LOC, "loc"}});
}

// The newest recorded message, or an empty row.
Row lastMessage(const planProblem *p) {
    if (!p->messages) return {};
    // The list's head is its newest record. TestHost::problem has already recorded 351, so a
    // reader that stops without a message of its own leaves {351, -1, -1, 1} here.
    const msgRecord *m = p->messages;
    return {double(m->msgID), double(m->attr1), double(m->attr2), double(m->attr3)};
}

// Members are indices into the items or locations array, not ids. With kFiveItems, index 2 stands
// for item 30.
std::vector<int32_t> membersOf(const groupRec &g) {
    return std::vector<int32_t>(g.members, g.members + g.nMembers);
}

std::vector<int32_t> idsOfItems(const planProblem *p) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < p->nItems; i++) ids.push_back(p->items[i].id);
    return ids;
}

// The items that most group tests build on: ids 10 to 50 at indices 0 to 4, with 30 at index 2 as
// the one non-original item. Expected member lists and candGroupIdx values below depend on this
// order.
const char kFiveItems[] = "item,isorig\n10,1\n20,1\n30,0\n40,1\n50,1\n";

} // namespace

// --- items ---------------------------------------------------------------------------

TEST(ReadItems, RecordsInObservationOrder) {
    TestHost host;
    // Ids are cut toward zero, so -4.8 becomes -4 and not -5, and 10.9 becomes 10. The blank
    // isorig on the second row is a missing value.
    giveItems(host, "item,isorig\n30,1\n-4.8,\n10.9,0.7\n20,1.9\n");
    planProblem *p = host.problem();
    ASSERT_EQ(readItems(p), 0);
    ASSERT_EQ(p->nItems, 4);
    EXPECT_EQ(idsOfItems(p), (std::vector<int32_t>{30, -4, 10, 20}));
    const int32_t isOrig[] = {1, 1, 0, 1}; // missing reads as 1; 0.7 as 0; 1.9 as 1
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(p->items[i].isOrig, isOrig[i]) << i;
        // No volume role is bound and the switch is off, so unitVolume takes its default of 1. The
        // fields below also hold their starting values, which later readers such as readCandProds
        // and readAttributes fill in.
        EXPECT_EQ(p->items[i].unitVolume, 1.0) << i;
        EXPECT_EQ(p->items[i].minPrice, 1e-7) << i;
        EXPECT_EQ(p->items[i].candGroupIdx, -1) << i;
        EXPECT_EQ(p->items[i].attrList, nullptr) << i;
        // The map must lead from the truncated id back to the position in the array, since other
        // readers find items through it.
        EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, p->items[i].id), i) << i;
    }
    EXPECT_TRUE(host.log().empty());
}

TEST(ReadItems, InvalidIsOrigMakesTheItemNonOriginal) {
    TestHost host;
    // Both 2 and -1 fall outside 0 to 1. Each gets an error line, yet the reader goes on and
    // returns 0, because item 3 is still an original item.
    giveItems(host, "item,isorig\n1,2\n2,-1\n3,1\n");
    planProblem *p = host.problem();
    ASSERT_EQ(readItems(p), 0);
    EXPECT_EQ(p->items[0].isOrig, 0);
    EXPECT_EQ(p->items[1].isOrig, 0);
    EXPECT_EQ(p->items[2].isOrig, 1);
    EXPECT_EQ(host.log(), (std::vector<std::string>{
                              "ERROR: Found a invalid value of ISORIG in items data set at "
                              "observation 1.",
                              "ERROR: Found a invalid value of ISORIG in items data set at "
                              "observation 2."}));
}

TEST(ReadItems, NoOriginalItemAfterReadingAll) {
    TestHost host;
    // The 5 is invalid and makes item 2 non-original, which leaves no original item at all. It
    // also logs its own error first, so the test looks at the last error rather than the whole
    // log.
    giveItems(host, "item,isorig\n1,0\n2,5\n3,0\n");
    planProblem *p = host.problem();
    // The readers' return codes tell kinds of failure apart: 2 for a wrong shape or role, 3 for
    // bad data and 4 for exhausted memory.
    EXPECT_EQ(readItems(p), 3);
    EXPECT_EQ(p->nItems, 3); // every observation was read
    EXPECT_EQ(host.errors().back(), "ERROR: The item data set does not have original item.");
    EXPECT_EQ(lastMessage(p), (Row{2001, -1, -1, -1}));
}

TEST(ReadItems, TruncatedIdsCollide) {
    TestHost host;
    // Duplicates are judged after truncation: 12.9 is stored as 12, so the plain 12 in observation
    // 3 collides with it. The message record carries the id in its first attribute.
    giveItems(host, "item,isorig\n12.9,1\n5,1\n12,1\n");
    planProblem *p = host.problem();
    EXPECT_EQ(readItems(p), 3);
    EXPECT_EQ(host.log(), (std::vector<std::string>{
                              "ERROR: Duplicate item id 12 in items data set at observation 3."}));
    EXPECT_EQ(lastMessage(p), (Row{2000, 12, -1, -1}));
}

TEST(ReadItems, UnitVolumeOnlyWithTheSwitch) {
    {
        TestHost host;
        give(host, SLOT_ITEMS, "item,isorig,vol\n1,1,2.5\n2,1,\n3,1,-4\n",
             {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}, {ROLE_ITEM_UVOLUME, "vol"}});
        planProblem *p = host.problem();
        // The switch is set on the problem after problem() has zeroed it and applied the defaults,
        // and before readItems looks at it. Setting it in another order would lose it or come too
        // late.
        p->unitVolumeFlag = 1;
        ASSERT_EQ(readItems(p), 0);
        EXPECT_EQ(p->items[0].unitVolume, 2.5);
        EXPECT_EQ(p->items[1].unitVolume, 1.0); // missing
        EXPECT_EQ(p->items[2].unitVolume, -4.0); // taken as read
    }
    {
        TestHost host;
        give(host, SLOT_ITEMS, "item,isorig,vol\n1,1,2.5\n",
             {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}, {ROLE_ITEM_UVOLUME, "vol"}});
        planProblem *p = host.problem();
        // The volume role is given and the data holds 2.5, but the value stays at the default. A
        // third variable in the data set is no error either.
        ASSERT_EQ(readItems(p), 0); // switch off: the variable is not bound
        EXPECT_EQ(p->items[0].unitVolume, 1.0);
    }
    {
        TestHost host;
        giveItems(host, "item,isorig\n1,1\n");
        planProblem *p = host.problem();
        p->unitVolumeFlag = 1;
        // With the switch on, the role becomes required, so its absence is a shape error and not a
        // fall back to 1.
        EXPECT_EQ(readItems(p), 2);
        EXPECT_EQ(host.log(),
                  (std::vector<std::string>{"ERROR: UVOLUME is not specified in items data set."}));
    }
}

TEST(ReadItems, ShapeAndValueErrors) {
    struct Case {
        std::string csv;
        Roles roles;
        int rc;
        const char *message;
    };
    const Roles both = {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}};
    // The third case binds "code" to a column headed Code: variable lookup ignores case, and the
    // message shows the data set's own spelling. The last two cases reach the data, so they return
    // 3 where the shape errors return 2.
    const Case cases[] = {
        {"item\n1\n", {{ROLE_ITEM_ID, "item"}}, 2,
         "ERROR: Items data set should have at lease 2 variables."},
        {"item,isorig\n1,1\n", {{ROLE_ITEM_ISORIG, "isorig"}}, 2,
         "ERROR: Item id is not specified in items data set."},
        {"Code:char,isorig\nA,1\n", {{ROLE_ITEM_ID, "code"}, {ROLE_ITEM_ISORIG, "isorig"}}, 2,
         "ERROR: Variable Code in items data set should be numeric type."},
        {"item,isorig\n1,1\n", {{ROLE_ITEM_ID, "item"}}, 2,
         "ERROR: Item ISORIG is not specified in items data set. All items are assumed ISORIG 1."},
        {"item,isorig:char\n1,Y\n", both, 2,
         "ERROR: Variable isorig in items data set should be binary type."},
        {"item,isorig\n", both, 3, "ERROR: No data in items data set."},
        {"item,isorig\n1,1\n.,1\n", both, 3,
         "ERROR: Found a missing value in items data set at observation 2."},
    };
    for (const Case &c : cases) {
        // A new host per case keeps the log and the recorded messages of one case out of the next.
        TestHost host;
        give(host, SLOT_ITEMS, c.csv, c.roles);
        planProblem *p = host.problem();
        EXPECT_EQ(readItems(p), c.rc) << c.message;
        // Comparing the whole log also proves that the reader stops at its first error and adds no
        // second line.
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
}

// --- locations ---------------------------------------------------------------------------

TEST(ReadLocations, RecordsAndErrors) {
    {
        TestHost host;
        // 8.6 is stored as 8, and negative ids are valid, so -3 and 3 are different locations; the
        // lookups below find the first at index 1 and return -1 for the second.
        giveLocations(host, "loc\n5\n-3\n8.6\n");
        planProblem *p = host.problem();
        ASSERT_EQ(readLocations(p), 0);
        ASSERT_EQ(p->nLocations, 3);
        EXPECT_EQ(p->locations[2].id, 8);
        EXPECT_EQ(p->locations[1].vehCatBits, 0);
        EXPECT_EQ(idMapFind(p, TABLE_LOC_MAP, -3), 1);
        EXPECT_EQ(idMapFind(p, TABLE_LOC_MAP, 3), -1);
    }
    {
        TestHost host;
        // The ids 17 are not adjacent, so the duplicate check has to look back over all earlier
        // observations, not just the previous one.
        giveLocations(host, "loc\n17\n4\n17\n");
        planProblem *p = host.problem();
        EXPECT_EQ(readLocations(p), 3);
        EXPECT_EQ(host.log(), (std::vector<std::string>{
                                  "ERROR: Duplicate location id 17 in locations data set at "
                                  "observation 3."}));
        EXPECT_EQ(lastMessage(p), (Row{2002, 17, -1, -1}));
    }
    struct Case {
        std::string csv;
        // False leaves ROLE_LOC_ID unbound while the data set itself is well formed.
        bool role;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {"loc,x\n1,2\n", true, 2, "ERROR: Locations data set should have 1 variable."},
        {"loc\n1\n", false, 2, "ERROR: Location id is not specified in locations data set."},
        {"loc:char\nA\n", true, 2,
         "ERROR: Variable loc in locations data set should be numeric type."},
        {"loc\n", true, 3, "ERROR: No data in locations data set."},
    };
    for (const Case &c : cases) {
        TestHost host;
        give(host, SLOT_LOCATIONS, c.csv, c.role ? Roles{{ROLE_LOC_ID, "loc"}} : Roles{});
        planProblem *p = host.problem();
        EXPECT_EQ(readLocations(p), c.rc) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
    TestHost host;
    // The dot is a missing number. Observations are counted from 1, so this one is reported as
    // observation 2.
    giveLocations(host, "loc\n1\n.\n");
    planProblem *p = host.problem();
    EXPECT_EQ(readLocations(p), 3);
    EXPECT_EQ(host.log(), (std::vector<std::string>{
                              "ERROR: Found a missing value in locations data set at "
                              "observation 2."}));
}

// --- candidate products -------------------------------------------------------------------

namespace {

// Sets up and runs readCandProds in the constructor and leaves the result in rc for the test to
// judge. Items have to be read first, because the reader turns item ids into indices through the
// item map. The log is cleared in between, so it holds nothing but the lines of readCandProds.
struct CandRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    explicit CandRun(const std::string &candCsv, const std::string &itemsCsv = kFiveItems) {
        giveItems(host, itemsCsv);
        giveCandProds(host, candCsv);
        p = host.problem();
        // An EXPECT is needed here because ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(readItems(p), 0);
        host.clearLog();
        rc = readCandProds(p);
    }
};

} // namespace

TEST(ReadCandProds, GroupsInOrderOfFirstAppearance) {
    CandRun r("group,item\n7,10\n7,20\n3,50\n5.9,40\n5.2,40.5\n");
    // 5.9 and 5.2 are one group but 40.5 is item 40 again: that is the
    // data error. Without it:
    CandRun ok("group,item\n7,10\n7,20\n3,50\n5.9,40\n");
    ASSERT_EQ(ok.rc, 0);
    planProblem *p = ok.p;
    // Groups are numbered as they first appear and not by id: 7 is index 0, 3 is index 1 and 5.9,
    // cut to 5, is index 2.
    ASSERT_EQ(p->nCandGroups, 3);
    EXPECT_EQ(p->nFreeCandGroups, 3);
    EXPECT_EQ(p->candGroups[0].id, 7);
    EXPECT_EQ(p->candGroups[1].id, 3);
    EXPECT_EQ(p->candGroups[2].id, 5);
    EXPECT_EQ(membersOf(p->candGroups[0]), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(membersOf(p->candGroups[1]), (std::vector<int32_t>{4}));
    EXPECT_EQ(membersOf(p->candGroups[2]), (std::vector<int32_t>{3}));
    EXPECT_EQ(idMapFind(p, TABLE_CANDGROUP_MAP, 7), 0);
    EXPECT_EQ(idMapFind(p, TABLE_CANDGROUP_MAP, 3), 1);
    EXPECT_EQ(idMapFind(p, TABLE_CANDGROUP_MAP, 5), 2);
    // Indexed like kFiveItems. Item 30 is in no group and keeps -1; item 40 belongs to group 5 at
    // index 2, and item 50 to group 3 at index 1.
    const int32_t groupOfItem[] = {0, 0, -1, 2, 1};
    for (int32_t i = 0; i < 5; i++) EXPECT_EQ(p->items[i].candGroupIdx, groupOfItem[i]) << i;
    // The members are slices of one store in observation order.
    EXPECT_EQ(p->candGroups[1].members, p->candGroups[0].members + 2);
    // Groups 7 and 3 take two places and one place in the store, so the third group starts at
    // offset 3.
    EXPECT_EQ(p->candGroups[2].members, p->candGroups[0].members + 3);

    // Item 40.5 is cut to 40, which is already in group 5. An item may belong to one candidate
    // group at most, so the reader returns 3 and records 2006.
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.host.log(),
              (std::vector<std::string>{"ERROR: Data error in candidate products data set."}));
    EXPECT_EQ(lastMessage(r.p), (Row{2006, -1, -1, -1}));
}

TEST(ReadCandProds, TruncatedGroupIdsFormOneGroup) {
    // Groups are compared after truncation: 2.2 and 2.9 are both 2, and two adjacent observations
    // with the same id extend one group.
    CandRun r("group,item\n2.2,10\n2.9,20\n");
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.p->nCandGroups, 1);
    EXPECT_EQ(r.p->candGroups[0].id, 2);
    EXPECT_EQ(r.p->candGroups[0].nMembers, 2);
}

TEST(ReadCandProds, Errors) {
    struct Case {
        const char *csv;
        int rc;
        const char *message;
        Row record; // newest message record, empty: none but the 351
    };
    // Sorted means that a group's observations stand together, not that ids rise: 7, 3, 5 passes
    // in the test above, while 3, 5, 3 fails. Item 30 exists but is not original (2004), and 99.5
    // is cut to the unknown id 99 (2003). A second use of item 10 gives 2006 whether it comes in
    // another group or in the same one. A missing value records nothing, so 351 remains the newest
    // message.
    const Case cases[] = {
        {"group,item\n3,10\n5,20\n3,40\n", 3,
         "ERROR: Item groups data set is not sorted by candidate product id.", {2005, -1, -1, -1}},
        {"group,item\n1,10\n1,30\n", 3, "ERROR: Candidate product 30 is not original item.",
         {2004, 30, -1, -1}},
        {"group,item\n1,10\n1,99.5\n", 3,
         "ERROR: Item id 99 in candidate products data set is out of scope.", {2003, 99, -1, -1}},
        {"group,item\n1,10\n2,20\n2,10\n", 3, "ERROR: Data error in candidate products data set.",
         {2006, -1, -1, -1}},
        {"group,item\n1,10\n1,10\n", 3, "ERROR: Data error in candidate products data set.",
         {2006, -1, -1, -1}},
        {"group,item\n1,10\n.,20\n", 3,
         "ERROR: Found a missing value in candidate products data set at observation 2.",
         {351, -1, -1, 1}},
    };
    for (const Case &c : cases) {
        CandRun r(c.csv);
        EXPECT_EQ(r.rc, c.rc) << c.message;
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(lastMessage(r.p), c.record) << c.message;
    }
}

TEST(ReadCandProds, EmptyDataSetHasNoGroups) {
    // No candidate groups is valid input. The map must still be usable, so a lookup returns -1
    // instead of failing.
    CandRun r("group,item\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->nCandGroups, 0);
    EXPECT_EQ(r.p->nFreeCandGroups, 0);
    EXPECT_EQ(idMapFind(r.p, TABLE_CANDGROUP_MAP, 1), -1);
    EXPECT_TRUE(r.host.log().empty());
}

TEST(ReadCandProds, Shape) {
    struct Case {
        std::string csv;
        Roles roles;
        const char *message;
    };
    // These roles suit the two cases whose column names are group and item; the others bind fewer
    // roles or a differently named column. All five are caught before any observation is used,
    // hence the common code 2.
    const Roles both = {{ROLE_CANDPROD_GROUP, "group"}, {ROLE_CANDPROD_ITEM, "item"}};
    const Case cases[] = {
        {"group,item,x\n1,10,0\n", both, "ERROR: Candidate products data set should have 2 variables."},
        {"group,item\n1,10\n", {{ROLE_CANDPROD_GROUP, "group"}},
         "ERROR: Item id is not specified in candidate products data set."},
        {"group,item:char\n1,A\n", both,
         "ERROR: Variable item in candidate products data set should be numeric type."},
        {"group,item\n1,10\n", {{ROLE_CANDPROD_ITEM, "item"}},
         "ERROR: Item group id is not specified in candidate products data set."},
        {"grp:char,item\nA,10\n", {{ROLE_CANDPROD_GROUP, "grp"}, {ROLE_CANDPROD_ITEM, "item"}},
         "ERROR: Variable grp in candidate products data set should be numeric type."},
    };
    for (const Case &c : cases) {
        TestHost host;
        giveItems(host, kFiveItems);
        give(host, SLOT_CANDPRODS, c.csv, c.roles);
        planProblem *p = host.problem();
        // The items must read without error, or the log compared below would hold their messages
        // too, as it is not cleared here.
        ASSERT_EQ(readItems(p), 0);
        EXPECT_EQ(readCandProds(p), 2) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
}

// --- item groups --------------------------------------------------------------------------

namespace {

// State for both the item group and the location group tests. The work is done by void helpers
// instead of a constructor, so that they can use ASSERT. A failed ASSERT leaves just the helper,
// not the test, and rc then stays -1, which the caller's own check of rc catches.
struct GroupRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
};

void readItemGroupsOf(GroupRun &r, const std::string &csv) {
    giveItems(r.host, kFiveItems);
    giveItemGroups(r.host, csv);
    r.p = r.host.problem();
    ASSERT_EQ(readItems(r.p), 0);
    r.rc = readItemGroups(r.p);
}

} // namespace

TEST(ReadItemGroups, GroupsAndTheAllItemsGroup) {
    GroupRun r;
    // Non-original item 30 is accepted; item 10 is in two groups.
    readItemGroupsOf(r, "group,item\n7,30\n7,10\n3,10\n5,50\n5,20\n");
    // Unlike candidate groups, item groups accept a non-original item and let one item belong to
    // several groups.
    ASSERT_EQ(r.rc, 0);
    planProblem *p = r.p;
    ASSERT_EQ(p->nItemGroups, 3);
    EXPECT_EQ(p->itemGroups[0].id, 7);
    EXPECT_EQ(p->itemGroups[1].id, 3);
    EXPECT_EQ(p->itemGroups[2].id, 5);
    // Members keep the order of the observations: 30 comes before 10 in the data, so the indices
    // are 2, 0 and are not sorted.
    EXPECT_EQ(membersOf(p->itemGroups[0]), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(membersOf(p->itemGroups[1]), (std::vector<int32_t>{0}));
    EXPECT_EQ(membersOf(p->itemGroups[2]), (std::vector<int32_t>{4, 1}));
    // One extra group with id -1 stands just past the counted ones and holds every item. The array
    // therefore has nItemGroups + 1 entries, and a loop up to nItemGroups leaves this group out.
    EXPECT_EQ(p->itemGroups[3].id, -1);
    EXPECT_EQ(membersOf(p->itemGroups[3]), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(p->itemGroups[3].members, p->itemGroups[0].members + 5); // after the 5 members
    EXPECT_EQ(idMapFind(p, TABLE_ITEMGROUP_MAP, 3), 1);
    // A lookup result of -1 means not found, and -1 is also the id of the extra group. Code that
    // wants that group must use the index nItemGroups, not the map.
    EXPECT_EQ(idMapFind(p, TABLE_ITEMGROUP_MAP, -1), -1); // not in the map
    EXPECT_TRUE(r.host.log().empty());
}

TEST(ReadItemGroups, EmptyDataSetLeavesTheAllItemsGroup) {
    GroupRun r;
    readItemGroupsOf(r, "group,item\n");
    ASSERT_EQ(r.rc, 0);
    // With no groups read, the count is 0 and the all-items group moves to index 0, so its
    // position depends on the count.
    EXPECT_EQ(r.p->nItemGroups, 0);
    EXPECT_EQ(r.p->itemGroups[0].id, -1);
    EXPECT_EQ(r.p->itemGroups[0].nMembers, 5);
    EXPECT_EQ(idMapFind(r.p, TABLE_ITEMGROUP_MAP, 0), -1);
}

TEST(ReadItemGroups, Errors) {
    struct Case {
        const char *csv;
        int rc;
        const char *message;
    };
    // Item 10 repeated inside group 4 is an error even with item 20 between, though the same item
    // in two different groups is accepted. An unknown item stops the reader here, while
    // readLocGroups warns and goes on.
    const Case cases[] = {
        {"group,item\n3,10\n5,20\n3,40\n", 3,
         "ERROR: Item groups data set is not sorted by item group id."},
        {"group,item\n4,10\n4,20\n4,10\n", 3,
         "ERROR: Duplicate item id 10 of item group 4 in item groups data set."},
        {"group,item\n4,10\n4,77\n", 3, "ERROR: Item id 77 in item groups data set is out of scope."},
        {"group,item\n4,10\n4,.\n", 3,
         "ERROR: Found a missing value in item groups data set at observation 2."},
        {"group,item,x\n4,10,1\n", 2, "ERROR: Item groups data set should have 2 variables."},
    };
    for (const Case &c : cases) {
        GroupRun r;
        readItemGroupsOf(r, c.csv);
        EXPECT_EQ(r.rc, c.rc) << c.message;
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{c.message}));
        // None of these errors records a message, unlike those of readCandProds, so the record
        // made during setup is still the newest.
        EXPECT_EQ(lastMessage(r.p), (Row{351, -1, -1, 1})) << c.message; // no message id
    }
}

// --- location groups -----------------------------------------------------------------------

namespace {

void readLocGroupsOf(GroupRun &r, const std::string &locCsv, const std::string &groupCsv) {
    giveLocations(r.host, locCsv);
    giveLocGroups(r.host, groupCsv);
    r.p = r.host.problem();
    // The locations come first because the group reader looks up each location id in their map.
    ASSERT_EQ(readLocations(r.p), 0);
    r.rc = readLocGroups(r.p);
}

} // namespace

TEST(ReadLocGroups, UnknownLocationsAreSkippedWithTenWarnings) {
    std::string csv = "group,loc\n";
    // Observations 1 to 11 are unknown locations of group 9. The three rows added next are
    // observations 12 to 14, and 999 in observation 13 is unknown as well, which makes twelve
    // skipped rows in all.
    for (int i = 0; i < 11; i++) csv += "9," + std::to_string(100 + i) + "\n"; // unknown
    csv += "2,1\n2,999\n2,3\n";
    GroupRun r;
    readLocGroupsOf(r, "loc\n1\n2\n3\n", csv);
    ASSERT_EQ(r.rc, 0);
    planProblem *p = r.p;
    // Group 9 had no known location, so it was never opened.
    ASSERT_EQ(p->nLocGroups, 1);
    EXPECT_EQ(p->locGroups[0].id, 2);
    EXPECT_EQ(membersOf(p->locGroups[0]), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(idMapFind(p, TABLE_LOCGROUP_MAP, 9), -1);
    EXPECT_EQ(p->locGroups[1].id, -1);
    EXPECT_EQ(membersOf(p->locGroups[1]), (std::vector<int32_t>{0, 1, 2}));
    // The store takes in just the accepted members. Of 14 observations two were kept, so the
    // all-locations group begins at offset 2, not 14.
    EXPECT_EQ(p->locGroups[1].members, p->locGroups[0].members + 2); // after the accepted ones
    std::vector<std::string> expected;
    // Warnings stop after ten, for ids 100 to 109 in observations 1 to 10. Skipped rows do not
    // change the return code.
    for (int i = 0; i < 10; i++)
        expected.push_back("WARNING: Location id " + std::to_string(100 + i) +
                           " in location groups data set at observation " + std::to_string(i + 1) +
                           " does not exist.");
    EXPECT_EQ(r.host.log(), expected); // the 11th and 13th are silent; no summary
}

TEST(ReadLocGroups, SkippedObservationsDoNotBreakAGroup) {
    GroupRun r;
    // Location 50 is unknown, so its row is dropped before group 6 is looked at. The last row then
    // continues group 5; if group 6 had been opened, it would fail as unsorted.
    readLocGroupsOf(r, "loc\n1\n2\n", "group,loc\n5,1\n6,50\n5,2\n");
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.p->nLocGroups, 1);
    EXPECT_EQ(membersOf(r.p->locGroups[0]), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                "WARNING: Location id 50 in location groups data set at "
                                "observation 2 does not exist."}));
}

TEST(ReadLocGroups, Errors) {
    struct Case {
        const char *csv;
        int rc;
        const char *message;
    };
    // In the third case both the group is missing and location 77 is unknown. The missing value is
    // tested first, so the reader returns 3 without a warning about 77.
    const Case cases[] = {
        {"group,loc\n3,1\n5,2\n3,3\n", 3,
         "ERROR: Location groups data set is not sorted by location group id."},
        {"group,loc\n4,1\n4,2\n4,1\n", 3,
         "ERROR: Duplicate location id 1 of location group 4 in location groups data set."},
        {"group,loc\n.,77\n", 3,
         "ERROR: Found a missing value in location groups data set at observation 1."},
        {"group\n4\n", 2, "ERROR: Location groups data set should have 2 variables."},
    };
    for (const Case &c : cases) {
        GroupRun r;
        giveLocations(r.host, "loc\n1\n2\n3\n");
        // giveLocGroups binds both roles, and host.role throws for a column that is not there. The
        // data set with the group column alone therefore gets just the group role.
        if (std::strstr(c.csv, "loc"))
            giveLocGroups(r.host, c.csv);
        else
            give(r.host, SLOT_LOCGROUPS, c.csv, {{ROLE_LOCGROUP_GROUP, "group"}});
        r.p = r.host.problem();
        ASSERT_EQ(readLocations(r.p), 0);
        EXPECT_EQ(readLocGroups(r.p), c.rc) << c.message;
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{c.message}));
    }
    // Not given: a group id role missing.
    GroupRun r;
    giveLocations(r.host, "loc\n1\n");
    // The location role is given on purpose: the reader checks it before the group role, so
    // leaving out both would report the location instead.
    give(r.host, SLOT_LOCGROUPS, "group,loc\n1,1\n", {{ROLE_LOCGROUP_LOC, "loc"}});
    r.p = r.host.problem();
    ASSERT_EQ(readLocations(r.p), 0);
    EXPECT_EQ(readLocGroups(r.p), 2);
    EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                "ERROR: Location group id is not specified in location groups "
                                "data set."}));
}

// --- support levels -------------------------------------------------------------------------

namespace {

// Runs readSupportLevels on its own. Support levels refer to no other data set, so neither items
// nor locations are set up.
struct LevelRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    explicit LevelRun(const std::string &csv) {
        give(host, SLOT_SPTLEVELS, csv, {{ROLE_SUPPORT_NAME, "name"}});
        p = host.problem();
        rc = readSupportLevels(p);
    }
    // Takes 39 characters without looking for an end, because stored names are filled with blanks
    // to that length. Compare the result with padded(), not with the bare name.
    std::string name(int32_t l) const { return std::string(p->supportLevels[l].name, 39); }
};

std::string padded(const std::string &text) {
    std::string s = text;
    s.resize(39, ' ');
    return s;
}

} // namespace

TEST(ReadSupportLevels, NamesAndThePriceLevel) {
    {
        LevelRun r("name:char(40)\nPRICE\nDISPLAY\n");
        ASSERT_EQ(r.rc, 0);
        // The two names take indices 0 and 1 in data order, and priceSupportIdx holds the index of
        // the price level.
        EXPECT_EQ(r.p->nSupportLevels, 2);
        EXPECT_EQ(r.p->priceSupportIdx, 0);
        EXPECT_EQ(r.name(1), padded("DISPLAY"));
        EXPECT_EQ(r.p->supportLevels[1].name[39], '\0');
    }
    {
        LevelRun r("name\nDISPLAY\n");
        ASSERT_EQ(r.rc, 0);
        // A list without a price level is valid; -1 marks it, so code must test priceSupportIdx
        // before using it as an index.
        EXPECT_EQ(r.p->priceSupportIdx, -1);
    }
    {
        // Names are left-aligned; a later PRICE... level replaces an earlier one.
        LevelRun r("name:char(40)\nPRICE\n\"   FEATURE\"\nPRICEDISC\nprice\n");
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.name(1), padded("FEATURE"));
        // The price level is found by prefix and with regard to case: PRICE at 0 is replaced by
        // PRICEDISC at 2, while the lower-case price at 3 does not match.
        EXPECT_EQ(r.p->priceSupportIdx, 2);
        // The search takes a plain name without padding and finds the level whose leading blanks
        // were dropped on reading.
        EXPECT_EQ(findSupportLevel(r.p, "FEATURE"), 1);
    }
}

TEST(ReadSupportLevels, OnlyThirtyNineCharactersCount) {
    std::string a(39, 'X'), b(39, 'X');
    // The names differ in their 40th character alone, which is cut off. Both are stored as the
    // same text and no duplicate error is raised.
    LevelRun r("name:char(45)\n" + a + "A\n" + b + "B\n");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.name(0), a);
    EXPECT_EQ(r.name(1), a);
    // The searched name is cut to 39 characters as well, so it matches the first of the two equal
    // levels and gives 0 rather than 1.
    EXPECT_EQ(findSupportLevel(r.p, (b + "B").c_str()), 0);
}

TEST(ReadSupportLevels, Errors) {
    struct Case {
        std::string csv;
        int rc;
        const char *message;
        Row record;
    };
    std::string many = "name\n";
    // Names L0 to L32 make 33 levels, one above the limit.
    for (int i = 0; i < 33; i++) many.append("L").append(std::to_string(i)).append("\n");
    // An empty list is an error here, while the group and attribute readers accept one, and it is
    // the one case in this table that records a message, 214. A name of blanks counts as missing.
    // The 33 levels return 3, as a data error and not a shape error.
    const Case cases[] = {
        {"name:char\n", 3, "ERROR: No PRICE or any other support provided.", {214, -1, -1, -1}},
        {"name:char(10)\nPRICE\n\"   \"\n", 3,
         "ERROR: Found a missing value in support level data set at observation 2.",
         {351, -1, -1, 1}},
        {"name,x\nPRICE,1\n", 2, "ERROR: Support level data set should have 1 variable.",
         {351, -1, -1, 1}},
        {"name:num\n1\n", 2, "ERROR: The name variable in support level must be character.",
         {351, -1, -1, 1}},
        {many, 3,
         "ERROR: Support level data set has 33 support levels; at most 32 support levels are "
         "supported.",
         {351, -1, -1, 1}},
    };
    for (const Case &c : cases) {
        LevelRun r(c.csv);
        EXPECT_EQ(r.rc, c.rc) << c.message;
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(lastMessage(r.p), c.record) << c.message;
    }
    // Exactly 32 levels fit.
    std::string fits = "name\n";
    // L0 to L31 test the limit from the other side: 32 must still be accepted.
    for (int i = 0; i < 32; i++) fits.append("L").append(std::to_string(i)).append("\n");
    LevelRun r(fits);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->nSupportLevels, 32);
}

// --- attributes ---------------------------------------------------------------------------

namespace {

// Reads the items and then the attributes, since readAttributes hangs its result on the item
// records. The log is not cleared, so tests that expect an empty log also cover readItems.
struct AttrRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    explicit AttrRun(const std::string &csv) {
        giveItems(host, kFiveItems);
        give(host, SLOT_ATTRIBUTES, csv,
             {{ROLE_ATTRIBUTE_ATTR, "attr"}, {ROLE_ATTRIBUTE_VALUE, "value"},
              {ROLE_ATTRIBUTE_ITEM, "item"}});
        p = host.problem();
        EXPECT_EQ(readItems(p), 0);
        rc = readAttributes(p);
    }
    // Walks an item's linked list into pairs of attribute index and value index. The argument is
    // the position in the items array, not an id.
    std::vector<std::pair<int32_t, int32_t>> pairsOf(int32_t item) const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const attrPair *a = p->items[item].attrList; a; a = a->next)
            out.push_back({a->attrIdx, a->valueIdx});
        return out;
    }
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

} // namespace

TEST(ReadAttributes, RunsOfAttributesAndValues) {
    AttrRun r("attr:char,value:char,item\nBRAND,A,10\nBRAND,A,20\nBRAND,B,30\nSIZE,L,10\nSIZE,L,99\n");
    // A change of attribute name opens a new attribute, and a change of value opens a new value
    // within it. BRAND is 0 with A as 0 and B as 1; SIZE is 1 and its value numbers start again
    // from 0, so L is 0.
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.p->nAttributes, 2);
    EXPECT_EQ(findAttribute(r.p, "BRAND"), 0);
    EXPECT_EQ(findAttribute(r.p, "SIZE"), 1);
    EXPECT_EQ(r.p->attributes[0].nValues, 2);
    EXPECT_EQ(r.p->attributes[1].nValues, 1);
    EXPECT_EQ(findAttributeValue(r.p, 0, "B"), 1);
    EXPECT_EQ(findAttributeValue(r.p, 1, "L"), 0);
    EXPECT_EQ(r.p->attributes[0].valueNames[1][39], '\0');
    // Item 10 has BRAND A from observation 1 and SIZE L from observation 4. New pairs go to the
    // front of the list, so (1, 0) comes before (0, 0).
    EXPECT_EQ(r.pairsOf(0), (Pairs{{1, 0}, {0, 0}})); // newest first
    EXPECT_EQ(r.pairsOf(1), (Pairs{{0, 0}}));
    EXPECT_EQ(r.pairsOf(2), (Pairs{{0, 1}}));
    EXPECT_EQ(r.pairsOf(3), Pairs{});
    EXPECT_TRUE(r.host.log().empty()); // the unknown item 99 is passed over silently
}

TEST(ReadAttributes, SeparatedRunsMakeSeparateEntries) {
    AttrRun r("attr:char,value:char,item\n\"  BRAND\",A,10\nSIZE,L,20\nBRAND,A,30\nBRAND,B,40\nBRAND,A,50\n");
    ASSERT_EQ(r.rc, 0);
    // The leading blanks of the first name are dropped, so it is BRAND at index 0. SIZE is 1, and
    // when BRAND returns it does not join the first entry but becomes a third one at index 2.
    ASSERT_EQ(r.p->nAttributes, 3);
    // With two entries of the same name the search returns the first, so values of the later run
    // cannot be reached through findAttribute.
    EXPECT_EQ(findAttribute(r.p, "BRAND"), 0);
    // Values are compared with the one just before them, not with the whole list, so the second A
    // counts again.
    EXPECT_EQ(r.p->attributes[2].nValues, 3); // A, B, A
    // Item 50 is index 4. Its pair names the third attribute and that attribute's third value, the
    // repeated A.
    EXPECT_EQ(r.pairsOf(4), (Pairs{{2, 2}}));
}

TEST(ReadAttributes, EmptyAndErrors) {
    {
        AttrRun r("attr:char,value:char,item\n");
        // No attributes is valid: the reader returns 0 with a count of 0.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->nAttributes, 0);
    }
    struct Case {
        const char *csv;
        int rc;
        const char *message;
    };
    // A missing value in any of the three variables stops the reader, and for character variables
    // both an empty field and a blank string count as missing. The last two cases fail on the type
    // and return 2 before a row is examined.
    const Case cases[] = {
        {"attr:char,value:char,item\nBRAND,A,10\n\" \",A,20\n", 3,
         "ERROR: Found a missing value in attribute data set at observation 2."},
        {"attr:char,value:char,item\nBRAND,,10\n", 3,
         "ERROR: Found a missing value in attribute data set at observation 1."},
        {"attr:char,value:char,item\nBRAND,A,.\n", 3,
         "ERROR: Found a missing value in attribute data set at observation 1."},
        {"attr:num,value:char,item\n1,A,10\n", 2,
         "ERROR: The attribute variable in attribute data set must be character."},
        {"attr:char,value:char,item:char\nBRAND,A,X\n", 2,
         "ERROR: The item variable in attribute data set must be numeric."},
    };
    for (const Case &c : cases) {
        AttrRun r(c.csv);
        EXPECT_EQ(r.rc, c.rc) << c.message;
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{c.message}));
    }
}

// --- order of the shape checks --------------------------------------------------------------

// With several role options missing, each reader reports the first in its
// own order; the variable count is checked before any role.
TEST(CatalogShape, FirstFailingCheckInTheReadersOrder) {
    struct Case {
        int (*reader)(planProblem *);
        int slot;
        const char *csv;
        Roles roles;
        bool unitVolume;
        const char *message;
    };
    // Several cases break more than one rule, so the message shows which check comes first. For
    // items the order is variable count, id, UVOLUME, then ISORIG: with just the id bound and the
    // switch on, UVOLUME is reported although ISORIG is absent too. Both group readers and the
    // candidate reader check the member's role before the group's. Attributes go through
    // attribute, value and item, so a numeric value column is reported before a character item
    // column.
    const Case cases[] = {
        {readItems, SLOT_ITEMS, "item,isorig\n1,1\n", {}, false,
         "ERROR: Item id is not specified in items data set."},
        {readItems, SLOT_ITEMS, "item,isorig\n1,1\n", {{ROLE_ITEM_ID, "item"}}, true,
         "ERROR: UVOLUME is not specified in items data set."},
        {readItems, SLOT_ITEMS, "item,isorig:char,vol:char\n1,A,B\n",
         {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}, {ROLE_ITEM_UVOLUME, "vol"}}, true,
         "ERROR: Variable vol in items data set should be numeric type."},
        {readItems, SLOT_ITEMS, "item\n1\n", {}, false,
         "ERROR: Items data set should have at lease 2 variables."},
        {readCandProds, SLOT_CANDPRODS, "group,item\n1,10\n", {}, false,
         "ERROR: Item id is not specified in candidate products data set."},
        {readCandProds, SLOT_CANDPRODS, "group,item,x\n1,10,1\n", {}, false,
         "ERROR: Candidate products data set should have 2 variables."},
        {readItemGroups, SLOT_ITEMGROUPS, "group,item\n1,10\n", {}, false,
         "ERROR: Item id is not specified in item groups data set."},
        {readItemGroups, SLOT_ITEMGROUPS, "group:char,item\nA,10\n",
         {{ROLE_ITEMGROUP_GROUP, "group"}, {ROLE_ITEMGROUP_ITEM, "item"}}, false,
         "ERROR: Variable group in item groups data set should be numeric type."},
        {readLocGroups, SLOT_LOCGROUPS, "group,loc\n1,1\n", {}, false,
         "ERROR: Location id is not specified in location groups data set."},
        {readLocations, SLOT_LOCATIONS, "loc,x\n1,1\n", {}, false,
         "ERROR: Locations data set should have 1 variable."},
        {readSupportLevels, SLOT_SPTLEVELS, "name:char\nPRICE\n", {}, false,
         "ERROR: The name variable in support level is not specified."},
        {readSupportLevels, SLOT_SPTLEVELS, "name:char,x\nPRICE,1\n", {}, false,
         "ERROR: Support level data set should have 1 variable."},
        {readAttributes, SLOT_ATTRIBUTES, "attr:char,value:char,item\nA,B,10\n", {}, false,
         "ERROR: The attribute variable in attribute data set is not specified."},
        {readAttributes, SLOT_ATTRIBUTES, "attr:char,value:char,item\nA,B,10\n",
         {{ROLE_ATTRIBUTE_ATTR, "attr"}}, false,
         "ERROR: The value variable in attribute data set is not specified."},
        {readAttributes, SLOT_ATTRIBUTES, "attr:char,value:char,item\nA,B,10\n",
         {{ROLE_ATTRIBUTE_ATTR, "attr"}, {ROLE_ATTRIBUTE_VALUE, "value"}}, false,
         "ERROR: The item variable in attribute data set is not specified."},
        {readAttributes, SLOT_ATTRIBUTES, "attr:char,value:num,item:char\nA,1,X\n",
         {{ROLE_ATTRIBUTE_ATTR, "attr"}, {ROLE_ATTRIBUTE_VALUE, "value"},
          {ROLE_ATTRIBUTE_ITEM, "item"}},
         false, "ERROR: The value variable in attribute data set must be character."},
        {readAttributes, SLOT_ATTRIBUTES, "attr:char,value:char\nA,B\n", {}, false,
         "ERROR: Attribute data set should have 3 variables."},
    };
    for (const Case &c : cases) {
        TestHost host;
        // True for readers that come after the catalogue is loaded. For items and locations the
        // case's own data set is the one under test, so nothing may be given or read in advance.
        const bool catalogue = c.slot != SLOT_ITEMS && c.slot != SLOT_LOCATIONS;
        if (catalogue) {
            giveItems(host, kFiveItems);
            giveLocations(host, "loc\n1\n");
        }
        give(host, c.slot, c.csv, c.roles);
        planProblem *p = host.problem();
        if (catalogue) {
            ASSERT_EQ(readItems(p), 0);
            ASSERT_EQ(readLocations(p), 0);
        }
        // Set after the preparatory readItems, which has no volume role and would fail if the
        // switch were already on.
        p->unitVolumeFlag = c.unitVolume ? 1 : 0;
        // Whatever check fails first, a shape error returns 2.
        EXPECT_EQ(c.reader(p), 2) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
}

// --- memory --------------------------------------------------------------------------------

TEST(CatalogMemory, ExhaustedPoolsEndTheReaderWithCode4) {
    std::string items = "item,isorig\n", locs = "loc\n", groups = "group,loc\n",
                cands = "group,item\n";
    // The 2000 rows give the readers plenty to allocate. Dividing by 10 without remainder keeps
    // group ids together in rising order: 1 to 9 fall in group 0, 10 to 19 in group 1, and 2000
    // alone in group 200. The data is valid, so memory is the one reason to fail.
    for (int i = 1; i <= 2000; i++) {
        items += std::to_string(i) + ",1\n";
        cands += std::to_string(i / 10) + "," + std::to_string(i) + "\n";
        locs += std::to_string(i) + "\n";
        groups += std::to_string(i / 10) + "," + std::to_string(i) + "\n";
    }
    struct Case {
        const char *message;
        int (*reader)(planProblem *);
        // Which reads must succeed before the limit is set, because the reader under test looks up
        // ids from them.
        bool needsItems, needsLocations;
    };
    const Case cases[] = {
        {"ERROR: Insufficient memory for reading items data set.", readItems, false, false},
        {"ERROR: Insufficient memory for reading location data set.", readLocations, false, false},
        {"ERROR: Insufficient memory for reading location group data set.", readLocGroups, false,
         true},
        {"ERROR: Insufficient memory for reading candidate products data set.", readCandProds,
         true, false},
    };
    for (const Case &c : cases) {
        TestHost host;
        giveItems(host, items);
        giveLocations(host, locs);
        giveLocGroups(host, groups);
        giveCandProds(host, cands);
        planProblem *p = host.problem();
        if (c.needsItems) {
            ASSERT_EQ(readItems(p), 0);
        }
        if (c.needsLocations) {
            ASSERT_EQ(readLocations(p), 0);
        }
        host.clearLog();
        // Set after setup and the required reads, and just 64 bytes above what is in use, so that
        // it is the reader under test that runs out and not the preparation.
        host.setMemoryLimit(host.runtime().bytesInUse() + 64);
        EXPECT_EQ(c.reader(p), 4) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
        // Exhausted memory shows in the newest 351 record: its last attribute is -1, where
        // problem() had recorded 1.
        EXPECT_EQ(lastMessage(p), (Row{351, -1, -1, -1})) << c.message;
    }
}

// --- whole runs -----------------------------------------------------------------------------

namespace {

// The smallest configuration these runs need. Weeks count from start to end inclusive, so 1 to 4
// gives the nWeeks of 4 checked in the last test.
const char kConfig[] = "name:char,value:char\nOPT_TYPE,N_SPOT\nSTARTWEEK,1\nENDWEEK,4\n";

void giveConfig(TestHost &host, const std::string &csv) {
    give(host, SLOT_CONFIG, csv, {{ROLE_PARAM_ID, "name"}, {ROLE_PARAM_VAL, "value"}});
}

} // namespace

TEST(CatalogRun, DuplicateLocationEndsWithDataErrorAndItsMessageRow) {
    TestHost host;
    giveConfig(host, kConfig);
    giveItems(host, kFiveItems);
    giveCandProds(host, "group,item\n1,10\n");
    giveLocations(host, "loc\n4\n17\n17\n");
    kavDataSet *out = host.output("MSGS");
    host.dataset(SLOT_MSGOUT, out);
    // The run itself ends with code 0 even though the data is bad. The outcome is in the macro
    // variable, whose text ends in a blank that the comparison includes.
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(host.macro("DI_KAV"), "STATUS=KAVRC_DATAERROR ");
    // Looks for one exact line, so other lines that a whole run logs do not matter here.
    EXPECT_TRUE(host.logged(
        "ERROR: Duplicate location id 17 in locations data set at observation 3."));
    // Reading the table also proves that the output is written and closed when the run stops
    // early, since table() throws for one that is not closed.
    kavhost::TableContents t = host.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"msgID", "attr_1", "attr_2", "attr_3"}));
    // The memory status (351) is written only when memory ran out.
    EXPECT_EQ(t.rows, (std::vector<Row>{{2002, 17, -1, -1}}));
}

TEST(CatalogRun, BadConfigurationOrCatalogueStatus) {
    struct Case {
        const char *what;
        std::string config, items, cand;
        const char *status;
        std::vector<Row> rows;
    };
    // Bad data and a wrong shape lead to different statuses: the last two cases make readItems and
    // readCandProds return 3, which appears as DATAERROR, while the configuration with one
    // variable gives SYNTAXERROR. The configuration errors add no row to the message table, and
    // the catalogue errors add the record that their reader made.
    const Case cases[] = {
        {"start after end", "name:char,value:char\nSTARTWEEK,5\nENDWEEK,2\n", kFiveItems,
         "group,item\n", "STATUS=KAVRC_DATAERROR ", {}},
        {"config with one variable", "name:char\nSTARTWEEK\n", kFiveItems, "group,item\n",
         "STATUS=KAVRC_SYNTAXERROR ", {}},
        {"no original item", kConfig, "item,isorig\n1,0\n", "group,item\n",
         "STATUS=KAVRC_DATAERROR ", {{2001, -1, -1, -1}}},
        {"non-original candidate", kConfig, kFiveItems, "group,item\n1,30\n",
         "STATUS=KAVRC_DATAERROR ", {{2004, 30, -1, -1}}},
    };
    for (const Case &c : cases) {
        TestHost host;
        // giveConfig is not used because it binds both roles, and one case has no value column.
        kavDataSet *cfg = host.input(c.config);
        host.dataset(SLOT_CONFIG, cfg);
        host.role(ROLE_PARAM_ID, cfg, "name");
        // The column's presence is found by searching the CSV text, as binding an absent variable
        // would throw.
        if (c.config.find("value") != std::string::npos) host.role(ROLE_PARAM_VAL, cfg, "value");
        giveItems(host, c.items);
        giveCandProds(host, c.cand);
        giveLocations(host, "loc\n1\n");
        kavDataSet *out = host.output("MSGS");
        host.dataset(SLOT_MSGOUT, out);
        EXPECT_EQ(host.run(), 0) << c.what;
        EXPECT_EQ(host.macro("DI_KAV"), c.status) << c.what;
        // The table is checked in the failing cases too: it must exist, and be empty when there
        // was nothing to record.
        EXPECT_EQ(host.table(out).rows, c.rows) << c.what;
    }
}

TEST(CatalogRun, PhaseOneReadsEveryCatalogueDataSet) {
    TestHost host;
    giveConfig(host, kConfig);
    giveItems(host, kFiveItems);
    giveCandProds(host, "group,item\n1,10\n1,20\n2,40\n");
    giveLocations(host, "loc\n1\n2\n3\n");
    giveItemGroups(host, "group,item\n6,30\n6,50\n");
    give(host, SLOT_SPTLEVELS, "name:char\nPRICE\nDISPLAY\n", {{ROLE_SUPPORT_NAME, "name"}});
    giveLocGroups(host, "group,loc\n8,2\n8,3\n");
    give(host, SLOT_VEHCATEGORY, "cat,flag,weeks:char,locgp\n31,1,\"1,2\",8\n32,1,\"3\",\n",
         {{ROLE_VEHCAT_CATSK, "cat"},
          {ROLE_VEHCAT_VGFLAG, "flag"},
          {ROLE_VEHCAT_WEEKS, "weeks"},
          {ROLE_VEHCAT_LOCGP, "locgp"}});
    give(host, SLOT_SUPPORTMAP, "cat,map,support:char\n31,1,DISPLAY\n",
         {{ROLE_SPTMAP_CATSK, "cat"}, {ROLE_SPTMAP_MAPNUM, "map"}, {ROLE_SPTMAP_SUPPORT, "support"}});
    planProblem *p = host.problem();
    // One call runs the readers in the order they depend on each other, so the test gives the data
    // sets but calls no reader itself.
    ASSERT_EQ(readCatalogPhase(p), 0);
    EXPECT_EQ(p->nWeeks, 4);
    EXPECT_EQ(p->nItems, 5);
    EXPECT_EQ(p->nCandGroups, 2);
    EXPECT_EQ(p->nLocations, 3);
    EXPECT_EQ(p->nItemGroups, 1);
    EXPECT_EQ(p->nSupportLevels, 2);
    EXPECT_EQ(p->priceSupportIdx, 0);
    EXPECT_EQ(p->nLocGroups, 1);
    EXPECT_EQ(p->nVehCats, 2);
    // Category 31 is mapped to DISPLAY, which is the second support level and so has index 1.
    EXPECT_EQ(p->vehCategories[0].level, 1);
    EXPECT_EQ(p->vehByLocation, 1);
    EXPECT_EQ(p->vehByWeek, 1);
    // Each vehicle category has one bit: 31 is bit 0 and 32 is bit 1. Location 1 is outside group
    // 8, so it has just category 32, whose blank location group means all locations; that gives 2.
    EXPECT_EQ(p->locations[0].vehCatBits, 2);
    // Location 2 belongs to group 8 and has both categories, 1 + 2 = 3.
    EXPECT_EQ(p->locations[1].vehCatBits, 3);
    // The week array uses the same bits and starts at week 1. Category 31 runs in weeks 1 and 2
    // and category 32 in week 3, so index 0 holds 1, index 2 holds 2 and week 4 holds 0.
    EXPECT_EQ(p->weekVehCats[0], 1);
    EXPECT_EQ(p->weekVehCats[2], 2);
    EXPECT_EQ(p->weekVehCats[3], 0);
    // The streamed text is evaluated on failure alone, when the log has at least one line, so
    // front() is not called on an empty log.
    EXPECT_TRUE(host.log().empty()) << host.log().front();
}
