// Vehicle categories, the vehicle support map and the support levels a set
// of active categories delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/roles.h"
#include "store/tables.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

using Roles = std::vector<std::pair<int, std::string>>;

// Feeds small CSV data sets through the vehicle readers and checks the problem they fill. give()
// puts a data set into its slot and binds its role variables; VehRun and MapRun do this for the
// inputs they need, set the horizon and call the readers in order of dependence, keeping the last
// result in rc. A category is known by its index, which is also its bit in the week sets, in the
// location bits and in the argument of vehicleSupportMask. The readers return 0 on success, 1 for
// an absent data set, 2 for a wrong shape, 3 for bad data or too many categories and 5 for too
// many periods.
kavDataSet *give(TestHost &host, int slot, const std::string &csv, const Roles &roles) {
    kavDataSet *ds = host.input(csv);
    host.dataset(slot, ds);
    for (const auto &[roleSlot, variable] : roles) host.role(roleSlot, ds, variable);
    return ds;
}

// The shape tests pick entries by index to leave a role out, so the order cat, flag, weeks, locgp
// must stay.
const Roles kVehRoles = {{ROLE_VEHCAT_CATSK, "cat"},
                         {ROLE_VEHCAT_VGFLAG, "flag"},
                         {ROLE_VEHCAT_WEEKS, "weeks"},
                         {ROLE_VEHCAT_LOCGP, "locgp"}};
// Also picked by index further down: 0 is the category, 1 the mapping number, 2 the support name.
const Roles kMapRoles = {{ROLE_SPTMAP_CATSK, "cat"},
                         {ROLE_SPTMAP_MAPNUM, "map"},
                         {ROLE_SPTMAP_SUPPORT, "support"}};

// CSV text of one field, quoted.
std::string csvField(const std::string &text) { return "\"" + text + "\""; }

// A catalogue of locations 1 to 4, location groups 8 = {1, 2} and 9 = {4},
// weeks startWeek to endWeek, and the given vehicle categories.
struct VehRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    VehRun(const std::string &vehCsv, int32_t startWeek = 1, int32_t endWeek = 10) {
        give(host, SLOT_LOCATIONS, "loc\n1\n2\n3\n4\n", {{ROLE_LOC_ID, "loc"}});
        give(host, SLOT_LOCGROUPS, "group,loc\n8,1\n8,2\n9,4\n",
             {{ROLE_LOCGROUP_GROUP, "group"}, {ROLE_LOCGROUP_LOC, "loc"}});
        give(host, SLOT_VEHCATEGORY, vehCsv, kVehRoles);
        p = host.problem();
        // No configuration is read here, so the horizon is set by hand. It must be in place before
        // readVehCategories, which checks listed weeks against it. Both ends count: weeks 1 to 10
        // give nWeeks = 10.
        p->startWeek = startWeek;
        p->endWeek = endWeek;
        p->nWeeks = endWeek - startWeek + 1;
        // Locations come first because groups refer to them, and groups come before categories,
        // which look up their group and set bits on the locations.
        EXPECT_EQ(readLocations(p), 0);
        EXPECT_EQ(readLocGroups(p), 0);
        // Kept rather than checked, since several tests expect this call to fail.
        rc = readVehCategories(p);
    }
    // Week indexes whose set holds category c.
    std::vector<int32_t> weeksOf(int32_t c) const {
        std::vector<int32_t> out;
        // Index w is week startWeek + w, so with a start at week 1 the listed week 3 appears as 2.
        for (int32_t w = 0; w < p->nWeeks; w++)
            if (p->weekVehCats[w] & (1 << c)) out.push_back(w);
        return out;
    }
    // One bit set per location, in location order; bit c stands for category index c.
    std::vector<int32_t> locationBits() const {
        std::vector<int32_t> out;
        for (int32_t l = 0; l < p->nLocations; l++) out.push_back(p->locations[l].vehCatBits);
        return out;
    }
};

std::string vehCsv(const std::vector<std::string> &rows) {
    // The column is wider than the 500 characters the reader takes, so a cut at 500 comes from the
    // reader and not from the data set.
    std::string csv = "cat,flag,weeks:char(600),locgp\n";
    for (const auto &row : rows) csv += row + "\n";
    return csv;
}

} // namespace

// --- vehicle categories ---------------------------------------------------------------------

TEST(ReadVehCategories, WeekLists) {
    struct Case {
        std::string weeks;
        // Week indexes in the order of the text. The size of this list is also the expected
        // nWeeksListed.
        std::vector<int32_t> listed;
        // 1 if some week lacks the category, 0 if it runs in the whole horizon.
        int32_t vehByWeek;
        bool nonNumerical;
    };
    // A number counts once a comma, a blank or the end of the text closes it. A bad character
    // drops the number being read and whatever follows, while closed numbers stay: "2,1-5" keeps
    // week 2, index 1, and loses both 1 and 5.
    const Case cases[] = {
        {"1, 3,5", {0, 2, 4}, 1, false},
        {"1-5", {}, 1, true},   // the 1 is still being read at the hyphen
        {"2,1-5", {1}, 1, true},
        {"", {}, 1, false},
        {" ,, 7 ,", {6}, 1, false},
        {"0,11,3,-", {2}, 1, true},            // outside the horizon: dropped
        {"10 9 8 7 6 5 4 3 2 1", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0, false},
        {"0004", {3}, 1, false},
        {"123456789012345678901,2", {1}, 1, false}, // 21 digits: outside every horizon
        {"99999999999999999999,3", {2}, 1, false},  // 20 digits do not wrap into range
        {"4294967297,5", {4}, 1, false},            // 2^32 + 1 is not week 1
        {"3;4", {}, 1, true},                       // 3 dropped at the semicolon
    };
    for (const Case &c : cases) {
        // The quotes keep the commas of the week list inside one field. The empty last field is
        // the location group, meaning all locations.
        VehRun r(vehCsv({"11,1," + csvField(c.weeks) + ","}));
        ASSERT_EQ(r.rc, 0) << c.weeks;
        // weeksOf() reports indexes in ascending order, so a list given as 10 9 8 has to be sorted
        // before the comparison.
        std::vector<int32_t> sorted = c.listed;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(r.weeksOf(0), sorted) << c.weeks;
        EXPECT_EQ(r.p->vehCategories[0].nWeeksListed, (int32_t)c.listed.size()) << c.weeks;
        EXPECT_EQ(r.p->vehByWeek, c.vehByWeek) << c.weeks;
        std::vector<std::string> log;
        // A bad character is logged as an error, yet the reader still returns 0 and keeps the
        // category.
        if (c.nonNumerical)
            log.push_back("ERROR: Non-numerical characters of weeks in vehicle category data set "
                          "at observation 1.");
        EXPECT_EQ(r.host.log(), log) << c.weeks;
    }
}

TEST(ReadVehCategories, TheFieldEndsAtFiveHundredCharacters) {
    // Weeks 1 to 20; "156" from position 499: the field keeps "15".
    std::string weeks = "3" + std::string(497, ' ') + "156";
    // The horizon reaches to week 20 so that the cut number 15 is a valid week. Had the whole 156
    // been read, it would fall outside and index 14 would be absent.
    VehRun r(vehCsv({"11,1," + csvField(weeks) + ","}), 1, 20);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.weeksOf(0), (std::vector<int32_t>{2, 14}));
}

TEST(ReadVehCategories, TooManyPeriods) {
    {
        // Eleven listed weeks in a horizon of ten.
        VehRun r(vehCsv({"11,1,\"1,2,3,4,5,6,7,8,9,10,1\","}));
        // The repeated week 1 counts again: eleven entries exceed nWeeks = 10 although just ten
        // different weeks are named.
        EXPECT_EQ(r.rc, 5);
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{"ERROR: Too many periods."}));
    }
    {
        // Weeks outside the horizon do not count.
        VehRun r(vehCsv({"11,1,\"1,2,3,4,5,6,7,8,9,10,11,12,0\","}));
        EXPECT_EQ(r.rc, 0);
        // 11, 12 and 0 are dropped before counting, which leaves exactly ten weeks, and these fill
        // the horizon.
        EXPECT_EQ(r.p->vehByWeek, 0);
    }
}

TEST(ReadVehCategories, LocationGroupsAndBits) {
    VehRun r(vehCsv({
        "11,1,\"1,2\",8",   // group 8: locations 1 and 2
        "12,1,\"3\",",      // all locations
        "13,0,\"4\",9",     // VGFLAG 0: no weeks
        "14,1,\"5\",77",    // unknown group
        "15,1,\"6\",-1.7",  // -1 after truncation: all locations
        "16,1,\"\",9",      // no week listed: no location bits
    }));
    ASSERT_EQ(r.rc, 0);
    planProblem *p = r.p;
    ASSERT_EQ(p->nVehCats, 6);
    // Group 8 has index 0 and group 9 index 1. The value 2, one past the last group, stands for
    // all locations, and -1 marks an unknown group.
    const int32_t locGroupIdx[] = {0, 2, 1, -1, 2, 1};
    for (int32_t c = 0; c < 6; c++) {
        const vehCategory &cat = p->vehCategories[c];
        EXPECT_EQ(cat.catSk, 11 + c);
        EXPECT_EQ(cat.locGroupIdx, locGroupIdx[c]) << c;
        // Partner and both levels stay at -1 until readSupportMap fills them in.
        EXPECT_EQ(cat.partner, -1);
        EXPECT_EQ(cat.level, -1);
        EXPECT_EQ(cat.soloLevel, -1);
    }
    EXPECT_EQ(p->vehCategories[2].vgflag, 0);
    // A category with flag 0 or an unknown group keeps its place and index but gets no weeks, even
    // though its row lists one. Neither case is an error.
    EXPECT_EQ(p->vehCategories[2].nWeeksListed, 0);
    EXPECT_EQ(p->vehCategories[3].nWeeksListed, 0);
    EXPECT_EQ(r.weeksOf(2), std::vector<int32_t>{});
    EXPECT_EQ(r.weeksOf(3), std::vector<int32_t>{});
    EXPECT_EQ(r.weeksOf(4), (std::vector<int32_t>{5}));
    // Set because some categories do not run at every location; likewise vehByWeek for the weeks.
    EXPECT_EQ(p->vehByLocation, 1);
    EXPECT_EQ(p->vehByWeek, 1);
    // Location 1 and 2: categories 0, 1, 4; location 3: 1, 4; location 4: 1, 4.
    EXPECT_EQ(r.locationBits(), (std::vector<int32_t>{0x13, 0x13, 0x12, 0x12}));
    // Turns a category key into its index: 14 is the fourth row, so 3. An unknown key gives -1.
    EXPECT_EQ(findVehCategory(p, 14), 3);
    EXPECT_EQ(findVehCategory(p, 99), -1);
}

TEST(ReadVehCategories, FlagsStayOffForEveryLocationAndWeek) {
    // The group of the second row is a missing value, which means all locations just as the empty
    // field in the first row does.
    VehRun r(vehCsv({"11,1,\"1,2,3,4,5,6,7,8,9,10\",", "12,1,\"10 9 8 7 6 5 4 3 2 1\",."}));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->vehByLocation, 0);
    EXPECT_EQ(r.p->vehByWeek, 0);
    // Bits 0 and 1 are set, one for each category.
    EXPECT_EQ(r.p->weekVehCats[0], 3);
    EXPECT_EQ(r.p->weekVehCats[9], 3);
    // These are the work slots that vehicleSupportMask writes to, so they must exist once the
    // categories are read.
    ASSERT_NE(r.p->vehState, nullptr);
}

TEST(ReadVehCategories, CountsAndErrors) {
    {
        // A data set with a header and no rows is valid. The week sets are still there, and empty.
        VehRun r(vehCsv({}));
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->nVehCats, 0);
        ASSERT_NE(r.p->weekVehCats, nullptr);
        EXPECT_EQ(r.p->weekVehCats[9], 0);
    }
    {
        std::vector<std::string> rows;
        // Keys 0 to 31, so a key of 0 is accepted as an ordinary category.
        for (int i = 0; i < 32; i++) rows.push_back(std::to_string(i) + ",1,\"1\",");
        VehRun r(vehCsv(rows));
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->weekVehCats[0], -1); // all 32 bits
        // A week set is one 32-bit integer, so the thirty-third category has no bit left and the
        // reader refuses the data set.
        rows.push_back("32,1,\"1\",");
        VehRun over(vehCsv(rows));
        EXPECT_EQ(over.rc, 3);
        EXPECT_EQ(over.host.log(), (std::vector<std::string>{
                                       "ERROR: Vehicle category data set has 33 categories; at "
                                       "most 32 vehicle categories are supported."}));
    }
    {
        // A valid first row does not rescue the data set. Observations in messages count from 1,
        // so the bad row is number 2.
        VehRun r(vehCsv({"11,1,\"1\",", "12,.,\"1\","}));
        EXPECT_EQ(r.rc, 3);
        EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                    "ERROR: Found a missing value in vehicle category data set at "
                                    "observation 2."}));
    }
}

TEST(ReadVehCategories, Shape) {
    struct Case {
        std::string csv;
        Roles roles;
        const char *message;
    };
    // The number of variables is checked before the roles: the first case has neither enough
    // columns nor any role, and the column count is what gets reported.
    const Case cases[] = {
        {"cat,flag,weeks:char\n1,1,1\n", Roles{},
         "ERROR: Vehicle Category data set should have 4 variables."},
        {"cat,flag,weeks:char,locgp\n1,1,1,1\n", {kVehRoles[1], kVehRoles[2], kVehRoles[3]},
         "ERROR: The cat sk variable is not specified."},
        {"cat:char,flag,weeks:char,locgp\nA,1,1,1\n", kVehRoles,
         "ERROR: The cat sk variable must be numeric."},
        {"cat,flag:char,weeks:char,locgp\n1,A,1,1\n", kVehRoles,
         "ERROR: The vgflag variable must be numeric."},
        {"cat,flag,weeks:char,locgp\n1,1,1,1\n", {kVehRoles[0], kVehRoles[1], kVehRoles[3]},
         "ERROR: The weeks variable in vehicle category data set is not specified."},
        {"cat,flag,weeks:num,locgp\n1,1,1,1\n", kVehRoles,
         "ERROR: The weeks variable in vehicle category data set must be character."},
        {"cat,flag,weeks:char,locgp\n1,1,1,1\n", {kVehRoles[0], kVehRoles[1], kVehRoles[2]},
         "ERROR: The loc group variable is not specified."},
    };
    for (const Case &c : cases) {
        TestHost host;
        give(host, SLOT_VEHCATEGORY, c.csv, c.roles);
        planProblem *p = host.problem();
        // No horizon, locations or groups are set up, since the reader ends at the shape check
        // before it would need them.
        EXPECT_EQ(readVehCategories(p), 2) << c.message;
        // Comparing the whole log also proves that the reader stops at its first complaint.
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
    TestHost host;
    // With nothing in the slot the result is 1, apart from the 2 for a data set of the wrong
    // shape.
    EXPECT_EQ(readVehCategories(host.problem()), 1);
    EXPECT_EQ(host.log(),
              (std::vector<std::string>{"ERROR: Dataset VEHICLE_CATEGORY doesn't exist."}));
}

// --- support map ---------------------------------------------------------------------------

namespace {

// Support levels F, D, FD (indexes 0, 1, 2) and categories 1 and 2 running
// in every week at every location; then the support map.
struct MapRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    explicit MapRun(const std::string &mapCsv, const std::string &cats = "1,2") {
        give(host, SLOT_LOCATIONS, "loc\n1\n", {{ROLE_LOC_ID, "loc"}});
        // A header alone means no location groups; the category rows below leave their group empty
        // and so run at all locations.
        give(host, SLOT_LOCGROUPS, "group,loc\n", {{ROLE_LOCGROUP_GROUP, "group"}, {ROLE_LOCGROUP_LOC, "loc"}});
        // The row order fixes the level indexes that the constants F, D and FD rely on.
        give(host, SLOT_SPTLEVELS, "name:char\nF\nD\nFD\n", {{ROLE_SUPPORT_NAME, "name"}});
        std::string veh = "cat,flag,weeks:char,locgp\n";
        size_t start = 0;
        // Cuts the list at its commas and writes one row per key. For "1,2" the pieces start at 0
        // and 2; the last one ends at the end of the text, which moves start to 4, past the size
        // of 3, and ends the loop.
        while (start <= cats.size()) {
            size_t comma = cats.find(',', start);
            if (comma == std::string::npos) comma = cats.size();
            veh += cats.substr(start, comma - start) + ",1,1,\n";
            start = comma + 1;
        }
        give(host, SLOT_VEHCATEGORY, veh, kVehRoles);
        give(host, SLOT_SUPPORTMAP, mapCsv, kMapRoles);
        p = host.problem();
        // A horizon of one week, matching the week list "1" in each category row.
        p->startWeek = p->endWeek = 1;
        p->nWeeks = 1;
        EXPECT_EQ(readLocations(p), 0);
        EXPECT_EQ(readLocGroups(p), 0);
        // Levels and categories must both be known before the support map is read, because its
        // rows refer to levels by name and to categories by key.
        EXPECT_EQ(readSupportLevels(p), 0);
        EXPECT_EQ(readVehCategories(p), 0);
        rc = readSupportMap(p);
    }
    // Partner, level and solo level, the same order as in the MaskFixture layout.
    std::vector<int32_t> category(int32_t c) const {
        const vehCategory &v = p->vehCategories[c];
        return {v.partner, v.level, v.soloLevel};
    }
};

const int32_t F = 0, D = 1, FD = 2;

} // namespace

TEST(ReadSupportMap, PairedCategoriesGetThePairLevelAndKeepTheirOwn) {
    // Mappings 5 and 6 each name one category and give it a level of its own. Mapping 7 names both
    // and so makes them a pair. Its level FD comes from the row of category 1; ANY in the other
    // row is not a known level and does not disturb it.
    MapRun r("cat,map,support:char\n1,5,F\n2,6,D\n1,7,FD\n2,7,ANY\n");
    ASSERT_EQ(r.rc, 0);
    // The partner is an index, not a key. Pairing moved the earlier level F to the solo level and
    // put FD in its place.
    EXPECT_EQ(r.category(0), (std::vector<int32_t>{1, FD, F}));
    EXPECT_EQ(r.category(1), (std::vector<int32_t>{0, FD, D}));
    EXPECT_EQ(vehicleSupportMask(r.p, 3), 1 << FD); // both running: FD once
    EXPECT_EQ(vehicleSupportMask(r.p, 1), 1 << F);  // only the first: F
    EXPECT_EQ(vehicleSupportMask(r.p, 2), 1 << D);
    EXPECT_EQ(vehicleSupportMask(r.p, 0), 0);
    EXPECT_TRUE(r.host.log().empty());
}

TEST(ReadSupportMap, UnknownCategoryDoesNotBreakAMapping) {
    // The row of unknown category 99 stands between the two rows of mapping 7. It is skipped, and
    // category 2 still finds its partner.
    MapRun r("cat,map,support:char\n1,5,F\n2,6,D\n1,7,FD\n99,8,D\n2,7,ANY\n");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.category(0), (std::vector<int32_t>{1, FD, F}));
    EXPECT_EQ(r.category(1), (std::vector<int32_t>{0, FD, D}));
}

TEST(ReadSupportMap, SingleMappingsAndUnknownLevels) {
    // Leading blanks in a support name do not matter, so "  D" is level D. Category 3 has no row
    // in the map at all.
    MapRun r("cat,map,support:char\n1,5,\"  D\"\n2,6,NOSUCH\n2,9,F\n", "1,2,3");
    ASSERT_EQ(r.rc, 0);
    // Without a partner the level goes into level, and the solo level stays -1.
    EXPECT_EQ(r.category(0), (std::vector<int32_t>{-1, D, -1}));
    // An unknown level leaves -1, so the next mapping sets the level again.
    EXPECT_EQ(r.category(1), (std::vector<int32_t>{-1, F, -1}));
    EXPECT_EQ(r.category(2), (std::vector<int32_t>{-1, -1, -1}));
    // Three categories are on, but the third has no level and adds no bit.
    EXPECT_EQ(vehicleSupportMask(r.p, 7), (1 << D) | (1 << F));
}

TEST(ReadSupportMap, EmptyAndErrors) {
    {
        MapRun r("cat,map,support:char\n");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.category(0), (std::vector<int32_t>{-1, -1, -1}));
    }
    // A blank support name counts as missing, as "." does for a number.
    const std::pair<const char *, const char *> cases[] = {
        {"cat,map,support:char\n1,5,F\n.,6,D\n",
         "ERROR: Found a missing value in vehicle support map data set at observation 2."},
        {"cat,map,support:char\n1,.,F\n",
         "ERROR: Found a missing value in vehicle support map data set at observation 1."},
        {"cat,map,support:char\n1,5,F\n7,6,\" \"\n",
         "ERROR: Found a missing value in vehicle support map data set at observation 2."},
        {"cat,map:char,support:char\n1,A,F\n", "ERROR: The mapping number variable must be numeric."},
        {"cat,map,support\n1,1,2\n", "ERROR: The support name variable must be character."},
        {"cat,map\n1,1\n", "ERROR: Vehicle Support Map data set should have 3 variables."},
    };
    for (const auto &[csv, message] : cases) {
        // No categories or levels are loaded; these errors are found without them.
        TestHost host;
        kavDataSet *ds = host.input(csv);
        host.dataset(SLOT_SUPPORTMAP, ds);
        host.role(ROLE_SPTMAP_CATSK, ds, "cat");
        host.role(ROLE_SPTMAP_MAPNUM, ds, "map");
        // One case has no support column, and role() throws on a name the data set does not have.
        if (std::string(csv).find("support") != std::string::npos)
            host.role(ROLE_SPTMAP_SUPPORT, ds, "support");
        planProblem *p = host.problem();
        int rc = readSupportMap(p);
        // A missing value is a fault in the data, result 3; the remaining messages concern the
        // shape, result 2.
        EXPECT_EQ(rc, std::string(message).find("missing") != std::string::npos ? 3 : 2) << message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{message}));
    }
}

// With several role options missing, the first in each reader's order is
// reported.
TEST(VehicleShape, FirstMissingRoleInTheReadersOrder) {
    struct Case {
        // Both readers share this signature, which lets one table drive them.
        int (*reader)(planProblem *);
        int slot;
        const char *csv;
        Roles roles;
        const char *message;
    };
    const char veh[] = "cat,flag,weeks:char,locgp\n1,1,1,1\n";
    const char map[] = "cat,map,support:char\n1,1,F\n";
    // The role lists grow by one entry at a time, so the next role in the reader's order becomes
    // the first missing one. The last case has four columns and no roles, and again the column
    // count is reported first.
    const Case cases[] = {
        {readVehCategories, SLOT_VEHCATEGORY, veh, {}, "ERROR: The cat sk variable is not specified."},
        {readVehCategories, SLOT_VEHCATEGORY, veh, {kVehRoles[0]},
         "ERROR: The vgflag variable is not specified."},
        {readVehCategories, SLOT_VEHCATEGORY, veh, {kVehRoles[0], kVehRoles[1]},
         "ERROR: The weeks variable in vehicle category data set is not specified."},
        {readVehCategories, SLOT_VEHCATEGORY, "cat,flag,weeks:char,locgp:char\n1,1,1,A\n",
         kVehRoles, "ERROR: The loc group variable must be numeric."},
        {readSupportMap, SLOT_SUPPORTMAP, map, {}, "ERROR: The cat sk variable is not specified."},
        {readSupportMap, SLOT_SUPPORTMAP, map, {kMapRoles[0]},
         "ERROR: The mapping number variable is not specified."},
        {readSupportMap, SLOT_SUPPORTMAP, map, {kMapRoles[0], kMapRoles[1]},
         "ERROR: The support name variable is not specified."},
        {readSupportMap, SLOT_SUPPORTMAP, "cat:char,map,support:char\nA,1,F\n", kMapRoles,
         "ERROR: The cat sk variable must be numeric."},
        {readSupportMap, SLOT_SUPPORTMAP, "cat,map,support:char,x\n1,1,F,1\n", {},
         "ERROR: Vehicle Support Map data set should have 3 variables."},
    };
    for (const Case &c : cases) {
        TestHost host;
        give(host, c.slot, c.csv, c.roles);
        planProblem *p = host.problem();
        EXPECT_EQ(c.reader(p), 2) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
    }
}

// --- vehicleSupportMask ----------------------------------------------------------------------

namespace {

struct MaskFixture {
    TestHost host;
    planProblem *p;
    // The fixture owns both arrays and the problem merely points into them, so they must not grow
    // after construction.
    std::vector<vehCategory> cats;
    std::vector<int32_t> state;
    // partner, level, soloLevel per category
    explicit MaskFixture(const std::vector<std::vector<int32_t>> &layout) : p(host.problem()) {
        for (const auto &s : layout) {
            vehCategory c{};
            c.partner = s[0];
            c.level = s[1];
            c.soloLevel = s[2];
            cats.push_back(c);
        }
        // 77 is a marker that shows whether the work slots were written.
        state.assign(cats.size(), 77);
        // Taken after the last push_back, because growth could move the elements and leave the
        // pointer dangling.
        p->vehCategories = cats.data();
        p->nVehCats = (int32_t)cats.size();
        p->vehState = state.data();
    }
};

} // namespace

TEST(VehicleSupportMask, PairsSolosAndUnpaired) {
    // 0 and 1 partners (pair level 5, solo 1 and 2); 2 unpaired (level 3);
    // 3 paired with 1 but 1 is taken by 0 (solo 4); 4 unpaired without level.
    MaskFixture f({{1, 5, 1}, {0, 5, 2}, {-1, 3, -1}, {1, 6, 4}, {-1, -1, 7}});
    // Categories are settled from index 0 upwards. For 0b01011, category 0 takes 1 as its partner
    // and gives bit 5 once; 3 then finds 1 taken and gives its solo bit 4. For 0b01010, 1 goes
    // solo with bit 2 because 0 is off, and 3 goes solo too. Category 4 has no partner, so its
    // solo level 7 is not used.
    const std::pair<int32_t, int32_t> cases[] = {
        {0b00011, 1 << 5},                      // the pair once, through category 0
        {0b00001, 1 << 1},                      // 0 alone: its solo level
        {0b00010, 1 << 2},                      // 1 alone
        {0b00100, 1 << 3},                      // unpaired: its level
        {0b10000, 0},                           // no level: nothing
        {0b01011, (1 << 5) | (1 << 4)},         // 3's partner is taken: solo
        {0b01010, (1 << 2) | (1 << 4)},         // 1's partner 0 is off, so is 3's
        {0b11111, (1 << 5) | (1 << 3) | (1 << 4)},
        {int32_t(0x80000000u) | 1, 1 << 1},     // bits beyond the categories are ignored
    };
    for (const auto &[categories, expected] : cases)
        EXPECT_EQ(vehicleSupportMask(f.p, categories), expected) << categories;
}

TEST(VehicleSupportMask, NoCategoriesLeavesTheWorkSlotsAlone) {
    MaskFixture f({{-1, 0, -1}, {-1, 1, -1}});
    // An empty set gives 0 before any work slot is written; the call with category 1 on does write
    // to them.
    EXPECT_EQ(vehicleSupportMask(f.p, 0), 0);
    EXPECT_EQ(f.state, (std::vector<int32_t>{77, 77}));
    EXPECT_EQ(vehicleSupportMask(f.p, 2), 1 << 1);
    EXPECT_NE(f.state, (std::vector<int32_t>{77, 77}));
}

TEST(VehicleSupportMask, LevelThirtyOneIsTheTopBit) {
    // Level 31 lands in the sign bit, so the mask is a negative int32_t. It must be treated as a
    // set of bits, not compared as a number with zero.
    MaskFixture f({{-1, 31, -1}});
    EXPECT_EQ(vehicleSupportMask(f.p, 1), int32_t(0x80000000u));
}
