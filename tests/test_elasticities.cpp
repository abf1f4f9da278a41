// Own elasticities (values per support level, model types and their
// consistency inside a model group) and compact cross elasticities (entries,
// counted problems, the value-membership table).
#include "model_fixture.h"

using namespace modeltest;

namespace {

// Rows are appended to this header, and the first of them is observation 1 in the messages. The
// level has to be a character column, the model and the value numeric ones.
const char kOwnHeader[] = "item,loc,model,val,level\n";

// Items 1, 2, 3 and locations 10, 20 with the support levels PRICE, DISP
// and PRICEX; every pair of the list exists and forms a model group of its
// own (parent = item id) unless groups are given.
void setUp(ModelHost &h, const std::string &pairs, const std::string &groups = "",
           plantest::Catalog c = {}) {
    // This replaces whatever levels the caller's catalog had. Their order fixes the positions in
    // an entry's values: PRICE is 0, DISP is 1 and PRICEX is 2. PRICE and PRICEX both count as
    // price levels and decide the model type.
    c.sptlevels = "name\nPRICE\nDISP\nPRICEX\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost\n" + pairs);
    std::string g = groups;
    if (g.empty()) {
        size_t at = 0;
        // Each row of pairs must end with a newline. Without one, find returns npos, end + 1 wraps
        // to 0 and the loop starts again from the first row.
        while (at < pairs.size()) {
            size_t end = pairs.find('\n', at);
            std::string row = pairs.substr(at, end - at);
            std::string item = row.substr(0, row.find(','));
            std::string rest = row.substr(row.find(',') + 1);
            std::string loc = rest.substr(0, rest.find(','));
            // The row "1,10,5,5,1" becomes "1,10,1,1": item 1 at location 10 under parent 1, with
            // sales 1.
            g += item + "," + loc + "," + item + ",1\n";
            at = end + 1;
        }
    }
    h.modelGroups("item,loc,parent,sales\n" + g);
}

// Starts the plan and reads the model groups, which the elasticity readers need for their checks.
// The inputs must be given to the host before this call. Clearing the log leaves the messages of
// the reader under test alone in it.
planProblem *readGroups(ModelHost &h) {
    planProblem *p = h.startPlan(false);
    EXPECT_EQ(readModelGroups(p), 0);
    h.host.clearLog();
    return p;
}

// Gives the stored values of a pair in the order of the support levels. An empty vector means that
// the pair has no entry, which differs from an entry full of zeros. The table is searched by
// index, so the ids are translated first.
std::vector<double> values(planProblem *p, int32_t item, int32_t loc) {
    ownElastEntry *e = ownElastFind(p, plantest::itemIdx(p, item), plantest::locIdx(p, loc));
    if (!e) return {};
    return std::vector<double>(e->values, e->values + p->nSupportLevels);
}

std::string ownWarning(const std::string &what, int obs) {
    return warn(what + " in elasticity data set at observation " + std::to_string(obs) + ".");
}

} // namespace

// ---------------------------------------------------------------------------
// Own elasticities
// ---------------------------------------------------------------------------

TEST(OwnElasticities, ShapeOfTheDataSet) {
    // A data set that is not given returns 1 and one of the wrong shape returns 2. In both cases
    // exactly one error is logged.
    struct Case {
        const char *csv; // nullptr: not given
        int rc;
        const char *error;
    };
    // The type of a column follows from its values: the letter a makes the item or model column a
    // character one, and the number 2 makes the level column numeric. Each case breaks one thing,
    // so the expected message belongs to that check.
    const Case cases[] = {
        {nullptr, 1, "Dataset OWNELASTICITY doesn't exist."},
        {"item,loc,model,val\n1,10,1,1\n", 2, "Elasticity data set should have 5 variables."},
        {"x,loc,model,val,level\n1,10,1,1,PRICE\n", 2,
         "The Item1 variable in elasticity data is not specified."},
        {"item,loc,model,val,level\na,10,1,1,PRICE\n", 2,
         "The Item1 variable in elasticity data set must be numeric."},
        {"item,x,model,val,level\n1,10,1,1,PRICE\n", 2,
         "The Loc variable in elasticity data set is not specified."},
        {"item,loc,model,val,level\n1,10,a,1,PRICE\n", 2,
         "The Model variable in elasticity data set must be numeric."},
        {"item,loc,model,x,level\n1,10,1,1,PRICE\n", 2,
         "The Val variable in elasticity data set is not specified."},
        {"item,loc,model,val,level\n1,10,1,1,2\n", 2,
         "The support level variable in elasticity data set must be character."},
    };
    for (const Case &c : cases) {
        ModelHost h;
        setUp(h, "1,10,5,5,1\n");
        // Leaving out the call is what makes the data set missing; an empty text would be a
        // different case.
        if (c.csv) h.ownElast(c.csv);
        planProblem *p = readGroups(h);
        EXPECT_EQ(readOwnElasticities(p), c.rc) << c.error;
        EXPECT_EQ(h.errors(), std::vector<std::string>{err(c.error)});
    }
}

// Follows eight observations through the reader: which of them store a value, which set the model
// type and which are skipped with a warning. Type 1 is LOG-LOG and type 2 is LOG-LINEAR.
TEST(OwnElasticities, RowsGiveValuesAndModelTypes) {
    ModelHost h;
    setUp(h, "1,10,5,5,1\n2,10,5,5,1\n3,10,5,5,1\n");
    h.ownElast(std::string(kOwnHeader) +
               "1,10,1,-2,PRICE\n"     // 1
               "1,10,3,0.5,DISP\n"     // 2: the model of other levels is not used
               "2,10,3,-1.5,PRICE\n"   // 3: price row of model 3: skipped entirely
               "2,10,2,-1,PRICEX\n"    // 4: a price row too
               "3,10,1,0.2,SPOT\n"     // 5: unknown support level
               "3,10,,0.2,DISP\n"      // 6: missing model
               "3,10,1,0.2,\" DISP\"\n" // 7: leading blank: missing
               "1,10,1,-2.5,PRICE\n");  // 8: replaces row 1
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    // Observation 8 overwrites the -2 of observation 1 with -2.5, and the DISP value is kept
    // although its row names model 3. For item 2 the PRICE value stays 0 because its row was
    // refused, while PRICEX puts -1 in the last position.
    EXPECT_EQ(values(p, 1, 10), (std::vector<double>{-2.5, 0.5, 0.0}));
    EXPECT_EQ(values(p, 2, 10), (std::vector<double>{0.0, 0.0, -1.0}));
    // Each row of item 3 is refused, so no entry is made for it.
    EXPECT_TRUE(values(p, 3, 10).empty());
    EXPECT_EQ(plantest::ilOf(p, 1, 10)->modelType, 1);
    EXPECT_EQ(plantest::ilOf(p, 2, 10)->modelType, 2);
    // No price row gives item 3 a type, so its group falls back to type 2 and is named in the last
    // warning.
    EXPECT_EQ(plantest::ilOf(p, 3, 10)->modelType, 2);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  ownWarning("The model type is not correct", 3),
                  ownWarning("Wrong support level", 5),
                  ownWarning("Found a missing value", 6),
                  ownWarning("Found a missing value", 7),
                  warn("Model type is missing for items in model group (3, 10). Set it as "
                       "LOG-LINEAR."),
              }));
}

TEST(OwnElasticities, EmptyDataSetLeavesEveryGroupLogLinear) {
    ModelHost h;
    setUp(h, "1,10,5,5,1\n2,20,5,5,1\n");
    // With no rows there is no value to show the type of the level column, so it is declared;
    // otherwise the shape check could refuse the data set.
    h.ownElast("item,loc,model,val,level:char(40)\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    EXPECT_EQ(p->ownElastTable.count, 0);
    EXPECT_EQ(plantest::ilOf(p, 1, 10)->modelType, 2);
    EXPECT_EQ(plantest::ilOf(p, 2, 20)->modelType, 2);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  warn("Model type is missing for items in model group (1, 10). Set it as "
                       "LOG-LINEAR."),
                  warn("Model type is missing for items in model group (2, 20). Set it as "
                       "LOG-LINEAR."),
              }));
}

// The first ten counted problems are logged one by one, and a summary follows only when there were
// more than ten.
TEST(OwnElasticities, CountedWarningsAreLimitedToTen) {
    struct Case {
        int unknown;
        bool summary;
    };
    // Ten is the last count without a summary and eleven the first with one. With 12 unknown pairs
    // the summary says 12 and not 14, because the two missing values are left out of it.
    for (const Case &c : {Case{12, true}, Case{11, true}, Case{10, false}}) {
        ModelHost h;
        setUp(h, "1,10,5,5,1\n");
        // Unknown items and locations count; the two missing values at the
        // end are logged every time and not counted.
        std::string rows = plantest::rows(c.unknown, [](int k) {
            return k % 2 ? "9,10,1,1,PRICE" : "1,99,1,1,PRICE";
        });
        // The final row gives the single group its model type. Without it a warning about the
        // missing type would follow and the expected list would not match.
        h.ownElast(std::string(kOwnHeader) + rows + ",10,1,1,PRICE\n1,10,1,,PRICE\n" +
                   "1,10,1,-1,PRICE\n");
        planProblem *p = readGroups(h);
        ASSERT_EQ(readOwnElasticities(p), 0);
        std::vector<std::string> expected = lines(1, 10, [](int k) {
            return ownWarning(k % 2 ? "Found an invalid item" : "Found an invalid location", k);
        });
        // With 12 unknown pairs these are observations 13 and 14. They are logged although ten
        // warnings came before them.
        expected.push_back(ownWarning("Found a missing value", c.unknown + 1));
        expected.push_back(ownWarning("Found a missing value", c.unknown + 2));
        if (c.summary)
            expected.push_back(
                warn("Found " + std::to_string(c.unknown) + " warnings in elasticity data set."));
        EXPECT_EQ(h.warnings(), expected) << c.unknown;
    }
}

TEST(OwnElasticities, WrongPriceModelTypesShareTheCounterOfUnknownPairs) {
    ModelHost h;
    setUp(h, "1,10,5,5,1\n");
    // Six unknown items, then five price rows of model 3: eleven counted
    // warnings in one counter; a wrong model type on another level is no
    // warning at all.
    std::string rows = plantest::rows(6, [](int) { return "9,10,1,1,PRICE"; }) +
                       plantest::rows(5, [](int) { return "1,10,3,-1,PRICEX"; }) +
                       "1,10,3,0.5,DISP\n";
    h.ownElast(std::string(kOwnHeader) + rows);
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    // Observations 1 to 6 are the unknown items and 7 to 10 the first four price rows of model 3.
    // The fifth, observation 11, is counted but not logged, so it shows up just in the summary.
    std::vector<std::string> expected = lines(1, 10, [](int k) {
        return ownWarning(k <= 6 ? "Found an invalid item" : "The model type is not correct", k);
    });
    expected.push_back(warn("Found 11 warnings in elasticity data set."));
    // The warning about the group comes after the summary of the rows and is logged although ten
    // row warnings came before it, so the groups do not use up the limit of the rows.
    expected.push_back(
        warn("Model type is missing for items in model group (1, 10). Set it as LOG-LINEAR."));
    EXPECT_EQ(h.warnings(), expected);
    // The DISP row of model 3 stores 0.5, while the refused PRICEX rows leave the last value at 0.
    EXPECT_EQ(values(p, 1, 10), (std::vector<double>{0.0, 0.5, 0.0}));
}

TEST(OwnElasticities, MembersAreVisitedInListOrder) {
    // Items appear as 1, 2, 3; the group's item list runs 3, 2, 1. Item 3
    // has no type, item 2 gives the reference, item 1 has none either.
    ModelHost h;
    setUp(h, "1,10,5,5,1\n2,10,5,5,1\n3,10,5,5,1\n", "1,10,7,1\n2,10,7,1\n3,10,7,1\n");
    h.ownElast(std::string(kOwnHeader) + "2,10,2,-1,PRICE\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    // Item 3 is visited before item 2, yet its warning already names the type of item 2. The
    // group's type must therefore be known before the members without one are reported. Unlike the
    // warning for a whole group, these lines end without a full stop.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  warn("One item 3 in model group (7, 10) does not have correct model type. Set "
                       "it as LOG-LINEAR"),
                  warn("One item 1 in model group (7, 10) does not have correct model type. Set "
                       "it as LOG-LINEAR"),
              }));
    for (int32_t item : {1, 2, 3}) EXPECT_EQ(plantest::ilOf(p, item, 10)->modelType, 2) << item;
}

TEST(OwnElasticities, DifferentTypesAfterTenProblemsStopTheRunSilently) {
    // Ten groups without any price row count ten problems; the eleventh
    // group's clash is the eleventh problem: not logged, and the run stops
    // before any summary.
    plantest::Catalog c;
    // The usual catalog does not reach to twelve items, so items 1 to 12 are listed here, with
    // location 10 as the only location.
    c.items = "id,isorig\n" + plantest::rows(12, [](int k) { return std::to_string(k) + ",1"; });
    c.locations = "id\n10\n";
    ModelHost h;
    std::string pairs = plantest::rows(12, [](int k) { return std::to_string(k) + ",10,5,5,1"; });
    // Items 1 to 10 stand alone in groups of their own; items 11 and 12 share group (50, 10),
    // where the types 1 and 2 will clash.
    std::string groups = plantest::rows(10, [](int k) { return std::to_string(k) + ",10," +
                                                               std::to_string(k) + ",1"; }) +
                         "11,10,50,1\n12,10,50,1\n";
    setUp(h, pairs, groups, c);
    h.ownElast(std::string(kOwnHeader) + "11,10,1,-2,PRICE\n12,10,2,-1,PRICE\n");
    planProblem *p = readGroups(h);
    // The return value 3 is the one sign of the clash here. The warnings end with the tenth group,
    // and no summary of the problems follows.
    EXPECT_EQ(readOwnElasticities(p), 3);
    EXPECT_TRUE(h.errors().empty());
    EXPECT_EQ(h.warnings(), lines(1, 10, [](int k) {
                  return warn("Model type is missing for items in model group (" +
                              std::to_string(k) + ", 10). Set it as LOG-LINEAR.");
              }));
}

TEST(OwnElasticities, MembersWithoutModelTypeTakeTheirGroupsType) {
    ModelHost h;
    setUp(h, "1,10,5,5,1\n2,10,5,5,1\n1,20,5,5,1\n2,20,5,5,1\n",
          "1,10,7,1\n2,10,7,1\n1,20,8,1\n2,20,8,1\n");
    // The third row names model 1 for item 2 at location 10, but on DISP, which is no price level.
    // The item therefore still counts as having no type and takes that of item 1.
    h.ownElast(std::string(kOwnHeader) + "1,10,1,-2,PRICE\n2,20,2,-1,PRICE\n2,10,1,0.1,DISP\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    EXPECT_EQ(plantest::ilOf(p, 2, 10)->modelType, 1);
    EXPECT_EQ(plantest::ilOf(p, 1, 20)->modelType, 2);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  warn("One item 2 in model group (7, 10) does not have correct model type. Set "
                       "it as LOG-LOG"),
                  warn("One item 1 in model group (8, 20) does not have correct model type. Set "
                       "it as LOG-LINEAR"),
              }));
}

// With no problems before it, the clash is logged as an error and the reader returns 3. Items 1
// and 2 are in the same group, but their price rows name types 1 and 2.
TEST(OwnElasticities, DifferentModelTypesInOneGroupStopTheRun) {
    ModelHost h;
    setUp(h, "1,10,5,5,1\n2,10,5,5,1\n", "1,10,7,1\n2,10,7,1\n");
    h.ownElast(std::string(kOwnHeader) + "1,10,1,-2,PRICE\n2,10,2,-1,PRICE\n");
    planProblem *p = readGroups(h);
    EXPECT_EQ(readOwnElasticities(p), 3);
    EXPECT_EQ(h.errors(), std::vector<std::string>{
                              err("The model group (7, 10)'s items have different model types.")});
}

TEST(OwnElasticities, GroupProblemsAreLimitedToTen) {
    plantest::Catalog c;
    c.items = "id,isorig\n" + plantest::rows(11, [](int k) { return std::to_string(k) + ",1"; });
    c.locations = "id\n10\n";
    ModelHost h;
    setUp(h, plantest::rows(11, [](int k) { return std::to_string(k) + ",10,5,5,1"; }), "", c);
    // This row stores a value for item 1 but no model type, because DISP is no price level. So all
    // eleven groups have a problem, including the one with data.
    h.ownElast(std::string(kOwnHeader) + "1,10,1,0.5,DISP\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readOwnElasticities(p), 0);
    std::vector<std::string> expected = lines(1, 10, [](int k) {
        return warn("Model type is missing for items in model group (" + std::to_string(k) +
                    ", 10). Set it as LOG-LINEAR.");
    });
    // The groups are counted apart from the rows, and their summary has its own words: "data
    // problems in elasticity data" and not "warnings in elasticity data set".
    expected.push_back(warn("Found 11 data problems in elasticity data."));
    EXPECT_EQ(h.warnings(), expected);
    // The limit cuts the messages and not the work: group 11 is not named in the log, but its item
    // gets type 2 all the same.
    EXPECT_EQ(plantest::ilOf(p, 11, 10)->modelType, 2);
}

// ---------------------------------------------------------------------------
// Cross elasticities
// ---------------------------------------------------------------------------

namespace {

// The first two columns together pick the model group, 7 and 10 for group (7, 10). Then come the
// attribute, the item, the model type, the support level and the elasticity.
const char kCrossHeader[] = "pp,pg,attr,item,model,level,elast\n";

// Pairs (1, 10), (2, 10), (3, 10) in group (7, 10) and (1, 20) in group
// (7, 20). Attributes: BRAND A for items 1 and 2, B for item 3; SIZE L for
// item 1, given twice.
planProblem *crossProblem(ModelHost &h, const std::string &cross) {
    plantest::Catalog c;
    // The line is added to the catalog's own configuration. It switches the compact cross effects
    // on, which the tests later find kept or switched off by the reader.
    c.config += "COMPACTCROSSEFFECT,1\n";
    setUp(h, "1,10,5,5,1\n2,10,5,5,1\n3,10,5,5,1\n1,20,5,5,1\n",
          "1,10,7,1\n2,10,7,1\n3,10,7,1\n1,20,7,1\n", c);
    h.attributes("attr,value,item\nBRAND,A,1\nBRAND,A,2\nBRAND,B,3\nSIZE,L,1\nSIZE,L,1\n");
    h.crossElast(cross);
    // Groups and attributes have to be read before the cross elasticities, whose rows are checked
    // against both. The log is cleared again after the attributes, so that no message about them
    // mixes with those under test.
    planProblem *p = readGroups(h);
    EXPECT_EQ(readAttributes(p), 0);
    h.host.clearLog();
    return p;
}

std::string crossWarning(const std::string &what, int obs) {
    return warn(what + " in cross elasticity data set at observation " + std::to_string(obs) +
                ".");
}

// Gives the ids of the items in a group that have this value of the attribute, in the order of the
// stored list, which the tests compare as well. A missing list gives an empty vector.
std::vector<int32_t> members(planProblem *p, int32_t group, const char *attr, const char *value) {
    int32_t a = findAttribute(p, attr);
    valueMembers *m = valueMembersFind(p, group, a, findAttributeValue(p, a, value));
    return m ? itemIds(p, m->items) : std::vector<int32_t>{};
}

} // namespace

TEST(CrossElasticities, ShapeOfTheDataSet) {
    struct Case {
        const char *csv;
        const char *error;
    };
    // As with the own elasticities, a number in the attribute or level column makes the column
    // numeric, and it is refused for its type. Each of these faults returns 2.
    const Case cases[] = {
        {"pp,pg,attr,item,model,level\n7,10,BRAND,1,1,PRICE\n",
         "Cross elasticity data set should have 7 variables."},
        {"x,pg,attr,item,model,level,elast\n7,10,BRAND,1,1,PRICE,1\n",
         "The Parent Prod variable in cross elasticity data is not specified."},
        {"pp,pg,attr,item,model,level,elast\n7,10,3,1,1,PRICE,1\n",
         "The Support Level - Attribute variable in cross elasticity data must be character."},
        {"pp,pg,attr,item,model,level,x\n7,10,BRAND,1,1,PRICE,1\n",
         "The elasticity variable in cross elasticity data is not specified."},
        {"pp,pg,attr,item,model,level,elast\n7,10,BRAND,1,1,3,1\n",
         "The support level variable in cross elasticity data must be character."},
    };
    for (const Case &c : cases) {
        ModelHost h;
        planProblem *p = crossProblem(h, c.csv);
        EXPECT_EQ(readCrossElasticities(p), 2) << c.error;
        EXPECT_EQ(h.errors(), std::vector<std::string>{err(c.error)});
    }
}

// Rows with the same group, attribute and item share one entry, while a row with an unknown
// attribute, item, group or level is skipped with a warning that names its observation.
TEST(CrossElasticities, EntriesAndSkippedObservations) {
    ModelHost h;
    planProblem *p = crossProblem(h, std::string(kCrossHeader) +
                                         "7,10,BRAND,1,1,PRICE,-0.5\n"   // 1
                                         "7,10,BRAND,1,2,DISP,0.3\n"     // 2: same entry
                                         "7,10,COLOR,1,1,PRICE,1\n"      // 3
                                         "7,10,BRAND,9,1,PRICE,1\n"      // 4
                                         "7,30,BRAND,1,1,PRICE,1\n"      // 5
                                         "7,10,BRAND,2,1,SPOT,1\n"       // 6
                                         "7,10,\" BRAND\",2,1,PRICE,0.7\n"); // 7: left-aligned
    ASSERT_EQ(readCrossElasticities(p), 0);
    EXPECT_EQ(p->compactCrossEffect, 1);
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  crossWarning("Found an invalid attribute COLOR", 3),
                  crossWarning("Found an invalid item 9", 4),
                  crossWarning("Found an invalid model-group", 5),
                  crossWarning("Wrong support level", 6),
              }));
    int32_t brand = findAttribute(p, "BRAND");
    // The 0 is the index of group (7, 10), not an id; attribute and item are given by index too.
    crossElastEntry *e = crossElastFind(p, 0, brand, plantest::itemIdx(p, 1));
    ASSERT_NE(e, nullptr);
    // Observation 2 adds its DISP value to the entry but does not change the model type, which
    // stays the 1 of observation 1.
    EXPECT_EQ(e->modelType, 1);
    EXPECT_EQ(std::vector<double>(e->values, e->values + 3), (std::vector<double>{-0.5, 0.3, 0}));
    e = crossElastFind(p, 0, brand, plantest::itemIdx(p, 2));
    ASSERT_NE(e, nullptr);
    // The leading blank of " BRAND" is removed before the attribute is looked up, so observation 7
    // is stored. A leading blank in the level of an own elasticity is treated as a missing value
    // instead.
    EXPECT_EQ(e->values[0], 0.7);
}

TEST(CrossElasticities, ProblemsAreCountedAndLimited) {
    ModelHost h;
    planProblem *p = crossProblem(h, std::string(kCrossHeader) + "7,10,BRAND,1,1,SPOT,1\n" +
                                         plantest::rows(11, [](int) {
                                             // The row ends after the last comma, so the
                                             // elasticity is missing.
                                             return std::string("7,10,BRAND,1,1,PRICE,");
                                         }));
    ASSERT_EQ(readCrossElasticities(p), 0);
    std::vector<std::string> expected{crossWarning("Wrong support level", 1)};
    expected = concat(expected,
                      lines(2, 10, [](int k) { return crossWarning("Found a missing value", k); }));
    // The eleven missing values are counted; the wrong support level of observation 1 is logged
    // but not part of the number.
    expected.push_back(warn("Found 11 problems in cross elasticity data set."));
    EXPECT_EQ(h.warnings(), expected);
}

TEST(CrossElasticities, EveryCountedKindSharesOneCounter) {
    // Observations 1 to 12 cycle through the four counted kinds; 13 has a
    // wrong support level, logged although ten problems were logged before.
    const char *kinds[4] = {"7,10,,1,1,PRICE,1", "7,10,COLOR,1,1,PRICE,1",
                            "7,10,BRAND,9,1,PRICE,1", "7,30,BRAND,1,1,PRICE,1"};
    // Twelve rows give each kind three times: observation 1 has no attribute, 2 an unknown one, 3
    // an unknown item, 4 an unknown group, and 5 starts again with the first kind.
    std::string rows = plantest::rows(12, [&](int k) { return kinds[(k - 1) % 4]; });
    ModelHost h;
    planProblem *p =
        crossProblem(h, std::string(kCrossHeader) + rows + "7,10,BRAND,1,1,SPOT,1\n");
    ASSERT_EQ(readCrossElasticities(p), 0);
    std::vector<std::string> expected = lines(1, 10, [](int k) {
        // The cases follow the order of the array kinds and have to be changed together with it.
        switch ((k - 1) % 4) {
        case 0: return crossWarning("Found a missing value", k);
        case 1: return crossWarning("Found an invalid attribute COLOR", k);
        case 2: return crossWarning("Found an invalid item 9", k);
        default: return crossWarning("Found an invalid model-group", k);
        }
    });
    expected.push_back(crossWarning("Wrong support level", 13));
    // Observations 11 and 12 are missing from the log but are in this number, and observation 13
    // is in the log but not in the number.
    expected.push_back(warn("Found 12 problems in cross elasticity data set."));
    EXPECT_EQ(h.warnings(), expected);
}

TEST(CrossElasticities, EmptyDataSetSwitchesTheCrossEffectsOff) {
    ModelHost h;
    // Without rows the character columns need their declared types.
    planProblem *p = crossProblem(h, "pp,pg,attr:char(40),item,model,level:char(40),elast\n");
    ASSERT_EQ(readCrossElasticities(p), 0);
    // The configuration had set this to 1; the reader turns it to 0 when there are no rows to use.
    EXPECT_EQ(p->compactCrossEffect, 0);
    // Both tables have their buckets even with nothing to store, so a later search meets an empty
    // table and not a null pointer.
    EXPECT_NE(p->crossElastTable.buckets, nullptr);
    EXPECT_NE(p->valueMemberTable.buckets, nullptr);
}

// The single cross row names group (7, 10), BRAND and item 1, yet lists exist for SIZE and for
// group (7, 20) too. The lists are built from the attributes and the group members, not from the
// rows of the data set.
TEST(CrossElasticities, ValueMembersPerGroupAttributeAndValue) {
    ModelHost h;
    planProblem *p = crossProblem(h, std::string(kCrossHeader) + "7,10,BRAND,1,1,PRICE,-0.5\n");
    ASSERT_EQ(readCrossElasticities(p), 0);
    int32_t g10 = findModelGroup(p, 7, 10), g20 = findModelGroup(p, 7, 20);
    // Item 2 stands before item 1, although the attributes give them the other way round. The
    // order is part of the check.
    EXPECT_EQ(members(p, g10, "BRAND", "A"), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(members(p, g10, "BRAND", "B"), std::vector<int32_t>{3});
    EXPECT_EQ(members(p, g10, "SIZE", "L"), std::vector<int32_t>{1}); // given twice, listed once
    EXPECT_EQ(members(p, g20, "BRAND", "A"), std::vector<int32_t>{1}); // item 1 at location 20
    // Item 3 is the one item of brand B, and it has no pair at location 20, so the search finds
    // nothing there.
    EXPECT_TRUE(members(p, g20, "BRAND", "B").empty());
}
