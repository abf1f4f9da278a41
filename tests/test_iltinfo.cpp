// Item-location-week information: discounts, weeks, forecasts, the share-model
// fill and the removal of pairs left without weeks.
#include "plan_fixture.h"

using namespace plantest;

namespace {

// Three pairs, with (2, 20) left out on purpose. A test without the share model that gives weeks
// to only some of them also gets a removal warning for each of the others.
const char kIl[] = "item,loc,curprice,refprice,cost\n1,10,5,6,1\n1,20,5,6,1\n2,10,5,6,1\n";

// Observation numbers count the rows of the ILT data set from 1, independently of the IL rows read
// before.
std::string iltWarning(const char *what, int obs) {
    return std::string("WARNING: Found ") + what + " in ILT data set at observation " +
           std::to_string(obs) + ".";
}

} // namespace

// The factor is 1 - discount / 100, so 30 gives 0.7, and a blank discount counts as none. A
// discount is rejected when it is negative or leaves almost no price: 99.9999 leaves 1e-6 and
// passes, 99.999995 leaves 5e-8 and fails.
TEST(IltInfo, DiscountBecomesThePriceFactor) {
    struct Case {
        const char *discount;
        bool valid;
        double factor;
    };
    const Case cases[] = {
        {"0", true, 1.0},          {"30", true, 0.7},    {"", true, 1.0},
        {"99.9999", true, 1e-6},   {"99.999995", false, 0}, {"100", false, 0},
        {"150", false, 0},         {"-1", false, 0},
    };
    for (const Case &c : cases) {
        PlanHost h;
        h.catalog({});
        h.il(kIl);
        h.ilt(std::string("item,loc,time,basefcst,discount\n1,10,2,8,") + c.discount + "\n");
        planProblem *p = h.start();
        // The order of the two reads matters: readILTInfo attaches weeks to the pairs that
        // readILInfo has created, and drops rows whose pair is not there.
        ASSERT_EQ(readILInfo(p), 0);
        ASSERT_EQ(readILTInfo(p), 0);
        iltNode *n = iltOf(p, 1, 10, 2);
        if (!c.valid) {
            EXPECT_EQ(n, nullptr) << c.discount;
            // Only the first message is compared, because the dropped row leaves all three pairs
            // without weeks and their removal warnings follow.
            EXPECT_EQ(h.warnings().at(0), iltWarning("an invalid observation", 1)) << c.discount;
            continue;
        }
        ASSERT_NE(n, nullptr) << c.discount;
        // The tolerance is needed because a factor such as 1 - 99.9999 / 100 is not exact in
        // floating point.
        EXPECT_NEAR(n->priceFactor, c.factor, 1e-12) << c.discount;
        EXPECT_EQ(n->baseFcst, 8.0);
    }
}

// Both ends of the horizon are valid: weeks 5 and 12 are kept, 4 and 13 are rejected. The time
// 10.6 is cut to week 10, whose index counts from the start week: 10 - 5 = 5.
TEST(IltInfo, TimeIsTruncatedAndMustLieInTheHorizon) {
    PlanHost h;
    Catalog c;
    // This replaces the default configuration instead of adding to it, so that the start and end
    // weeks are the ones given here.
    c.config = "STARTWEEK,5\nENDWEEK,12\nOPT_TYPE,ONE_SPOT\n";
    h.catalog(c);
    h.il(kIl);
    h.ilt("item,loc,time,basefcst,discount\n"
          "1,10,10.6,3,0\n"
          "1,10,4,3,0\n"
          "1,10,13,3,0\n"
          "1,10,12,3,0\n"
          "1,10,5,3,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    ASSERT_NE(iltOf(p, 1, 10, 10), nullptr);
    EXPECT_EQ(iltOf(p, 1, 10, 10)->weekIdx, 5);
    EXPECT_NE(iltOf(p, 1, 10, 12), nullptr);
    EXPECT_NE(iltOf(p, 1, 10, 5), nullptr);
    // Week 11 would exist if 10.6 had been rounded.
    EXPECT_EQ(iltOf(p, 1, 10, 11), nullptr);
    // The warnings about rows come first, in row order. The removal warnings come after them,
    // since a pair is known to have no weeks only once the last row has been read.
    EXPECT_EQ(h.warnings(), (std::vector<std::string>{iltWarning("an invalid observation", 2),
                                                      iltWarning("an invalid observation", 3),
                                                      // the pairs (1, 20) and (2, 10)
                                                      "WARNING: There is no ilt data for prod_sk = 1 and geo_sk = 20.",
                                                      "WARNING: There is no ilt data for prod_sk = 2 and geo_sk = 10."}));
}

// Without the share model the forecast must exceed 1e-7: that value itself is rejected and 2e-7 is
// accepted. A blank forecast and a blank item are both reported as missing values, not as invalid
// ones.
TEST(IltInfo, ForecastMustBePositiveWithoutTheShareModel) {
    PlanHost h;
    h.catalog({});
    h.il(kIl);
    h.ilt("item,loc,time,basefcst,discount\n"
          "1,10,1,0,0\n"
          "1,10,2,1e-7,0\n"
          "1,10,3,,0\n"
          ",10,3,1,0\n"
          "1,10,4,2e-7,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    EXPECT_EQ(iltOf(p, 1, 10, 1), nullptr);
    EXPECT_EQ(iltOf(p, 1, 10, 2), nullptr);
    EXPECT_EQ(iltOf(p, 1, 10, 3), nullptr);
    ASSERT_NE(iltOf(p, 1, 10, 4), nullptr);
    std::vector<std::string> w = h.warnings();
    // More than four messages are expected, since the pairs (1, 20) and (2, 10) have no weeks and
    // are reported after the rows.
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0], iltWarning("an invalid observation", 1));
    EXPECT_EQ(w[1], iltWarning("an invalid observation", 2));
    EXPECT_EQ(w[2], iltWarning("a missing value", 3));
    EXPECT_EQ(w[3], iltWarning("a missing value", 4));
}

// The three pairs of kIl each get a week here, so no removal warning can arise, and the empty
// warning list really shows that the two dropped rows were silent.
TEST(IltInfo, RowsWithoutPairOrRepeatedAreDroppedSilently) {
    PlanHost h;
    h.catalog({});
    h.il(kIl);
    h.ilt("item,loc,time,basefcst,discount\n"
          "2,20,1,5,0\n"   // both exist, but the pair has no item-location data
          "1,10,1,5,10\n"
          "1,10,1,9,20\n"  // the same week again
          "1,20,1,5,0\n"
          "2,10,1,5,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    EXPECT_EQ(iltOf(p, 2, 20, 1), nullptr);
    ASSERT_NE(iltOf(p, 1, 10, 1), nullptr);
    EXPECT_EQ(iltOf(p, 1, 10, 1)->baseFcst, 5.0);
    // The first of the two rows for week 1 wins: a discount of 10 gives 0.9, where the repeat
    // would have given 0.8 and a forecast of 9.
    EXPECT_DOUBLE_EQ(iltOf(p, 1, 10, 1)->priceFactor, 0.9);
    EXPECT_EQ(p->iltTable.count, 3);
    EXPECT_TRUE(h.warnings().empty());
}

// The ids are chosen to differ from list positions, so a message that printed indices would be
// noticed. Pair (102, 502) does have rows, but one fails on its discount of 100 and the other on
// its week, so it ends without weeks just like a pair with no rows.
TEST(IltInfo, PairWhoseRowsAreAllInvalidIsRemovedAndReportedByIds) {
    PlanHost h;
    Catalog c;
    c.items = "id,isorig\n101,1\n102,1\n";
    c.locations = "id\n501\n502\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost\n101,501,5,6,1\n102,502,5,6,1\n");
    h.ilt("item,loc,time,basefcst,discount\n"
          "101,501,1,5,0\n"
          "102,502,1,5,100\n"
          "102,502,9,5,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    EXPECT_NE(ilOf(p, 101, 501), nullptr);
    EXPECT_EQ(ilOf(p, 102, 502), nullptr);
    // The two row warnings come before this one, hence the look at the last message.
    EXPECT_EQ(h.warnings().back(), "WARNING: There is no ilt data for prod_sk = 102 and geo_sk = 502.");
}

TEST(IltInfo, OnlyTheFirstTenRemovedPairsAreReported) {
    PlanHost h;
    Catalog c;
    c.items = "id,isorig\n" + rows(6, [](int k) { return std::to_string(k) + ",1"; });
    h.catalog(c);
    // The running number k starts at 1 and gives two locations per item: k = 1 is (1, 10), k = 2
    // is (1, 20), k = 3 is (2, 10), up to k = 12 for (6, 20).
    h.il("item,loc,curprice,refprice,cost\n" + rows(12, [](int k) {
             return std::to_string((k + 1) / 2) + "," + (k % 2 ? "10" : "20") + ",5,6,1";
         }));
    h.ilt("item,loc,time,basefcst,discount\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    std::vector<std::string> w = h.warnings();
    // Twelve pairs are removed but ten lines appear. Unlike the row warnings, the removal warnings
    // get no summary line.
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[0], "WARNING: There is no ilt data for prod_sk = 1 and geo_sk = 10.");
    EXPECT_EQ(w[9], "WARNING: There is no ilt data for prod_sk = 5 and geo_sk = 20.");
    // The limit applies to the messages and not to the removal: both pairs of item 6 go
    // unreported, yet they must be gone as well.
    for (int item = 1; item <= 6; ++item) {
        EXPECT_EQ(ilOf(p, item, 10), nullptr);
        EXPECT_EQ(ilOf(p, item, 20), nullptr);
    }
}

// Three valid rows come first, one for each pair, so that no removal warning disturbs the count.
// The bad rows therefore start at observation 4. Nine of them give nine lines, while ten and
// eleven both give ten lines plus the summary.
TEST(IltInfo, WarningsAreSummarisedFromTen) {
    for (int bad : {9, 10, 11}) {
        PlanHost h;
        h.catalog({});
        h.il(kIl);
        h.ilt("item,loc,time,basefcst,discount\n1,10,1,5,0\n1,20,1,5,0\n2,10,1,5,0\n" +
              rows(bad, [](int) { return std::string("1,10,99,5,0"); }));
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        ASSERT_EQ(readILTInfo(p), 0);
        std::vector<std::string> w = h.warnings();
        int printed = bad < 10 ? bad : 10;
        ASSERT_EQ((int)w.size(), printed + (bad >= 10 ? 1 : 0)) << bad;
        EXPECT_EQ(w[0], iltWarning("an invalid observation", 4));
        if (bad >= 10) {
            EXPECT_EQ(w.back(),
                      "WARNING: Found " + std::to_string(bad) + " warning messages in ILT data set.");
        }
    }
}

// The forecasts come from the item-location data: the mean of 2 and 4 is 3, so the pairs get
// exp(-1) and exp(1) in each of the four weeks. Weeks without a row are created with factor 1, and
// a pair without rows is filled instead of removed. Two pairs with four weeks make 8 nodes.
TEST(IltInfo, ShareModelFillsEveryWeekFromThePairForecast) {
    PlanHost h;
    Catalog c;
    c.config += "SHAREMODEL,1\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost,basefcst\n1,10,5,6,1,2\n1,20,5,6,1,4\n");
    // No forecast variable; the pair (1, 20) has no row at all.
    h.ilt("item,loc,time,discount\n1,10,3,25\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    EXPECT_TRUE(h.warnings().empty());
    for (int w = 1; w <= 4; ++w) {
        iltNode *a = iltOf(p, 1, 10, w);
        iltNode *b = iltOf(p, 1, 20, w);
        ASSERT_NE(a, nullptr) << w;
        ASSERT_NE(b, nullptr) << w;
        EXPECT_DOUBLE_EQ(a->baseFcst, std::exp(-1.0)) << w;
        EXPECT_DOUBLE_EQ(b->baseFcst, std::exp(1.0)) << w;
        // Filling must not overwrite the week that was read: week 3 of the first pair keeps its
        // discount of 25, a factor of 0.75.
        EXPECT_EQ(a->priceFactor, w == 3 ? 0.75 : 1.0) << w;
        EXPECT_EQ(b->priceFactor, 1.0) << w;
    }
    EXPECT_NE(ilOf(p, 1, 20), nullptr);
    EXPECT_EQ(p->iltTable.count, 8);
}

// The required variables depend on the share model. The last case has no forecast variable, and
// the only complaint is about the type of the location.
TEST(IltInfo, ShapeErrors) {
    struct Case {
        const char *config;
        const char *csv;
        const char *message;
    };
    const Case cases[] = {
        {"", "item,loc,time\n1,10,1\n", "ERROR: ILT data set should have at least 4 variables."},
        {"", "item,loc,week,basefcst,discount\n1,10,1,1,0\n",
         "ERROR: The time variable in ILT is not specified."},
        {"", "item,loc,time,fcst,discount\n1,10,1,1,0\n",
         "ERROR: The base forecast variable in ILT is not specified."},
        {"", "item,loc,time,basefcst,disc\n1,10,1,1,0\n",
         "ERROR: The discount variable in ILT is not specified."},
        {"", "item,loc,time,basefcst,discount:char(1)\n1,10,1,1,x\n",
         "ERROR: The discount variable in ILT must be numeric."},
        {"SHAREMODEL,1\n", "item,loc:char(2),time,discount\n1,ab,1,0\n",
         "ERROR: The Loc variable in ILT must be numeric."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        Catalog cat;
        cat.config += c.config;
        h.catalog(cat);
        // With the share model on, readILInfo itself demands a forecast variable. Using kIl there
        // would make the first read fail before the ILT layout is looked at.
        h.il(std::string(c.config).empty()
                 ? std::string(kIl)
                 : std::string("item,loc,curprice,refprice,cost,basefcst\n1,10,5,6,1,1\n"));
        h.ilt(c.csv);
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        EXPECT_EQ(readILTInfo(p), 2) << c.message;
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

// Two data sets with headers but no rows are valid input. As there are no pairs, none can be
// reported as lacking weeks, so the whole log stays empty, not just the list of warnings.
TEST(IltInfo, EmptyDataSetsLeaveNoNodes) {
    PlanHost h;
    h.catalog({});
    h.il("item,loc,curprice,refprice,cost\n");
    h.ilt("item,loc,time,basefcst,discount\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    EXPECT_EQ(p->ilTable.count, 0);
    EXPECT_EQ(p->iltTable.count, 0);
    EXPECT_EQ(ilOf(p, 1, 10), nullptr);
    EXPECT_TRUE(h.host.log().empty());
}
