// The share model and the time shares of the model groups, and the model
// phase that builds the sub-problems from them.
#include "frame/driver.h"
#include "model_fixture.h"

using namespace modeltest;

namespace {

// Headers that rows are appended to directly, so each ends with a newline; the first row below is
// observation 1 in the warnings.
const char kShareHeader[] = "pp,pg,model,elast,flag,level\n";
const char kTimeHeader[] = "pp,pg,base,time\n";

// Share model on, weeks 1 to 4, support levels PRICE and DISP; pairs
// (1, 10) and (2, 10) in group (7, 10), (1, 20) in group (8, 20).
void setUp(ModelHost &h) {
    plantest::Catalog c;
    // Appended, so the catalog's own configuration rows stay in force.
    c.config += "SHAREMODEL,1\n";
    // The order here fixes the index into shareElast: PRICE is 0 and DISP is 1, which the tests
    // below read by number.
    c.sptlevels = "name\nPRICE\nDISP\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost,basefcst\n1,10,5,5,1,0\n2,10,5,5,1,0\n1,20,5,5,1,0\n");
    // The parent column makes the groups: items 1 and 2 share parent 7, item 1 at location 20 has
    // parent 8. The tests rely on (7, 10) being modelGroups[0] and (8, 20) being modelGroups[1].
    h.modelGroups("item,loc,parent,misc,sales\n1,10,7,1,1\n2,10,7,1,1\n1,20,8,1,1\n");
}

// Takes the plan as far as the share readers need it: they look up (pp, pg) among the model
// groups, so these are read first. The log is cleared last, so that a test sees only what its own
// reader writes.
planProblem *readGroups(ModelHost &h) {
    planProblem *p = h.startPlan(false);
    EXPECT_EQ(readModelGroups(p), 0);
    h.host.clearLog();
    return p;
}

// obs counts data rows from 1, without the header.
std::string shareWarning(const std::string &what, int obs) {
    return warn(what + " in share model data set at observation " + std::to_string(obs) + ".");
}
std::string timeWarning(const std::string &what, int obs) {
    return warn(what + " in time share data set at observation " + std::to_string(obs) + ".");
}

} // namespace

TEST(ShareModel, ShapeOfTheDataSets) {
    struct Case {
        bool share; // else the time share
        const char *csv;
        const char *error;
    };
    // Each case breaks one thing: the number of variables, the name of a needed column, or the
    // type of a column (a letter where a number belongs, a number where a level name belongs).
    const Case cases[] = {
        {true, "pp,pg,model,elast\n7,10,1,1\n", "Share model data set should have 5 variables."},
        {true, "x,pg,model,elast,flag,level\n7,10,1,1,0,PRICE\n",
         "The Parent Prod variable in share model data is not specified."},
        {true, "pp,pg,model,elast,flag,level\n7,10,a,1,0,PRICE\n",
         "The model-type variable in share model data must be numeric."},
        {true, "pp,pg,model,elast,x,level\n7,10,1,1,0,PRICE\n",
         "The MISC_ADJ_FLG variable in share model data is not specified."},
        {true, "pp,pg,model,elast,flag,level\n7,10,1,1,0,1\n",
         "The support level variable in share model data must be character."},
        {false, "pp,pg,base,time,x\n7,10,1,1,1\n", "Time share data set should have 4 variables."},
        {false, "pp,pg,x,time\n7,10,1,1\n",
         "The base type variable in time share data is not specified."},
        {false, "pp,pg,base,time\n7,10,1,a\n",
         "The time-type variable in time share data must be numeric."},
    };
    for (const Case &c : cases) {
        // A new host for each case, since the errors are compared as a whole list.
        ModelHost h;
        setUp(h);
        if (c.share)
            h.shareModel(c.csv);
        else
            h.timeShare(c.csv);
        planProblem *p = readGroups(h);
        // 2 is the syntax error code: the data set is refused for its shape, unlike a bad value in
        // a row, which only brings a warning and a return of 0.
        EXPECT_EQ(c.share ? readShareModel(p) : readTimeShare(p), 2) << c.error;
        EXPECT_EQ(h.errors(), std::vector<std::string>{err(c.error)});
    }
}

TEST(ShareModel, LastObservationOfAGroupSetsItsTypeAndFlag) {
    ModelHost h;
    setUp(h);
    // Elasticities are kept per support level, while type and flag are kept once per group. So
    // observation 2 replaces the type and flag of observation 1 but leaves its PRICE elasticity of
    // -2 in place.
    h.shareModel(std::string(kShareHeader) +
                 "7,10,1,-2,0,PRICE\n"  // 1
                 "7,10,2,0.5,1,DISP\n"  // 2: type 2 and flag 1 win
                 "8,20,2,-1,0,PRICE\n"  // 3
                 "8,20,5,-3,0,PRICE\n"  // 4: invalid type, stored for now
                 "8,20,1,,0,DISP\n"     // 5: missing elasticity
                 "8,20,1,1,0,SPOT\n");  // 6: unknown level
    planProblem *p = readGroups(h);
    ASSERT_EQ(readShareModel(p), 0);
    const modelGroup *g7 = &p->modelGroups[0], *g8 = &p->modelGroups[1];
    EXPECT_EQ(g7->modelType, 2);
    EXPECT_EQ(g7->miscAdjFlg, 1);
    EXPECT_EQ(g7->shareElast[0], -2.0);
    EXPECT_EQ(g7->shareElast[1], 0.5);
    // The invalid 5 of observation 4 is replaced by 2 once the rows are read. Observations 5 and 6
    // both carry the valid type 1; had either been stored, the group would end with type 1 and
    // without the last warning.
    EXPECT_EQ(g8->modelType, 2);
    // Observation 4 is stored in spite of its type, so its -3 replaces the -1 of observation 3.
    EXPECT_EQ(g8->shareElast[0], -3.0);
    // Warnings about rows come in row order; the one about the group follows, because its type is
    // judged only after the last row.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  shareWarning("Found an invalid model-type value", 4),
                  shareWarning("Found a missing value", 5),
                  shareWarning("Wrong support level", 6),
                  warn("Model group (8, 20) does not have correct model type."),
              }));
}

TEST(ShareModel, GroupWithoutObservationsBecomesLogLinear) {
    ModelHost h;
    setUp(h);
    // Only group (7, 10) gets a row, so (8, 20) reaches the final check with no type at all.
    h.shareModel(std::string(kShareHeader) + "7,10,1,-2,0,PRICE\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readShareModel(p), 0);
    EXPECT_EQ(p->modelGroups[0].modelType, 1);
    // A type never given is treated like an invalid one: it becomes 2, with the same warning, and
    // the elasticities stay 0.
    EXPECT_EQ(p->modelGroups[1].modelType, 2);
    EXPECT_EQ(p->modelGroups[1].shareElast[0], 0.0);
    EXPECT_EQ(h.warnings(),
              std::vector<std::string>{warn("Model group (8, 20) does not have correct model type.")});
}

TEST(ShareModel, UnknownGroupsAreWarnedAboutInTheFirstElevenObservations) {
    for (bool share : {true, false}) {
        ModelHost h;
        setUp(h);
        std::string unknown = share ? "9,10,1,-2,0,PRICE" : "9,10,5,1";
        std::string known = share ? "7,10,1,-2,0,PRICE" : "7,10,5,1";
        // Unknown groups stand at observations 3, 11 and 12, on both sides of the limit. The limit
        // goes by observation number and not by warnings given: observation 11 is only the second
        // unknown one and is still reported, while 12 is passed over.
        std::string rows = plantest::rows(12, [&](int k) {
            return (k == 3 || k == 11 || k == 12) ? unknown : known;
        });
        if (share)
            h.shareModel(kShareHeader + rows);
        else
            h.timeShare(kTimeHeader + rows);
        planProblem *p = readGroups(h);
        ASSERT_EQ(share ? readShareModel(p) : readTimeShare(p), 0);
        auto line = [&](int obs) {
            return share ? shareWarning("Found an invalid (pp, pg) value", obs)
                         : timeWarning("Found an invalid (pp, pg) value", obs);
        };
        std::vector<std::string> expected{line(3), line(11)};
        // Group (8, 20) has no row in either data set, but only the share model reader checks the
        // groups' types afterwards.
        if (share) expected.push_back(warn("Model group (8, 20) does not have correct model type."));
        EXPECT_EQ(h.warnings(), expected) << (share ? "share model" : "time share");
    }
}

TEST(TimeShare, BaseForecastPerWeekOfTheHorizon) {
    ModelHost h;
    setUp(h);
    // Week w is stored at index w - 1. Observation 1 puts 5 at index 0 and observation 7 replaces
    // it with 8; observation 2 puts 6 at index 3. The week 3.9 is cut to 3, so 2.5 lands at index
    // 2.
    h.timeShare(std::string(kTimeHeader) +
                "7,10,5,1\n"   // 1
                "7,10,6,4\n"   // 2: the last week
                "7,10,9,5\n"   // 3: one past the last week
                "7,10,7,\n"    // 4: no week
                "7,10,,2\n"    // 5: no forecast
                ",10,3,2\n"    // 6: no parent product
                "7,10,8,1\n"   // 7: the last observation of a week wins
                "8,20,2.5,3.9\n");
    planProblem *p = readGroups(h);
    ASSERT_EQ(readTimeShare(p), 0);
    const double *g7 = p->modelGroups[0].timeShare, *g8 = p->modelGroups[1].timeShare;
    // Weeks without an accepted observation hold 0, so a rejected row leaves no trace in the
    // array.
    EXPECT_EQ(std::vector<double>(g7, g7 + 4), (std::vector<double>{8, 0, 0, 6}));
    EXPECT_EQ(std::vector<double>(g8, g8 + 4), (std::vector<double>{0, 0, 2.5, 0}));
    // A missing week is reported as an invalid date, just like week 5 of a four-week horizon; a
    // missing forecast and a missing key have messages of their own.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  timeWarning("Found an invalid date", 3),
                  timeWarning("Found an invalid date", 4),
                  timeWarning("Found a missing value of baseforecast", 5),
                  timeWarning("Found a missing value", 6),
              }));
}

// ---------------------------------------------------------------------------
// The model phase with the share model
// ---------------------------------------------------------------------------

TEST(ModelPhase, GroupWithoutTimeSharesLosesItsPairs) {
    ModelHost h;
    setUp(h);
    // These rows give week 1 only. Week 2 of pair (1, 20), checked below, gets its demand from the
    // time share.
    h.ilt("item,loc,time,basefcst,discount\n1,10,1,1,0\n2,10,1,1,0\n1,20,1,1,0\n");
    h.ownElast("item,loc,model,val,level\n1,10,1,-2,PRICE\n2,10,1,-2,PRICE\n1,20,2,-1,PRICE\n");
    h.shareModel(std::string(kShareHeader) + "7,10,1,-2,0,PRICE\n8,20,2,-1,0,PRICE\n");
    // Group (7, 10) does have a row, but its forecast is 0; what counts is the group's total over
    // the horizon and not whether a row exists.
    h.timeShare(std::string(kTimeHeader) + "7,10,0,1\n8,20,3,2\n");
    h.targets("itemgroup,locgroup,kpi,lb,ub,type,priority\n-1,-1,4,1,,1,1\n");
    planProblem *p = h.startPlan();
    ASSERT_EQ(readModelPhase(p), 0);
    EXPECT_EQ(h.warnings(),
              std::vector<std::string>{
                  warn("Model group (7, 10) has 0 base forecast. All its ilNodes are ignored.")});
    // Both pairs are gone from the plan, so a lookup gives null for them.
    EXPECT_EQ(plantest::ilOf(p, 1, 10), nullptr);
    EXPECT_EQ(plantest::ilOf(p, 2, 10), nullptr);
    ASSERT_NE(plantest::ilOf(p, 1, 20), nullptr);
    // The group that lost its pairs still has its arrays, as the other one has, so an emptied
    // group differs from a live one in its pairs and not in null pointers.
    for (int32_t g = 0; g < 2; ++g) {
        const modelGroup *group = &p->modelGroups[g];
        EXPECT_NE(group->groupDemand, nullptr) << g;
        EXPECT_NE(group->shareRatio, nullptr) << g;
        EXPECT_NE(group->memberDemand, nullptr) << g;
        EXPECT_NE(group->supportDemand, nullptr) << g;
    }
    // The remaining group's week 2 carries its whole time share (base 1).
    EXPECT_DOUBLE_EQ(plantest::iltOf(p, 1, 20, 2)->demand, 3.0);
    // The total is the 3 units of week 2 alone: week 1 of the remaining pair adds nothing, having
    // no time share, and the dropped pairs are not counted.
    EXPECT_EQ(p->kpiTotals[KPI_UNITS], 3.0);
    EXPECT_EQ(p->nTargets, 1);
    EXPECT_EQ(p->targets[0].baseUnits, 3.0);
}
