// Item-location information: validity of rows, counted warnings, VAT,
// inventory, the share-model transform of base forecasts, shape errors.
#include "plan_fixture.h"

using namespace plantest;

namespace {

// These five columns are enough for a read without switches. Tests that add vat, inventory or
// basefcst, or that need a broken header, write out their own.
const char kIlHeader[] = "item,loc,curprice,refprice,cost\n";

// Builds the whole log line, because the tests compare complete messages. The observation number
// counts data rows from 1 and leaves out the header line.
std::string warning(const char *what, int obs) {
    return std::string("WARNING: Found ") + what + " in IL data set at observation " +
           std::to_string(obs) + ".";
}

} // namespace

// The first and last of the eight rows survive. Each of the six rows between them breaks a single
// rule, so a failure points at the rule concerned. Unknown ids and bad values share one wording,
// while a blank field has its own.
TEST(IlInfo, RowsAreKeptOrSkippedByTheirValues) {
    PlanHost h;
    h.catalog({});
    h.il(std::string(kIlHeader) +
         "1,10,5,6,0\n"     // cost 0 is valid
         "1,20,0,6,1\n"     // current price 0
         "2,10,5,1e-8,1\n"  // reference price at most 1e-7
         "2,20,5,6,-0.5\n"  // negative cost
         "9,10,5,6,1\n"     // unknown item
         "3,99,5,6,1\n"     // unknown location
         "3,10,,6,1\n"      // missing current price
         "3,20,2e-7,2e-7,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);

    ASSERT_NE(ilOf(p, 1, 10), nullptr);
    EXPECT_EQ(ilOf(p, 1, 10)->cost, 0.0);
    // Both prices are 2e-7, just above the limit. Together with the rejected 1e-8 this shows that
    // prices are tested against a small tolerance and not against exact zero.
    ASSERT_NE(ilOf(p, 3, 20), nullptr);
    for (auto [item, loc] : {std::pair{1, 20}, {2, 10}, {2, 20}, {3, 10}})
        EXPECT_EQ(ilOf(p, item, loc), nullptr) << item << "/" << loc;
    // The rows with the unknown item 9 and the unknown location 99 are not looked up above; the
    // count of 2 is what shows that they left no node.
    EXPECT_EQ(p->ilTable.count, 2);
    // Comparing the full list also fixes the order, which is row order, and rules out extra
    // messages.
    EXPECT_EQ(h.warnings(),
              (std::vector<std::string>{
                  warning("an invalid observation", 2), warning("an invalid observation", 3),
                  warning("an invalid observation", 4), warning("an invalid observation", 5),
                  warning("an invalid observation", 6), warning("a missing value", 7)}));
}

// The item id 2.9 is cut to 2, not rounded to 3, so the node is found under item 2. The indices
// are positions and not ids: item 2 and location 20 both give 1.
TEST(IlInfo, NewNodeHoldsTheRowAndTheInitialValues) {
    PlanHost h;
    h.catalog({});
    h.il(std::string(kIlHeader) + "2.9,20,4.5,5.5,3.25\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ilNode *n = ilOf(p, 2, 20);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->itemIdx, 1);
    EXPECT_EQ(n->locIdx, 1);
    EXPECT_EQ(n->curPrice, 4.5);
    EXPECT_EQ(n->price, 4.5);
    EXPECT_EQ(n->refPrice, 5.5);
    EXPECT_EQ(n->cost, 3.25);
    // The row supplies none of the fields from here on, so they must hold their start values. For
    // inventory, -1 has to stay distinct from 0, because a read value of 0 means a stock-out.
    EXPECT_EQ(n->planPrice, -1.0);
    EXPECT_EQ(n->planPriceKind, 0);
    EXPECT_EQ(n->inventory, -1.0);
    EXPECT_EQ(n->stockOut, 0);
    EXPECT_EQ(n->vat, 0.0);
    EXPECT_EQ(n->baseFcst, 0.0);
    EXPECT_EQ(n->modelGroupIdx, -1);
}

// The two rows differ in price, so the result tells which one was kept: 5 from the first, not 7
// from the second. Unlike an invalid row, a repeat raises no warning.
TEST(IlInfo, RepeatedPairKeepsTheFirstRowSilently) {
    PlanHost h;
    h.catalog({});
    h.il(std::string(kIlHeader) + "1,10,5,6,1\n1,10,7,8,2\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    ASSERT_NE(ilOf(p, 1, 10), nullptr);
    EXPECT_EQ(ilOf(p, 1, 10)->curPrice, 5.0);
    EXPECT_EQ(p->ilTable.count, 1);
    EXPECT_TRUE(h.warnings().empty());
}

// Twelve bad rows give ten single messages and a summary, 11 lines in all. Ten bad rows also give
// 11, since the summary appears from ten on even though no message was held back. Nine give nine
// lines and no summary.
TEST(IlInfo, WarningsArePrintedForTheFirstTenAndSummarisedFromTen) {
    struct Case {
        int bad;
        bool summary;
    };
    for (Case c : {Case{12, true}, Case{10, true}, Case{9, false}}) {
        PlanHost h;
        h.catalog({});
        // The valid row takes observation 1, so the bad rows start at observation 2 and the last
        // one printed is number printed + 1, which is 11 for twelve bad rows.
        h.il(std::string(kIlHeader) + "1,10,5,6,1\n" +
             rows(c.bad, [](int) { return std::string("1,20,0,6,1"); }));
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        std::vector<std::string> w = h.warnings();
        int printed = c.bad < 10 ? c.bad : 10;
        ASSERT_EQ((int)w.size(), printed + (c.summary ? 1 : 0)) << c.bad;
        EXPECT_EQ(w[0], warning("an invalid observation", 2));
        EXPECT_EQ(w[printed - 1], warning("an invalid observation", printed + 1));
        if (c.summary) {
            EXPECT_EQ(w.back(),
                      "WARNING: Found " + std::to_string(c.bad) + " warning messages in IL data set.");
        }
    }
}

// The column holds a percentage and the node a fraction: 17.5 becomes 0.175. A negative or blank
// VAT does not cost the row its node; the rate simply stays 0.
TEST(IlInfo, VatIsAFractionWhenSwitchedOn) {
    PlanHost h;
    Catalog c;
    c.config += "USE_VAT,1\n";
    // Each VAT value gets its own item, because a repeated pair would keep only its first row.
    c.items = "id,isorig\n1,1\n2,1\n3,1\n4,1\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost,vat\n"
         "1,10,5,6,1,17.5\n"
         "2,10,5,6,1,0\n"
         "3,10,5,6,1,-4\n"
         "4,10,5,6,1,\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_DOUBLE_EQ(ilOf(p, 1, 10)->vat, 0.175);
    EXPECT_EQ(ilOf(p, 2, 10)->vat, 0.0);
    EXPECT_EQ(ilOf(p, 3, 10)->vat, 0.0);
    EXPECT_EQ(ilOf(p, 4, 10)->vat, 0.0);
}

TEST(IlInfo, VatVariableIsNotBoundWhenSwitchedOff) {
    PlanHost h;
    h.catalog({});
    // A character VAT variable would be a type error if it were looked at.
    h.il("item,loc,curprice,refprice,cost,vat:char(4)\n1,10,5,6,1,abc\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_EQ(ilOf(p, 1, 10)->vat, 0.0);
    EXPECT_TRUE(h.errors().empty());
}

TEST(IlInfo, InventoryAndStockOut) {
    struct Case {
        const char *inventory;
        double stored;
        int stockOut;
    };
    // Stock-out means an inventory within 1e-7 of zero on either side, limit included: 1e-7 and
    // -5e-8 count, 2e-7 does not. The value itself is stored unchanged, even -3, which is no
    // stock-out. A blank leaves the start value -1 and no stock-out.
    const Case cases[] = {
        {"0", 0.0, 1}, {"1e-7", 1e-7, 1}, {"-5e-8", -5e-8, 1}, {"", -1.0, 0},
        {"4", 4.0, 0}, {"-3", -3.0, 0},  {"2e-7", 2e-7, 0},
    };
    for (const Case &c : cases) {
        PlanHost h;
        Catalog cat;
        cat.config += "INVENTORYFLAG,1\n";
        h.catalog(cat);
        // For the blank case the row ends in a comma, so the field is present but missing. That
        // must not drop the row, as the check for a node confirms.
        h.il(std::string("item,loc,curprice,refprice,cost,inventory\n1,10,5,6,1,") + c.inventory +
             "\n");
        planProblem *p = h.start();
        ASSERT_EQ(readILInfo(p), 0);
        ilNode *n = ilOf(p, 1, 10);
        ASSERT_NE(n, nullptr) << c.inventory;
        EXPECT_EQ(n->inventory, c.stored) << c.inventory;
        EXPECT_EQ(n->stockOut, c.stockOut) << c.inventory;
    }
}

// The inventory is 0 on purpose: with the switch on it would set stockOut to 1, so the values -1
// and 0 prove that the column was not used.
TEST(IlInfo, InventoryIsIgnoredWithoutItsSwitch) {
    PlanHost h;
    h.catalog({});
    h.il("item,loc,curprice,refprice,cost,inventory\n1,10,5,6,1,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_EQ(ilOf(p, 1, 10)->inventory, -1.0);
    EXPECT_EQ(ilOf(p, 1, 10)->stockOut, 0);
}

// The stored forecast is exp(value - mean). Here the mean of 1, 2 and 3 is 2, which gives exp(-1),
// exp(0) = 1 and exp(1). The mean depends on the last row too, so no node can get its final
// forecast before the whole data set has been read.
TEST(IlInfo, ShareModelTurnsLogForecastsIntoForecastsAroundTheMean) {
    PlanHost h;
    Catalog c;
    c.config += "SHAREMODEL,1\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost,basefcst\n"
         "1,10,5,6,1,1\n"
         "2,10,5,6,1,2\n"
         "3,10,5,6,1,3\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_DOUBLE_EQ(ilOf(p, 1, 10)->baseFcst, std::exp(-1.0));
    EXPECT_DOUBLE_EQ(ilOf(p, 2, 10)->baseFcst, 1.0);
    EXPECT_DOUBLE_EQ(ilOf(p, 3, 10)->baseFcst, std::exp(1.0));
}

TEST(IlInfo, ShareModelMeanDividesByEveryRowRead) {
    PlanHost h;
    Catalog c;
    c.config += "SHAREMODEL,1\n";
    h.catalog(c);
    // The invalid row and the repeated pair count in the divisor; only the
    // repeat adds to the sum: mean = (1 + 2 + 3) / 4.
    h.il("item,loc,curprice,refprice,cost,basefcst\n"
         "1,10,5,6,1,1\n"
         "2,10,0,6,1,100\n"
         "1,10,5,6,1,2\n"
         "3,10,5,6,1,3\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    // The pair keeps the forecast 1 of its first row, although the 2 of the repeat went into the
    // mean of 6 / 4 = 1.5. The 100 of the invalid row would have shifted both results if it had
    // been added to the sum.
    EXPECT_DOUBLE_EQ(ilOf(p, 1, 10)->baseFcst, std::exp(1.0 - 1.5));
    EXPECT_DOUBLE_EQ(ilOf(p, 3, 10)->baseFcst, std::exp(3.0 - 1.5));
}

// With the share model on, a blank forecast makes the row incomplete and costs it its node,
// whereas 0 is a valid value because the forecast is a logarithm. The mean is 0 whether one or two
// rows are counted, so this test does not depend on the divisor.
TEST(IlInfo, ShareModelNeedsItsForecastOnEveryRow) {
    PlanHost h;
    Catalog c;
    c.config += "SHAREMODEL,1\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost,basefcst\n1,10,5,6,1,\n2,10,5,6,1,0\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_EQ(ilOf(p, 1, 10), nullptr);
    EXPECT_EQ(h.warnings(), std::vector<std::string>{warning("a missing value", 1)});
    // One row read with forecast 0 besides the missing one: mean 0.
    EXPECT_DOUBLE_EQ(ilOf(p, 2, 10)->baseFcst, 1.0);
}

// The 7 in the column must not reach the node: without the switch the forecast keeps its start
// value, even when the variable is there.
TEST(IlInfo, ForecastsAreZeroWithoutTheShareModel) {
    PlanHost h;
    h.catalog({});
    h.il("item,loc,curprice,refprice,cost,basefcst\n1,10,5,6,1,7\n");
    planProblem *p = h.start();
    ASSERT_EQ(readILInfo(p), 0);
    EXPECT_EQ(ilOf(p, 1, 10)->baseFcst, 0.0);
}

// A wrong layout returns 2 and logs a single error. The first case also lacks the cost variable,
// yet the message is about the number of variables, so that check comes first.
TEST(IlInfo, ShapeErrorsStopBeforeAnyRow) {
    struct Case {
        const char *config;
        const char *csv;
        const char *message;
    };
    // A suffix such as :char(3) in the header declares a character variable, which is how the type
    // errors are provoked. The switches matter as well: basefcst and vat are demanded only when
    // their switch is on.
    const Case cases[] = {
        {"", "item,loc,curprice,refprice\n1,10,5,6\n",
         "ERROR: IL data set should have at least 5 variables."},
        {"", "item,location,curprice,refprice,cost\n1,10,5,6,1\n",
         "ERROR: The Loc variable in IL is not specified."},
        {"", "item,loc,curprice,refprice,cost:char(3)\n1,10,5,6,abc\n",
         "ERROR: The Cost variable in IL must be numeric."},
        {"", "item:char(2),loc,curprice,refprice,cost\nab,10,5,6,1\n",
         "ERROR: The Item variable in IL must be numeric."},
        {"SHAREMODEL,1\n", "item,loc,curprice,refprice,cost\n1,10,5,6,1\n",
         "ERROR: The base forecast variable in IL is not specified."},
        {"USE_VAT,1\n", "item,loc,curprice,refprice,cost\n1,10,5,6,1\n",
         "ERROR: The VAT variable in IL is not specified."},
        {"INVENTORYFLAG,1\n", "item,loc,curprice,refprice,cost,inventory:char(1)\n1,10,5,6,1,x\n",
         "ERROR: The inventory variable in IL must be numeric."},
    };
    for (const Case &c : cases) {
        PlanHost h;
        Catalog cat;
        cat.config += c.config;
        h.catalog(cat);
        h.il(c.csv);
        planProblem *p = h.start();
        EXPECT_EQ(readILInfo(p), 2) << c.message;
        // The list must hold exactly this message, so a second error after the first one would
        // fail the test.
        EXPECT_EQ(h.errors(), std::vector<std::string>{c.message});
    }
}

// The data set is never supplied here, which differs from supplying one without rows. The return
// value 1 keeps this failure apart from the 2 used for a wrong layout.
TEST(IlInfo, AbsentDataSetIsAnIoError) {
    PlanHost h;
    h.catalog({});
    planProblem *p = h.start();
    EXPECT_EQ(readILInfo(p), 1);
    EXPECT_TRUE(h.logged("ERROR: Dataset ITEM_LOCATION_INFO doesn't exist."));
}
