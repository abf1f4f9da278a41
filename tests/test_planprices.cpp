// Plan prices: the item pass before the data set, the rows, shape errors.
#include "plan_fixture.h"

using namespace plantest;

namespace {

// Items 1 and 2 original, 3 not; pairs at both locations except (2, 20).
const char kIl[] = "item,loc,curprice,refprice,cost\n"
                   "1,10,5,6,1\n1,20,5.5,6,1\n2,10,4,6,1\n3,10,3,6,1\n3,20,3.5,6,1\n";
// Holds one week for each of the five pairs of kIl, so readILTInfo has no reason to remove a pair;
// (2, 20) is absent here as well.
const char kIlt[] = "item,loc,time,basefcst,discount\n"
                    "1,10,1,5,0\n1,20,1,5,0\n2,10,1,5,0\n3,10,1,5,0\n3,20,1,5,0\n";

// Runs the readers in the order the plan prices depend on, pairs first and then their weeks, and
// stops just before readPlanPrices. The checks are EXPECT_EQ because ASSERT_EQ cannot be used in a
// function that returns a value.
planProblem *readUpToPlanPrices(PlanHost &h, const std::string &planPrices) {
    h.catalog({});
    h.il(kIl);
    h.ilt(kIlt);
    h.planPrices(planPrices);
    planProblem *p = h.start();
    EXPECT_EQ(readILInfo(p), 0);
    EXPECT_EQ(readILTInfo(p), 0);
    // Drops what the two readers logged, so that a test can compare the complete warning list of
    // readPlanPrices.
    h.host.clearLog();
    return p;
}

// Observations count from 1 and leave out the header: the row "2,20,3" in the next test is
// observation 4.
std::string ppWarning(const char *what, int obs) {
    return std::string("WARNING: Found ") + what + " in plan price data set at observation " +
           std::to_string(obs) + ".";
}

} // namespace

TEST(PlanPrices, RowsSetThePlanPrice) {
    PlanHost h;
    planProblem *p = readUpToPlanPrices(h, "item,loc,price\n"
                                           "1,10,4.5\n"   // 1: a plan price
                                           "1,20,4\n"     // 2: overwritten below
                                           ",10,3\n"      // 3: missing item
                                           "2,20,3\n"     // 4: no item-location data
                                           "1,20,\n"      // 5: no price: the current price
                                           "9,10,3\n"     // 6: unknown item
                                           "2,10,0\n"     // 7: price 0
                                           "2,10,-1\n"    // 8: negative price
                                           "1,99,3\n");   // 9: unknown location
    // The result is 0 although six of the nine rows are refused: a bad row costs a warning and the
    // reader goes on.
    ASSERT_EQ(readPlanPrices(p), 0);

    // The current price was 5; the row's 4.5 replaces it in price as well as in planPrice, and
    // kind 1 marks a price that came from a row.
    ilNode *a = ilOf(p, 1, 10);
    EXPECT_EQ(a->planPrice, 4.5);
    EXPECT_EQ(a->price, 4.5);
    EXPECT_EQ(a->planPriceKind, 1);

    // Rows 2 and 5 name the same pair and the later one wins. Row 5 has no price, so the 4 of row
    // 2 gives way to the current price 5.5, marked by kind 2.
    ilNode *b = ilOf(p, 1, 20);
    EXPECT_EQ(b->planPrice, 5.5);
    EXPECT_EQ(b->price, 5.5);
    EXPECT_EQ(b->planPriceKind, 2);

    // This -1 is the "no plan price" value and not the price of row 8: rows 7 and 8 are both
    // refused, so price stays at the current 4.
    ilNode *c = ilOf(p, 2, 10);
    EXPECT_EQ(c->planPrice, -1.0);
    EXPECT_EQ(c->price, 4.0);
    EXPECT_EQ(c->planPriceKind, 0);

    // Comparing the whole list fixes the row order and rules out extra warnings. A known item and
    // location without a pair is an invalid IL (row 4), an unknown id is another message (rows 6
    // and 9). Item 2, which lacks one location, is not reported.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  ppWarning("a missing value", 3), ppWarning("an invalid IL", 4),
                  ppWarning("an invalid item/location id", 6),
                  ppWarning("an invalid plan price", 7), ppWarning("an invalid plan price", 8),
                  ppWarning("an invalid item/location id", 9)}));
}

TEST(PlanPrices, NonOriginalItemsKeepTheirCurrentPriceAsPlanPrice) {
    PlanHost h;
    planProblem *p = readUpToPlanPrices(h, "item,loc,price\n3,20,2\n");
    ASSERT_EQ(readPlanPrices(p), 0);
    ilNode *a = ilOf(p, 3, 10);
    EXPECT_EQ(a->planPrice, 3.0);
    EXPECT_EQ(a->price, 3.0);
    // Kind 0 is also what an original pair without a plan price has, so planPrice is needed to
    // tell the two apart: 3 here, -1 there.
    EXPECT_EQ(a->planPriceKind, 0);
    // A row still overrides it.
    EXPECT_EQ(ilOf(p, 3, 20)->planPrice, 2.0);
    EXPECT_EQ(ilOf(p, 3, 20)->planPriceKind, 1);
    // Original items without a row keep -1.
    EXPECT_EQ(ilOf(p, 1, 10)->planPrice, -1.0);
}

TEST(PlanPrices, PairRemovedForLackOfWeeksIsAnInvalidIl) {
    PlanHost h;
    h.catalog({});
    h.il(kIl);
    // kIl has the pair (1, 20) but these weeks do not, so readILTInfo removes it and the plan
    // price row finds no pair.
    h.ilt("item,loc,time,basefcst,discount\n1,10,1,5,0\n2,10,1,5,0\n3,10,1,5,0\n3,20,1,5,0\n");
    h.planPrices("item,loc,price\n1,20,4\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    h.host.clearLog();
    ASSERT_EQ(readPlanPrices(p), 0);
    EXPECT_EQ(h.warnings(), std::vector<std::string>{ppWarning("an invalid IL", 1)});
}

TEST(PlanPrices, OriginalItemsWithoutAnyDataAreReported) {
    // Ten items are named one by one at most, and the summary line appears from the eleventh on:
    // 11 and 12 lacking items give it, exactly 10 do not.
    struct Case {
        int lacking;
        bool summary;
    };
    for (Case c : {Case{12, true}, Case{11, true}, Case{10, false}}) {
        PlanHost h;
        Catalog cat;
        // Item 1 has data at one location of two; items 2 to lacking + 1 have none.
        cat.items = "id,isorig\n" +
                    rows(c.lacking + 1, [](int k) { return std::to_string(k) + ",1"; });
        h.catalog(cat);
        h.il("item,loc,curprice,refprice,cost\n1,20,5,6,1\n");
        h.ilt("item,loc,time,basefcst,discount\n1,20,1,5,0\n");
        // A header without rows leaves the item pass as the source of the warnings. The log is not
        // cleared in this test, so the exact count also requires the two earlier readers to warn
        // about nothing.
        h.planPrices("item,loc,price\n");
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        ASSERT_EQ(readILTInfo(p), 0);
        ASSERT_EQ(readPlanPrices(p), 0);
        std::vector<std::string> w = h.warnings();
        ASSERT_EQ(w.size(), 10u + (c.summary ? 1 : 0)) << c.lacking;
        EXPECT_EQ(w[0], "WARNING: Original item 2 does not have il-data in all locations.");
        EXPECT_EQ(w[9], "WARNING: Original item 11 does not have il-data in all locations.");
        if (c.summary) {
            EXPECT_EQ(w[10], "WARNING: " + std::to_string(c.lacking) +
                                 " original items do not have il-data in all locations.");
        }
    }
}

TEST(PlanPrices, ItemPassRunsEvenWhenTheDataSetIsAbsent) {
    PlanHost h;
    h.catalog({});
    h.il(kIl);
    h.ilt(kIlt);
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_EQ(readILTInfo(p), 0);
    // A data set that does not exist gives 1, whereas a data set of the wrong shape gives 2.
    EXPECT_EQ(readPlanPrices(p), 1);
    EXPECT_TRUE(h.logged("ERROR: Dataset PLAN_PRICE doesn't exist."));
    // The current price of item 3 is already in place although the call failed, which shows that
    // the item pass comes before the data set is looked up.
    EXPECT_EQ(ilOf(p, 3, 20)->planPrice, 3.5);
}

TEST(PlanPrices, ShapeErrors) {
    struct Case {
        const char *csv;
        const char *message;
    };
    // Too few and too many columns share one message. The last two cases have three columns, so
    // they get past the count and fail on a name or a type.
    const Case cases[] = {
        {"item,loc\n1,10\n", "ERROR: Plan price data set should have 3 variables."},
        {"item,loc,price,extra\n1,10,1,1\n", "ERROR: Plan price data set should have 3 variables."},
        {"product,loc,price\n1,10,1\n",
         "ERROR: The Item variable in plan price data set is not specified."},
        {"item,loc,price:char(2)\n1,10,ab\n",
         "ERROR: The price variable in plan price data set must be numeric."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        planProblem *p = readUpToPlanPrices(h, c.csv);
        EXPECT_EQ(readPlanPrices(p), 2) << c.message;
        // Exactly one error is expected, so the reader has to stop at the first shape error it
        // finds.
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}
