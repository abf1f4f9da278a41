// The evaluation: price and support effects of the own-elasticity model,
// decisions and discounts, base mode, tolerances, the inventory cap, the
// vendor-deal tier, VAT and week costs, the share step, the compact
// cross-effect model, the prices under evaluation and the decision vector.
// Problems are filled directly in memory; the expected values are worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "frame/driver.h"
#include "model_builder.h"
#include "model_fixture.h"
#include "store/pool.h"
#include "store/tables.h"
#include "support/testhost.h"

using modeltest::Builder;
using modeltest::VehCat;

namespace {

// A missing node yields NaN, which equals nothing, so an equality check on it fails as a test
// instead of dereferencing a null pointer.
double demandOf(planProblem *p, int32_t i, int32_t k, int32_t w) {
    iltNode *t = iltFind(p, i, k, w);
    return t ? t->demand : NAN;
}

} // namespace

// ---------------------------------------------------------------------------
// Own-elasticity model
// ---------------------------------------------------------------------------

TEST(EvaluatePrice, LogLogAndLogLinearFactors) {
    // Model type 1 raises the price ratio to the elasticity: 0.8 to the power -2 is 1.5625. Type 2
    // takes exp((0.8 - 1) x -2) = exp(0.4), and type 0 is expected to behave like type 2.
    struct Case {
        int32_t modelType;
        double factor;
    };
    // Price ratio 8 / 10 = 0.8, price elasticity -2.
    const Case cases[] = {{1, 1.5625}, {2, std::exp(0.4)}, {0, std::exp(0.4)}};
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 1, 1, 1, {"PRICE"});
        b.pair(0, 0, 8.0, 10.0)->modelType = c.modelType;
        b.week(0, 0, 0, 100.0);
        b.elast(0, 0, 0, -2.0);
        // The second argument selects base mode (1) or evaluation of the plan (0). The third says
        // whether the demand saved in prevDemand is kept (1) or overwritten (0).
        ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
        EXPECT_DOUBLE_EQ(demandOf(b.p, 0, 0, 0), 100.0 * c.factor) << "model type " << c.modelType;
        // Revenue uses the current price 8, not the reference price 10: for type 1 it is 156.25 x
        // 8 = 1250.
        EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_REVENUE], 100.0 * c.factor * 8.0);
        EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_UNITS], 100.0 * c.factor);
    }
}

// The only level is DISPLAY, so the elasticity -2 at level 0 must not be taken for a price
// elasticity, although the price ratio 0.5 would give it a large effect. The exact comparison
// shows that no factor is applied.
TEST(EvaluatePrice, NoPriceSupportLevelMeansNoPriceEffect) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 1, {"DISPLAY"});
    b.pair(0, 0, 5.0, 10.0)->modelType = 2;
    b.week(0, 0, 0, 100.0);
    b.elast(0, 0, 0, -2.0);
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    EXPECT_EQ(demandOf(b.p, 0, 0, 0), 100.0);

    // Nor in the share step: the group demand is base x time share.
    b.p->shareModel = 1;
    b.pair(1, 0, 2.0, 10.0);
    b.week(1, 0, 0, 50.0);
    b.modelGroups(1);
    // The arguments are group, item, location, sales average and the pair's contribution to the
    // group base. The contributions 1 and 2 give the base 3.
    b.member(0, 0, 0, 0.0, 1.0);
    b.member(0, 1, 0, 0.0, 2.0);
    b.subProblems();
    modelGroup *g = &b.p->modelGroups[0];
    // Base 3 times time share 40 gives a group demand of 120 against member demands of 100 + 50 =
    // 150. Each pair is therefore scaled by 0.8, to 80 and 40.
    g->timeShare[0] = 40.0;
    g->shareElast[0] = 3.0;
    g->modelType = 7; // never looked at without a price level
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    EXPECT_EQ(g->memberDemand[0], 150.0);
    EXPECT_EQ(g->groupDemand[0], 3.0 * 40.0);
    EXPECT_DOUBLE_EQ(demandOf(b.p, 0, 0, 0), 100.0 * 120.0 / 150.0);
    EXPECT_DOUBLE_EQ(demandOf(b.p, 1, 0, 0), 50.0 * 120.0 / 150.0);
}

// An elasticity acts only if its absolute value is greater than 1e-7; the limit itself still
// counts as zero, for either sign.
TEST(EvaluatePrice, ElasticitiesWithinTheToleranceCountAsZero) {
    struct Case {
        double elasticity;
        bool acts;
    };
    const Case cases[] = {{1e-7, false}, {-1e-7, false}, {5e-8, false}, {1.1e-7, true},
                          {-1.1e-7, true}};
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 1, 1, 1, {"PRICE"});
        b.pair(0, 0, 5.0, 10.0)->modelType = 2;
        b.week(0, 0, 0, 100.0);
        b.elast(0, 0, 0, c.elasticity);
        ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
        // The acting cases move demand very little: exp(-0.5 x 1.1e-7) changes 100 by about
        // 5.5e-6. Only an exact comparison tells that from no effect, so a tolerance here would
        // defeat the test.
        if (c.acts)
            EXPECT_NE(demandOf(b.p, 0, 0, 0), 100.0) << c.elasticity;
        else
            EXPECT_EQ(demandOf(b.p, 0, 0, 0), 100.0) << c.elasticity;
    }
}

TEST(EvaluateOwnModel, PairWithoutElasticityEntryGetsItsBaseForecast) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 2, {"PRICE"});
    b.pair(0, 0, 5.0, 10.0);
    // The preset demand 999 is a marker: it has to be overwritten with the base forecast even
    // though the pair has no elasticity entry. Merely skipping such a pair would leave 999
    // standing.
    b.week(0, 0, 0, 30.0)->demand = 999.0;
    b.week(0, 0, 1, 40.0)->demand = 999.0;
    b.pair(1, 0, 5.0, 10.0)->modelType = 1;
    b.week(1, 0, 0, 10.0);
    // This pair does have an entry, as a contrast: ratio 0.5 with elasticity -1 doubles its 10
    // units to 20.
    b.elast(1, 0, 0, -1.0);
    b.decisions();
    // Both modes run on the same problem and must agree, because nothing is promoted and no week
    // discount or support is set.
    for (int base : {1, 0}) {
        ASSERT_EQ(SetSubKPI(b.p, base, 0), 0);
        EXPECT_EQ(demandOf(b.p, 0, 0, 0), 30.0) << "base mode " << base;
        EXPECT_EQ(demandOf(b.p, 0, 0, 1), 40.0);
        EXPECT_DOUBLE_EQ(demandOf(b.p, 1, 0, 0), 20.0);
    }
}

// ---------------------------------------------------------------------------
// Decisions, discounts and base mode
// ---------------------------------------------------------------------------

TEST(EvaluateDecision, TheLargerOfWeekAndDecisionDiscountWins) {
    struct Case {
        const char *what;
        // Tells how a grid point is read: 1 is a new price, 2 a discount fraction, 3 an amount off
        // the price. With a price of 10, the points 7, 0.3 and 3 all come to a discount of 0.3.
        int32_t prValType;
        // A priceFactor of 0.8 is a week discount of 0.2. The effective factor is the smaller of
        // priceFactor and 1 - discount, so the two discounts are not multiplied together. The
        // field discount is what the pair's node stores.
        double point, priceFactor, discount, factor;
    };
    const Case cases[] = {
        {"week 0.2, grid discount 0.3", 2, 0.3, 0.8, 0.3, 0.7},
        {"week 0.4, grid discount 0.3", 2, 0.3, 0.6, 0.3, 0.6},
        {"grid price 7 of 10", 1, 7.0, 0.8, 1.0 - 7.0 / 10.0, 0.7},
        {"grid amount 3 off 10", 3, 3.0, 0.8, 0.3, 0.7},
    };
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 1, 1, 1, {"PRICE"});
        b.pair(0, 0, 10.0, 10.0)->modelType = 1;
        b.week(0, 0, 0, 100.0, c.priceFactor);
        b.elast(0, 0, 0, -2.0);
        b.p->vehicleType = 1; // PRICEDISCONLY
        b.candGroups({{0}}, {{c.point}}, c.prValType);
        b.decisions();
        b.promote(0, 0);
        ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
        const ilNode *node = ilFind(b.p, 0, 0);
        // The node holds the grid discount even where the week discount wins: in the second case
        // it stays 0.3 while demand and revenue use the factor 0.6. The comparison with the week
        // is therefore made per week and not stored on the node.
        EXPECT_DOUBLE_EQ(node->discount, c.discount) << c.what;
        EXPECT_EQ(node->decisionFlag, 0) << c.what;
        // The discount enters twice: it raises demand through the price ratio and lowers the price
        // in the revenue. With factor 0.7 demand is 100 / 0.49, about 204.08, and revenue about
        // 204.08 x 7 = 1428.57.
        double q = 100.0 * std::pow(c.factor, -2.0);
        EXPECT_DOUBLE_EQ(demandOf(b.p, 0, 0, 0), q) << c.what;
        EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_REVENUE], q * 10.0 * c.factor) << c.what;
    }
}

TEST(EvaluateDecision, DecisionFlagAndDiscountByVehicleType) {
    struct Case {
        int32_t vehicleType;
        int32_t flag;
        double discount;
    };
    // Type 0 sets only the decision flag, type 1 only the discount, and type 2 both. Code that
    // reads the flag alone would miss a promotion of type 1.
    const Case cases[] = {{0, 1, 0.0}, {1, 0, 0.25}, {2, 1, 0.25}};
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 2, 1, 1, {"PRICE"});
        b.pair(0, 0, 10.0, 10.0);
        b.week(0, 0, 0, 10.0);
        b.pair(1, 0, 10.0, 10.0);
        b.week(1, 0, 0, 10.0);
        b.p->vehicleType = c.vehicleType;
        b.candGroups({{0}}, {{0.25}}, 2);
        b.decisions();
        // With type 0 the decision vector has no entries for grid points, so -1 is passed to
        // promote the group without choosing one.
        b.promote(0, c.vehicleType == 0 ? -1 : 0);
        ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
        EXPECT_EQ(ilFind(b.p, 0, 0)->decisionFlag, c.flag) << c.vehicleType;
        EXPECT_EQ(ilFind(b.p, 0, 0)->discount, c.discount) << c.vehicleType;
        // An item outside every candidate group is never promoted.
        EXPECT_EQ(ilFind(b.p, 1, 0)->decisionFlag, 0);
        EXPECT_EQ(ilFind(b.p, 1, 0)->discount, 0.0);
    }
}

// The evaluation must derive the discount afresh from the decision vector on each call. The test
// reuses one problem and changes a single input between calls, so a discount left on the node
// would show up.
TEST(EvaluateDecision, PromotedGroupWithoutChosenGridPointGetsNoDiscount) {
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 1, {"PRICE"});
    b.pair(0, 0, 10.0, 10.0);
    b.week(0, 0, 0, 10.0);
    b.p->vehicleType = 1;
    b.candGroups({{0}}, {{0.1, 0.2}}, 2);
    b.decisions();
    // Chooses the second grid point, whose discount is 0.2.
    b.promote(0, 1);
    ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
    EXPECT_EQ(ilFind(b.p, 0, 0)->discount, 0.2);
    // The entries of the candidate groups come first in the vector and the grid points follow.
    // With one group, index 0 is the group, 1 its first grid point and 2 the second. Clearing
    // index 2 leaves the group promoted but without a chosen point.
    b.p->decision[b.p->nCandGroups + 1] = 0.0;
    ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
    EXPECT_EQ(ilFind(b.p, 0, 0)->discount, 0.0);
    // No elasticity is set, so demand stays 10 and the full price of 10 gives 100.
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_REVENUE], 100.0);

    // A chosen grid point of a rule type outside 1 to 3 gives no discount
    // either, whatever an earlier evaluation left.
    b.p->decision[b.p->nCandGroups + 1] = 1.0;
    ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
    // Puts 0.2 back on the node first. Without this step the zero expected below could simply be
    // left from the previous call and would prove nothing.
    ASSERT_EQ(ilFind(b.p, 0, 0)->discount, 0.2);
    b.p->candRules[0].prValType = 4;
    ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
    EXPECT_EQ(ilFind(b.p, 0, 0)->discount, 0.0);
}

TEST(EvaluateDecision, BaseModeIgnoresDecisionsSupportsAndDiscounts) {
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 1, {"PRICE", "DISP"});
    // The arguments after item and location are price, reference price and cost, here 8, 10 and 2.
    b.pair(0, 0, 8.0, 10.0, 2.0)->modelType = 1;
    iltNode *t = b.week(0, 0, 0, 100.0, 0.5);
    // Everything that could change a plan is switched on here: a week discount of one half, an
    // assignment with DISP support, a default mask and a promoted group with a grid discount. Base
    // mode has to ignore the lot.
    t->assignBits = 1;
    t->supportBits = 1 << 1;
    b.elast(0, 0, 0, -2.0);
    b.elast(0, 0, 1, 0.7);
    b.p->vehicleType = 2;
    b.p->defaultSupportMask = 1 << 1;
    b.candGroups({{0}}, {{0.3}}, 2);
    b.decisions();
    b.promote(0, 0);
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    // Only the current price against the reference price acts: (8 / 10) to the power -2 is 1.5625.
    // The DISP elasticity 0.7 leaves no trace.
    EXPECT_DOUBLE_EQ(t->demand, 156.25);
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_REVENUE], 156.25 * 8.0);
    // The margin per unit is 8 - 2 = 6 at the undiscounted price; the week factor 0.5 would have
    // made it 4 - 2.
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_MARGIN], 156.25 * 6.0);
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_COST], 156.25 * 2.0);
    // Without a share step the saved demand and the final demand are the same value.
    EXPECT_EQ(t->prevDemand, t->demand);
}

// ---------------------------------------------------------------------------
// Support effects
// ---------------------------------------------------------------------------

namespace {

// Levels PRICE, FEAT, DISP, FD with own elasticities 0.1, 0.2 and 0.5 on
// the three supports. Categories 0 and 1 are partners: together FD, alone
// FEAT (category 0) or DISP (category 1); category 2 has no partner and
// delivers DISP.
enum { L_PRICE, L_FEAT, L_DISP, L_FD };
struct SupportProblem {
    // The host must be declared before the builder: members are initialised in declaration order,
    // and the builder's initialiser already calls host.problem().
    kavtest::TestHost host;
    Builder b{host.problem(), 1, 2, 2, {"PRICE", "FEAT", "DISP", "FD"}};
    SupportProblem() {
        // Both locations get identical data and a price ratio of 1, so a difference in demand can
        // come only from the support levels a test switches on.
        for (int32_t k = 0; k < 2; ++k) {
            b.pair(0, k, 10.0, 10.0);
            b.week(0, k, 0, 100.0);
            b.week(0, k, 1, 100.0);
            b.elast(0, k, L_FEAT, 0.1);
            b.elast(0, k, L_DISP, 0.2);
            b.elast(0, k, L_FD, 0.5);
        }
        // Each entry holds the partner category, the level delivered and the level delivered when
        // the partner is absent. A category without a partner has -1 in the first and last place
        // and delivers the middle level in its own right.
        b.vehicles({{1, L_FD, L_FEAT}, {0, L_FD, L_DISP}, {-1, L_DISP, -1}});
        b.candGroups({{0}});
        b.decisions();
    }
};

} // namespace

// Item 0 is not promoted in this test, so plan evaluation takes the supports from the week node
// itself. The caller has to fill supportBits to match assignBits.
TEST(EvaluateSupport, AssignedVehiclesWithoutDecisionUseTheirSupportBits) {
    SupportProblem s;
    iltNode *t = iltFind(s.b.p, 0, 0, 0);
    // Bit n stands for category n, so 3 means categories 0 and 1. As partners they give the single
    // level FD with 0.5, not FEAT and DISP with 0.1 + 0.2.
    t->assignBits = 3;
    t->supportBits = vehicleSupportMask(s.b.p, 3);
    ASSERT_EQ(t->supportBits, 1 << L_FD);
    iltNode *u = iltFind(s.b.p, 0, 1, 0);
    // Category 1 without its partner falls back to DISP, hence the exponent 0.2.
    u->assignBits = 2;
    u->supportBits = vehicleSupportMask(s.b.p, 2);
    ASSERT_EQ(SetSubKPI(s.b.p, 0, 0), 0);
    EXPECT_DOUBLE_EQ(t->demand, 100.0 * std::exp(0.5));
    EXPECT_DOUBLE_EQ(u->demand, 100.0 * std::exp(0.2));
    EXPECT_EQ(demandOf(s.b.p, 0, 0, 1), 100.0); // no assignment in week 1
}

TEST(EvaluateSupport, PromotedPairTakesTheVehiclesOfItsWeekAndLocation) {
    // The exponent is the sum of the elasticities of the levels expected in the mask; the price
    // ratio is 1 and adds nothing. Each case names the one location and week it checks.
    struct Case {
        const char *what;
        int32_t byLocation, byWeek, loc, week;
        double exponent;
    };
    // Week categories: week 0 all three, week 1 category 1 only. Location
    // categories: location 0 all, location 1 category 2 only. Precomputed
    // masks: default FEAT, week masks FD and DISP. By location alone, the
    // mask of a location comes from week 0's categories whatever the week.
    const Case cases[] = {
        {"neither: the default mask", 0, 0, 0, 1, 0.1},
        {"by week: the week's mask", 0, 1, 0, 0, 0.5},
        {"by week: week 1", 0, 1, 1, 1, 0.2},
        {"by location: the pair FD and category 2", 1, 0, 0, 1, 0.2 + 0.5},
        {"by location: location 1 has category 2", 1, 0, 1, 0, 0.2},
        {"both: categories of week and location", 1, 1, 0, 1, 0.2},
        {"both: nothing in common", 1, 1, 1, 1, 0.0},
    };
    // A fresh problem per case keeps masks and demands of one case from reaching the next.
    for (const Case &c : cases) {
        SupportProblem s;
        planProblem *p = s.b.p;
        p->vehicleType = 0;
        s.b.promote(0);
        p->vehByLocation = c.byLocation;
        p->vehByWeek = c.byWeek;
        // These are bit sets of categories: 7 is categories 0 to 2, 2 is category 1, 4 is category
        // 2. When both limits apply, the week and location sets are intersected: 2 and 7 leave
        // category 1, so DISP at 0.2, while 2 and 4 leave nothing.
        p->weekVehCats[0] = 7;
        p->weekVehCats[1] = 2;
        p->locations[0].vehCatBits = 7;
        p->locations[1].vehCatBits = 4;
        // The three precomputed masks differ from one another, so the resulting demand shows which
        // of them was read. They matter only when vehicles do not depend on location.
        p->defaultSupportMask = 1 << L_FEAT;
        p->weekSupportMask = s.b.alloc<int32_t>(2);
        p->weekSupportMask[0] = 1 << L_FD;
        p->weekSupportMask[1] = 1 << L_DISP;
        ASSERT_EQ(SetSubKPI(p, 0, 0), 0);
        // The flag belongs to item and location, not to a week. It stays 1 even in the last case,
        // where no vehicle runs and demand keeps its base value.
        EXPECT_EQ(ilFind(p, 0, c.loc)->decisionFlag, 1);
        EXPECT_DOUBLE_EQ(demandOf(p, 0, c.loc, c.week), 100.0 * std::exp(c.exponent)) << c.what;
    }
}

TEST(EvaluateSupport, PromotedPairWithAssignmentAddsTheAssignedCategories) {
    SupportProblem s;
    planProblem *p = s.b.p;
    s.b.promote(0);
    p->vehByLocation = 1;
    p->vehByWeek = 1;
    // Week and location share only category 1, which alone would deliver DISP and the exponent
    // 0.2.
    p->weekVehCats[0] = 2;
    p->locations[0].vehCatBits = 2;
    iltNode *t = iltFind(p, 0, 0, 0);
    t->assignBits = 1; // with category 1 of the week: the pair FD
    t->supportBits = vehicleSupportMask(p, 1);
    // The category sets must be united before they are turned into support levels. Categories 0
    // and 1 together give FD, exponent 0.5; combining the two finished masks would give FEAT and
    // DISP, exponent 0.3.
    ASSERT_EQ(SetSubKPI(p, 0, 0), 0);
    EXPECT_DOUBLE_EQ(t->demand, 100.0 * std::exp(0.5));
}

// The tolerance is applied twice: to each elasticity before it enters the sum, and to the sum
// before it acts.
TEST(EvaluateSupport, SmallSupportElasticitiesAndSumsAreIgnored) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 1, {"PRICE", "A", "B", "C"});
    for (int32_t i = 0; i < 2; ++i) {
        b.pair(i, 0, 10.0, 10.0);
        b.week(i, 0, 0, 100.0);
    }
    // Pair 0, promoted: A and B each count, but their sum 5e-8 does not act.
    b.elast(0, 0, 1, 2e-7);
    // The two values are each beyond 1e-7 and so enter the sum, 2e-7 - 1.5e-7 = 5e-8, which is
    // then within the tolerance.
    b.elast(0, 0, 2, -1.5e-7);
    // Pair 1, assigned: an elasticity of 1e-7 on A is left out of the sum.
    b.elast(1, 0, 1, 1e-7);
    b.elast(1, 0, 3, 0.3);
    b.candGroups({{0}});
    b.decisions();
    b.promote(0);
    b.p->defaultSupportMask = (1 << 1) | (1 << 2);
    iltNode *u = iltFind(b.p, 1, 0, 0);
    u->assignBits = 1;
    u->supportBits = (1 << 1) | (1 << 3);
    ASSERT_EQ(SetSubKPI(b.p, 0, 0), 0);
    EXPECT_EQ(demandOf(b.p, 0, 0, 0), 100.0);
    // The comparison is exact on purpose: an exponent of 0.3 + 1e-7 would give a slightly
    // different demand and fail.
    EXPECT_EQ(u->demand, 100.0 * std::exp(0.3));
}

// ---------------------------------------------------------------------------
// Inventory cap
// ---------------------------------------------------------------------------

TEST(EvaluateInventory, CumulativeDemandIsCappedAtTheInventory) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 5, {"PRICE"});
    // The inventory given to a pair caps its demand only while this flag is set.
    b.p->inventoryFlag = 1;
    b.pair(0, 0, 10.0, 10.0, 0.0, 100.0);
    for (int32_t w = 0; w < 5; ++w) b.week(0, 0, w, 40.0);
    b.pair(1, 0, 10.0, 10.0, 0.0, 1000.0);
    for (int32_t w = 0; w < 5; ++w) b.week(1, 0, w, 40.0);
    b.modelGroups(1);
    // The contributions 0.5 and 0.25 make it visible that a pair running out is taken out of its
    // group's base: the sum falls from 0.75 to 0.25 and the active count from 2 to 1.
    b.member(0, 0, 0, 0.0, 0.5);
    b.member(0, 1, 0, 0.0, 0.25);
    for (int pass = 0; pass < 2; ++pass) { // the second call starts afresh
        ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
        // Cumulative demand would be 40, 80, 120, so week 2 is cut to the remaining 20 and the
        // later weeks get nothing. Stock-out flags, group sums and cumulative demand must be reset
        // on each call, or the second pass would start with an empty stock.
        const double expected[] = {40, 40, 20, 0, 0};
        for (int32_t w = 0; w < 5; ++w) {
            EXPECT_EQ(demandOf(b.p, 0, 0, w), expected[w]) << "week " << w;
            EXPECT_EQ(demandOf(b.p, 1, 0, w), 40.0);
        }
        EXPECT_EQ(ilFind(b.p, 0, 0)->stockOut, 1);
        EXPECT_EQ(ilFind(b.p, 1, 0)->stockOut, 0);
        EXPECT_EQ(b.p->modelGroups[0].activeCount, 1);
        EXPECT_EQ(b.p->modelGroups[0].miscAdjSum, 0.25);
        EXPECT_EQ(b.p->kpiTotals[KPI_UNITS], 100.0 + 200.0);
    }
}

TEST(EvaluateInventory, ZeroInventoryLeavesThePairOut) {
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 2, {"PRICE"});
    b.p->inventoryFlag = 1;
    // An inventory of 5e-8 is within the tolerance and counts as none, so the pair is out before
    // the first week.
    b.pair(0, 0, 10.0, 10.0, 0.0, 5e-8);
    // A pair that is out from the start is not recomputed: the old demand 3 stays in its node and
    // is still added to the unit total. The base forecast of 40 is not used in either week.
    b.week(0, 0, 0, 40.0)->demand = 3.0;
    b.week(0, 0, 1, 40.0);
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    EXPECT_EQ(ilFind(b.p, 0, 0)->stockOut, 1);
    EXPECT_EQ(demandOf(b.p, 0, 0, 0), 3.0);
    EXPECT_EQ(demandOf(b.p, 0, 0, 1), 0.0);
    EXPECT_EQ(b.p->kpiTotals[KPI_UNITS], 3.0);
}

// ---------------------------------------------------------------------------
// Vendor deal, VAT and costs
// ---------------------------------------------------------------------------

TEST(EvaluateCosts, VendorTierByCandidateGroupUnits) {
    // The deal is chosen from the units summed over both weeks, so 300 a week is 600 and reaches
    // the tier of 500. Thresholds are inclusive: 2 x 50 = 100 reaches the first tier and 2 x 500 =
    // 1000 the last, while 2 x 40 = 80 reaches none.
    struct Case {
        double weeklyUnits; // item 0, in a candidate group, two weeks
        int32_t tier;       // -1: none
        double unitCost;    // item 0's cost; item 1 stays at 10
    };
    // Tiers: 100 (10 %), 500 (2 off), 1000 (50 %). Item 1, outside every
    // candidate group, sells 2000 units that never count towards a tier.
    const Case cases[] = {{300, 1, 8.0}, {50, 0, 9.0}, {40, -1, 10.0}, {500, 2, 5.0}};
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 2, 1, 2, {"PRICE"});
        for (int32_t i = 0; i < 2; ++i) {
            b.pair(i, 0, 20.0, 20.0, 10.0);
            b.week(i, 0, 0, i == 0 ? c.weeklyUnits : 1000.0);
            b.week(i, 0, 1, i == 0 ? c.weeklyUnits : 1000.0);
        }
        b.candGroups({{0}});
        // The field holds the number of tiers in use. A tier is a threshold, a kind and a value,
        // where kind 2 lowers the cost by a fraction and kind 3 by an amount: 10 x 0.9 = 9, or 10
        // - 2 = 8.
        b.p->tieredVendDeal = 3;
        b.p->vendorTiers[0] = {100, 2, 0.1};
        b.p->vendorTiers[1] = {500, 3, 2.0};
        b.p->vendorTiers[2] = {1000, 2, 0.5};
        ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
        double units0 = 2 * c.weeklyUnits;
        // Item 1 keeps its cost of 10 whatever the tier. For 300 a week the cost is 600 x 8 + 2000
        // x 10 = 24800 and the margin 600 x 12 + 2000 x 10 = 27200.
        EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_COST], units0 * c.unitCost + 2000.0 * 10.0)
            << c.weeklyUnits;
        EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_MARGIN],
                         units0 * (20.0 - c.unitCost) + 2000.0 * 10.0)
            << c.weeklyUnits;
    }
}

TEST(EvaluateCosts, VendorTierCountsNonOriginalCandidateItems) {
    // Item 0 (candidate group, not original) sells 600 units, item 1 (same
    // group, original) 10: the 610 units reach the tier of 500, whose 2 off
    // apply to item 1, the only item in the totals.
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 1, {"PRICE"});
    // An item that is not original is left out of the totals, yet its units still count towards
    // the tier. The tier must therefore be found from a sum of its own, not from the unit total,
    // which is only 10 here.
    b.p->items[0].isOrig = 0;
    b.pair(0, 0, 20.0, 20.0, 10.0);
    b.week(0, 0, 0, 600.0);
    b.pair(1, 0, 20.0, 20.0, 10.0);
    b.week(1, 0, 0, 10.0);
    b.candGroups({{0, 1}});
    b.p->tieredVendDeal = 2;
    b.p->vendorTiers[0] = {100, 2, 0.1};
    b.p->vendorTiers[1] = {500, 3, 2.0};
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    EXPECT_EQ(b.p->kpiTotals[KPI_UNITS], 10.0);
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_COST], 10.0 * 8.0);
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_MARGIN], 10.0 * 12.0);
}

// With VAT in use the margin is taken on the net price: 12 / 1.2 = 10, less the week cost 3, times
// 10 units is 70. Without it the margin uses the full 12 and the net revenue total stays 0. Gross
// revenue is 120 in either case.
TEST(EvaluateCosts, VatAndWeekCosts) {
    struct Case {
        int32_t useVat, costByTime;
        double revenueExVat, margin, cost;
    };
    // Price 12, VAT 20 %, pair cost 4, week cost 3, 10 units.
    const Case cases[] = {
        {1, 1, 100.0, 70.0, 30.0},
        {1, 0, 100.0, 60.0, 40.0},
        {0, 1, 0.0, 90.0, 30.0},
        {0, 0, 0.0, 80.0, 40.0},
    };
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 1, 1, 1, {"PRICE"});
        b.p->useVat = c.useVat;
        // When set, the cost of the week replaces the cost of the pair, 3 instead of 4; the two
        // are not added.
        b.p->costByTime = c.costByTime;
        b.pair(0, 0, 12.0, 12.0, 4.0, -1.0, 0.2);
        b.week(0, 0, 0, 10.0)->weekCost = 3.0;
        ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
        const double *k = b.p->kpiTotals;
        EXPECT_DOUBLE_EQ(k[KPI_UNITS], 10.0);
        EXPECT_DOUBLE_EQ(k[KPI_REVENUE], 120.0);
        EXPECT_DOUBLE_EQ(k[KPI_REVENUE_EXVAT], c.revenueExVat) << c.useVat << c.costByTime;
        EXPECT_DOUBLE_EQ(k[KPI_MARGIN], c.margin) << c.useVat << c.costByTime;
        EXPECT_DOUBLE_EQ(k[KPI_COST], c.cost) << c.useVat << c.costByTime;
    }
}

TEST(EvaluateCosts, OnlyOriginalItemsCountInTheTotals) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 1, {"PRICE"});
    b.p->items[1].isOrig = 0;
    for (int32_t i = 0; i < 2; ++i) {
        b.pair(i, 0, 10.0, 10.0);
        b.week(i, 0, 0, 7.0 + i);
    }
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    // The item outside the totals still gets its demand evaluated; only its contribution to the
    // sums is dropped.
    EXPECT_EQ(demandOf(b.p, 1, 0, 0), 8.0);
    EXPECT_EQ(b.p->kpiTotals[KPI_UNITS], 7.0);
    EXPECT_EQ(b.p->kpiTotals[KPI_REVENUE], 70.0);
}

// ---------------------------------------------------------------------------
// Share model
// ---------------------------------------------------------------------------

namespace {

// One group of two pairs at location 0 in one week: demands 60 (price
// ratio 0.8) and 40 (ratio 1), no own elasticities, time share 100.
struct ShareProblem {
    // The host has to stay ahead of the builder, whose initialiser uses it.
    kavtest::TestHost host;
    Builder b{host.problem(), 2, 1, 1, {"PRICE", "DISP"}};
    modelGroup *g = nullptr;
    ShareProblem(int32_t modelType = 1) {
        g = modeltest::twoPairShareGroup(b);
        g->modelType = modelType;
        // Level 1 is DISP. This group elasticity acts only when a plan delivers DISP to a member,
        // so evaluations without support are unaffected by it.
        g->shareElast[1] = 0.5;
        b.decisions();
    }
};

} // namespace

TEST(EvaluateShare, GroupDemandIsSharedOutByTheRatio) {
    struct Case {
        // With miscAdjFlg set the base is the mean of the contributions of the active pairs, 2 / 2
        // = 1, instead of their sum.
        int32_t modelType, miscAdjFlg;
        double base, factor;
    };
    // rho = (60 x 0.8 + 40 x 1) / 100 = 0.88; base: sum 2 or mean 1.
    const Case cases[] = {{1, 0, 2.0, std::pow(0.88, -2.0)},
                          {2, 0, 2.0, std::exp((0.88 - 1.0) * -2.0)},
                          {1, 1, 1.0, std::pow(0.88, -2.0)}};
    for (const Case &c : cases) {
        ShareProblem s(c.modelType);
        s.g->miscAdjFlg = c.miscAdjFlg;
        ASSERT_EQ(SetSubKPI(s.b.p, 1, 0), 0);
        // Group demand is base x time share x price factor. In the first case it is 2 x 100 x
        // 1.2913, about 258.26, shared out as about 154.96 and 103.31 in the proportion 60 to 40.
        double groupDemand = c.base * 100.0 * c.factor;
        EXPECT_EQ(s.g->memberDemand[0], 100.0);
        // Slot 0 belongs to PRICE and holds the demand weighted by price ratio, 60 x 0.8 + 40 =
        // 88. Dividing it by the member demand of 100 gives rho.
        EXPECT_DOUBLE_EQ(s.g->supportDemand[0], 88.0);
        EXPECT_EQ(s.g->miscAdjSum, 2.0);
        EXPECT_EQ(s.g->activeCount, 2);
        EXPECT_DOUBLE_EQ(s.g->groupDemand[0], groupDemand) << c.modelType << c.miscAdjFlg;
        EXPECT_DOUBLE_EQ(s.g->shareRatio[0], groupDemand / 100.0);
        EXPECT_DOUBLE_EQ(demandOf(s.b.p, 0, 0, 0), 60.0 * groupDemand / 100.0);
        EXPECT_DOUBLE_EQ(demandOf(s.b.p, 1, 0, 0), 40.0 * groupDemand / 100.0);
    }
}

TEST(EvaluateShare, SupportOfThePlanRaisesTheGroupDemand) {
    ShareProblem s;
    iltNode *t = iltFind(s.b.p, 1, 0, 0);
    t->assignBits = 1;
    t->supportBits = 1 << 1; // DISP on the pair of demand 40
    ASSERT_EQ(SetSubKPI(s.b.p, 0, 0), 0);
    // Slot 1 is DISP in the only week and sums the demand of the members that have this support.
    EXPECT_EQ(s.g->supportDemand[1 * 1 + 0], 40.0);
    // DISP covers 40 of the 100 units, so the group elasticity 0.5 acts with weight 0.4, a factor
    // of exp(0.2). Pairs without the support share in the gain, because one ratio scales the whole
    // group.
    double groupDemand = 2.0 * 100.0 * std::pow(0.88, -2.0) * std::exp(0.5 * 40.0 / 100.0);
    EXPECT_DOUBLE_EQ(s.g->groupDemand[0], groupDemand);
    EXPECT_DOUBLE_EQ(t->demand, 40.0 * groupDemand / 100.0);
}

TEST(EvaluateShare, KeepSavedDecidesWhetherThePreShareDemandIsSaved) {
    for (int keep : {0, 1}) {
        ShareProblem s;
        // The marker -1 cannot come from an evaluation. If it is still there afterwards, the field
        // was not written; otherwise it holds the 60 units from before the share step.
        iltFind(s.b.p, 0, 0, 0)->prevDemand = -1.0;
        ASSERT_EQ(SetSubKPI(s.b.p, 0, keep), 0);
        EXPECT_EQ(iltFind(s.b.p, 0, 0, 0)->prevDemand, keep ? -1.0 : 60.0) << keep;
    }
}

TEST(EvaluateShare, UnitVolumeDividesTheSharedDemand) {
    ShareProblem s;
    s.b.p->unitVolumeFlag = 1;
    // The volume divides only the demand shared out to this item. The weights in the group stay 60
    // and 40, so the ratio is unchanged at about 2.583; item 0 gets about 77.48 and item 1 about
    // 103.31.
    s.b.p->items[0].unitVolume = 2.0;
    ASSERT_EQ(SetSubKPI(s.b.p, 1, 0), 0);
    double ratio = 2.0 * std::pow(0.88, -2.0);
    EXPECT_DOUBLE_EQ(demandOf(s.b.p, 0, 0, 0), 60.0 * ratio / 2.0);
    EXPECT_DOUBLE_EQ(demandOf(s.b.p, 1, 0, 0), 40.0 * ratio);
}

TEST(EvaluateShare, GroupWithoutDemandGetsZeroShare) {
    ShareProblem s;
    iltFind(s.b.p, 0, 0, 0)->baseFcst = 0.0;
    // The member demand of 5e-8 lies within the tolerance and is treated as zero, so the group
    // ratio is set to 0 rather than computed by a division by a tiny number.
    iltFind(s.b.p, 1, 0, 0)->baseFcst = 5e-8;
    iltFind(s.b.p, 1, 0, 0)->assignBits = 1;
    iltFind(s.b.p, 1, 0, 0)->supportBits = 1 << 1;
    // The old values 9 must be replaced; otherwise a group without demand would go on using the
    // ratio of an earlier evaluation.
    s.g->groupDemand[0] = s.g->shareRatio[0] = 9.0;
    ASSERT_EQ(SetSubKPI(s.b.p, 0, 0), 0);
    EXPECT_EQ(s.g->groupDemand[0], 0.0);
    EXPECT_EQ(s.g->shareRatio[0], 0.0);
    EXPECT_EQ(demandOf(s.b.p, 1, 0, 0), 0.0);
}

TEST(EvaluateShare, PlanPriceRatioTakesTheLargerDiscount) {
    // In the plan, item 0 sells at 8 x 0.75 = 6 because 25 % beats 10 %, and item 1 at 10 x 0.9 =
    // 9. That gives (60 x 6 + 40 x 9) / 1000 = 0.72, against 0.88 in base mode.
    struct Case {
        int baseMode;
        double rho;
    };
    // Both weeks carry a week discount of 10 %; item 0 is promoted at a grid
    // discount of 25 %. Plan: (60 x 8 x 0.75 + 40 x 10 x 0.9) / 10 / 100;
    // base mode ignores both discounts: (60 x 8 + 40 x 10) / 10 / 100.
    const Case cases[] = {{0, 0.72}, {1, 0.88}};
    for (const Case &c : cases) {
        ShareProblem s;
        s.b.p->vehicleType = 1;
        s.b.candGroups({{0}}, {{0.25}}, 2);
        s.b.decisions();
        s.b.promote(0, 0);
        iltFind(s.b.p, 0, 0, 0)->priceFactor = 0.9;
        iltFind(s.b.p, 1, 0, 0)->priceFactor = 0.9;
        ASSERT_EQ(SetSubKPI(s.b.p, c.baseMode, 0), 0);
        EXPECT_DOUBLE_EQ(s.g->supportDemand[0], 100.0 * c.rho) << "base mode " << c.baseMode;
        EXPECT_DOUBLE_EQ(s.g->groupDemand[0], 2.0 * 100.0 * std::pow(c.rho, -2.0))
            << "base mode " << c.baseMode;
    }
}

TEST(EvaluateShare, StockedOutPairsCountInTheMemberDemandButNotInTheBase) {
    ShareProblem s;
    s.b.p->inventoryFlag = 1;
    ilFind(s.b.p, 1, 0)->inventory = 0.0; // out from the start
    iltNode *t = iltFind(s.b.p, 1, 0, 0);
    t->demand = 40.0; // left from an earlier evaluation, not recomputed
    // The forecast differs from the old demand of 40, so a member demand of 100 shows that the old
    // value was used and the forecast was not.
    t->baseFcst = 7.0;
    ASSERT_EQ(SetSubKPI(s.b.p, 1, 0), 0);
    // Only item 0's contribution of 0.5 is left; item 1 took its 1.5 out of the base.
    EXPECT_EQ(s.g->miscAdjSum, 0.5);
    EXPECT_EQ(s.g->activeCount, 1);
    EXPECT_EQ(s.g->memberDemand[0], 100.0);
    EXPECT_DOUBLE_EQ(s.g->supportDemand[0], 88.0);
    // Base 0.5 gives a group demand of about 64.57. The stocked-out pair is still scaled by the
    // common ratio, from 40 to about 25.83.
    double groupDemand = 0.5 * 100.0 * std::pow(0.88, -2.0);
    EXPECT_DOUBLE_EQ(s.g->groupDemand[0], groupDemand);
    EXPECT_DOUBLE_EQ(t->demand, 40.0 * groupDemand / 100.0);
}

TEST(EvaluateShare, StockOutLowersTheGroupBaseOfLaterWeeks) {
    kavtest::TestHost host;
    Builder b(host.problem(), 2, 1, 2, {"PRICE"});
    b.p->shareModel = 1;
    b.p->inventoryFlag = 1;
    // The cap applies to the demand after sharing: 60 units alone would exceed 50 too, but it is
    // the shared 120 that is cut. The weeks must be evaluated in order, since a stock-out in one
    // changes the group base of the next.
    b.pair(0, 0, 10.0, 10.0, 0.0, 50.0);
    b.pair(1, 0, 10.0, 10.0);
    for (int32_t w = 0; w < 2; ++w) {
        b.week(0, 0, w, 60.0);
        b.week(1, 0, w, 40.0);
    }
    b.modelGroups(1);
    b.member(0, 0, 0, 0.0, 0.5);
    b.member(0, 1, 0, 0.0, 1.5);
    b.subProblems();
    modelGroup *g = &b.p->modelGroups[0];
    g->timeShare[0] = g->timeShare[1] = 100.0;
    g->shareElast[0] = -2.0;
    ASSERT_EQ(SetSubKPI(b.p, 1, 0), 0);
    // Week 0: base 2, ratio 2, demands 120 and 80; item 0 is capped at 50
    // and leaves the base. Week 1: only item 1's 40 at price ratio 1, base
    // 1.5, group demand 150.
    EXPECT_EQ(demandOf(b.p, 0, 0, 0), 50.0);
    EXPECT_EQ(demandOf(b.p, 1, 0, 0), 80.0);
    EXPECT_EQ(g->memberDemand[1], 40.0);
    EXPECT_DOUBLE_EQ(g->groupDemand[1], 150.0);
    EXPECT_EQ(demandOf(b.p, 0, 0, 1), 0.0);
    EXPECT_DOUBLE_EQ(demandOf(b.p, 1, 0, 1), 150.0);
    // The totals add the capped and shared demands: 50 + 80 in week 0 and 0 + 150 in week 1.
    EXPECT_DOUBLE_EQ(b.p->kpiTotals[KPI_UNITS], 280.0);
}

// The same item is in two groups, one for each location, so a mask carried over from one location
// to the other would show at once in the group demands.
TEST(EvaluateShare, SupportOfEachLocationByItsOwnVehicles) {
    // Vehicles limited to locations, not to weeks: category 0 (DISP) runs at
    // location 0 only. The share step takes each location's own mask, not
    // the one the demand step left for the last location.
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 2, 1, {"PRICE", "DISP"});
    planProblem *p = b.p;
    p->shareModel = 1;
    b.pair(0, 0, 10.0, 10.0);
    b.week(0, 0, 0, 50.0);
    b.pair(0, 1, 10.0, 10.0);
    b.week(0, 1, 0, 30.0);
    b.modelGroups(2);
    b.member(0, 0, 0, 0.0, 1.0);
    b.member(1, 0, 1, 0.0, 1.0);
    b.subProblems();
    for (int32_t n = 0; n < 2; ++n) {
        p->modelGroups[n].timeShare[0] = 100.0;
        p->modelGroups[n].shareElast[1] = 0.5;
    }
    b.vehicles({{-1, 1, -1}});
    p->vehByLocation = 1;
    p->vehByWeek = 0;
    p->weekVehCats[0] = 1;
    p->locations[0].vehCatBits = 1;
    // The week has category 0, but location 1 does not, so the intersection is empty there
    // although the item is promoted at both locations.
    p->locations[1].vehCatBits = 0;
    b.candGroups({{0}});
    b.decisions();
    b.promote(0);
    ASSERT_EQ(SetSubKPI(p, 0, 0), 0);
    const modelGroup *g0 = &p->modelGroups[0], *g1 = &p->modelGroups[1];
    EXPECT_EQ(g0->supportDemand[1], 50.0);
    EXPECT_EQ(g1->supportDemand[1], 0.0);
    // DISP covers all 50 units of the group, so its elasticity 0.5 acts in full: 100 x exp(0.5),
    // about 164.87. The other group keeps 100.
    EXPECT_DOUBLE_EQ(g0->groupDemand[0], 100.0 * std::exp(0.5));
    EXPECT_DOUBLE_EQ(g1->groupDemand[0], 100.0);
}

// Model type 3 is neither of the two forms the share step knows. The failure shows both in the
// return value 5 and in a message on the host, so callers have to check the result before using
// the totals.
TEST(EvaluateShare, UnknownModelTypeIsARunTimeError) {
    ShareProblem s(3);
    EXPECT_EQ(SetSubKPI(s.b.p, 1, 0), 5);
    EXPECT_EQ(s.host.errors(),
              std::vector<std::string>{"ERROR: Unknown model type in evaluation (SetSubKPI of util)."});
}

// ---------------------------------------------------------------------------
// Compact cross effects
// ---------------------------------------------------------------------------

namespace {

// Items 0, 1, 2 at location 0 in one group, all with value 0 of attribute 0;
// sales averages 5, 1 and 3. Item 0 has the cross elasticities -0.8 (PRICE)
// and 0.4 (DISP) and the own elasticities -2 and 0.3.
struct CrossProblem {
    // As the builder's initialiser calls the host, this member must come first.
    kavtest::TestHost host;
    Builder b{host.problem(), 3, 1, 1, {"PRICE", "DISP"}};
    CrossProblem() {
        planProblem *p = b.p;
        const double sales[] = {5.0, 1.0, 3.0};
        // Only item 1 is priced off its reference, at a ratio of 8 / 10 = 0.8. Items 0 and 2 have
        // ratio 1 and exert no price effect in base mode.
        const double price[] = {10.0, 8.0, 10.0};
        b.modelGroups(1);
        for (int32_t i = 0; i < 3; ++i) {
            b.pair(i, 0, price[i], 10.0, 0.0, -1.0)->modelType = 1;
            b.week(i, 0, 0, 100.0);
            b.member(0, i, 0, sales[i]);
        }
        p->nAttributes = 1;
        p->attributes = b.alloc<attrDef>(1);
        for (int32_t i = 0; i < 3; ++i) {
            attrPair *a = b.alloc<attrPair>(1);
            a->attrIdx = 0;
            a->valueIdx = 0;
            p->items[i].attrList = a;
        }
        // Both tables are created before entries are added to them. The cross elasticities refer
        // to an attribute value, and the member table lists the items that carry it.
        EXPECT_EQ(createTable(p, TABLE_CROSS_ELAST, 4), 0);
        EXPECT_EQ(createTable(p, TABLE_VALUE_MEMBERS, 4), 0);
        // The last two arguments are the support level and the elasticity.
        EXPECT_EQ(setCrossElast(p, 0, 0, 0, 1, 0, -0.8), 0);
        EXPECT_EQ(setCrossElast(p, 0, 0, 0, 1, 1, 0.4), 0);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(addValueMember(p, 0, 0, 0, i), 0);
        b.elast(0, 0, 0, -2.0);
        b.elast(0, 0, 1, 0.3);
    }
    // The matrix has one row per item and one column per support level. A row holds the effect of
    // that item on the item the matrix was last built for, so its contents change with the next
    // call of compactCrossEffects.
    const double *row(int32_t i) const { return b.p->crossMatrix + i * b.p->nSupportLevels; }
};

} // namespace

TEST(EvaluateCross, CrossElasticitiesAreSpreadBySalesAverage) {
    CrossProblem c;
    c.b.p->crossMatrix[0] = 9.0; // stale values are cleared first
    EXPECT_EQ(compactCrossEffects(c.b.p, 0, 0), 1);
    // The row of the target itself holds its own elasticities unchanged; only the rows of the
    // other items are spread.
    EXPECT_EQ(c.row(0)[0], -2.0);
    EXPECT_EQ(c.row(0)[1], 0.3);
    // The target's sales average of 5 is left out of the sum. Items 1 and 2 have 1 + 3 = 4, so
    // they take one and three quarters: -0.2 and -0.6 for price, 0.1 and 0.3 for DISP.
    EXPECT_DOUBLE_EQ(c.row(1)[0], -0.8 / 4.0);
    EXPECT_DOUBLE_EQ(c.row(1)[1], 0.4 / 4.0);
    EXPECT_DOUBLE_EQ(c.row(2)[0], -0.8 * 3.0 / 4.0);
    EXPECT_DOUBLE_EQ(c.row(2)[1], 0.4 * 3.0 / 4.0);
}

TEST(EvaluateCross, StockedOutItemsAndMissingPairsTakeNoShare) {
    CrossProblem c;
    ilFind(c.b.p, 2, 0)->stockOut = 1;
    compactCrossEffects(c.b.p, 0, 0);
    // With item 2 out of stock only item 1's average remains in the sum, so it takes the whole
    // -0.8 and the total effect is preserved.
    EXPECT_DOUBLE_EQ(c.row(1)[0], -0.8);
    EXPECT_EQ(c.row(2)[0], 0.0);
    EXPECT_EQ(compactCrossEffects(c.b.p, 0, 1), -1); // no pair at location 1
}

TEST(EvaluateCross, DemandActsThroughThePricesOfTheGroup) {
    CrossProblem c;
    c.b.p->compactCrossEffect = 1;
    ASSERT_EQ(SetSubKPI(c.b.p, 1, 0), 0);
    // Item 0 at ratio 1 is moved only by item 1's price (ratio 0.8).
    EXPECT_DOUBLE_EQ(demandOf(c.b.p, 0, 0, 0), 100.0 * std::pow(0.8, -0.2));
    // Items 1 and 2 have neither cross entries nor other items' effects;
    // item 1's own row is empty too.
    EXPECT_EQ(demandOf(c.b.p, 1, 0, 0), 100.0);
    EXPECT_EQ(demandOf(c.b.p, 2, 0, 0), 100.0);
}

TEST(EvaluateCross, PlanSupportsAndPricesOfTheOtherItemsAct) {
    struct Case {
        int32_t targetModelType; // item 1, whose price acts, stays LOG-LOG
        double priceFactor;
    };
    // Item 1 is promoted (support DISP, grid discount 0.25 against a week
    // discount of 0.1: ratio 8 / 10 x 0.75 = 0.6) and acts on item 0 through
    // its cross row (-0.2, 0.1); item 2 has an assignment of DISP without a
    // decision and acts through (-0.6, 0.3). The target's model type decides
    // the form of every price effect on its demand.
    const Case cases[] = {{1, std::pow(0.6, -0.2)}, {2, std::exp((0.6 - 1.0) * -0.2)}};
    for (const Case &c : cases) {
        CrossProblem x;
        planProblem *p = x.b.p;
        p->compactCrossEffect = 1;
        p->vehicleType = 2;
        // Only the target changes its type; item 1 stays at type 1. The second case would fail if
        // the form were chosen by the item whose price acts.
        ilFind(p, 0, 0)->modelType = c.targetModelType;
        x.b.candGroups({{1}}, {{0.25}}, 2);
        x.b.decisions();
        x.b.promote(0, 0);
        p->defaultSupportMask = 1 << 1;
        // A week discount of 0.1 loses against the grid discount of 0.25. Multiplying the two
        // would give the ratio 0.54 instead of 0.6.
        iltFind(p, 1, 0, 0)->priceFactor = 0.9;
        iltNode *u = iltFind(p, 2, 0, 0);
        u->assignBits = 1;
        u->supportBits = 1 << 1;
        ASSERT_EQ(SetSubKPI(p, 0, 0), 0);
        // The 0.3 is item 2's cross effect and the 0.1 is item 1's. Item 0's own DISP elasticity
        // is also 0.3, but it does not act, because item 0 has no support itself.
        double d0 = 100.0 * std::exp(0.3) * std::exp(0.1) * c.priceFactor;
        EXPECT_DOUBLE_EQ(demandOf(p, 0, 0, 0), d0) << c.targetModelType;
        EXPECT_EQ(demandOf(p, 1, 0, 0), 100.0);
        EXPECT_EQ(demandOf(p, 2, 0, 0), 100.0);
        // Item 1 sells at 8 x 0.75 = 6; its demand stays at 100 because it has no elasticities of
        // its own.
        EXPECT_DOUBLE_EQ(p->kpiTotals[KPI_REVENUE], d0 * 10.0 + 100.0 * 6.0 + 100.0 * 10.0);
    }
}

// ---------------------------------------------------------------------------
// Prices under evaluation and the decision vector
// ---------------------------------------------------------------------------

TEST(EvaluatePrices, PlanPricesTakeEffectWhereGiven) {
    kavtest::TestHost host;
    Builder b(host.problem(), 3, 1, 1, {"PRICE"});
    // Neither a negative plan price nor zero counts as given, so those items keep 5. Only 7.5
    // replaces the price.
    const double planPrice[] = {-1.0, 0.0, 7.5};
    for (int32_t i = 0; i < 3; ++i) b.pair(i, 0, 5.0, 5.0)->planPrice = planPrice[i];
    setEvalPrices(b.p, 2);
    EXPECT_EQ(ilFind(b.p, 0, 0)->price, 5.0);
    EXPECT_EQ(ilFind(b.p, 1, 0)->price, 5.0);
    EXPECT_EQ(ilFind(b.p, 2, 0)->price, 7.5);
    // Mode 1 goes back to the current prices, so switching to plan prices must not lose them.
    setEvalPrices(b.p, 1);
    EXPECT_EQ(ilFind(b.p, 2, 0)->price, 5.0);
}

TEST(DecisionVector, LengthByVehicleTypeAndCleared) {
    struct Case {
        int32_t vehicleType;
        int32_t length;
    };
    // Types 1 and 2 need one entry per grid point on top of what type 0 has: 3 + 2 + 2 = 7, and 9
    // + 7 = 16.
    const Case cases[] = {{0, 9}, {1, 16}, {2, 16}};
    for (const Case &c : cases) {
        kavtest::TestHost host;
        Builder b(host.problem(), 7, 1, 1, {"PRICE"});
        b.p->vehicleType = c.vehicleType;
        b.candGroups({{0, 1}, {2, 3}, {4, 5, 6}}, {{0.1, 0.2, 0.3}, {0.1, 0.2}, {0.1, 0.2}});
        b.p->nTargets = 2;
        ASSERT_EQ(setUpDecisionVector(b.p), 0);
        ASSERT_NE(b.p->decision, nullptr);
        EXPECT_EQ(b.p->decisionLen, c.length) << c.vehicleType;
        for (int32_t n = 0; n < b.p->decisionLen; ++n) EXPECT_EQ(b.p->decision[n], 0.0);
        // Freeing must also reset the pointer, so that nothing later reads a released vector.
        freeLargeTables(b.p);
        EXPECT_EQ(b.p->decision, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The model phase
// ---------------------------------------------------------------------------

TEST(ModelPhase, BaseEvaluationAtCurrentPricesThenPlanPrices) {
    modeltest::ModelHost h;
    plantest::Catalog c;
    c.sptlevels = "name\nPRICE\nDISP\n";
    // One vehicle in weeks 1 and 2 of four at every location: masks by week.
    c.vehcats = "catsk,vgflag,weeks:char(500),locgp\n1,1,\"1,2\",\n";
    c.sptmap = "catsk,mapnum,support:char(40)\n1,5,DISP\n";
    h.catalog(c);
    h.il("item,loc,curprice,refprice,cost\n1,10,5,5,1\n2,10,5,5,1\n");
    h.ilt("item,loc,time,basefcst,discount\n1,10,1,100,0\n2,10,1,50,0\n");
    // Only item 1 gets a plan price, so item 2 shows what happens without one.
    h.planPrices("item,loc,price\n1,10,4\n");
    h.modelGroups("item,loc,parent,sales\n1,10,7,1\n2,10,7,1\n");
    h.ownElast("item,loc,model,val,level\n1,10,1,-2,PRICE\n2,10,1,-2,PRICE\n");
    // The lower bound is given as -1 and is resolved during the model phase to the value the base
    // evaluation found, checked below.
    h.targets("itemgroup,locgroup,kpi,lb,ub,type,priority\n-1,-1,1,-1,,1,1\n");
    planProblem *p = h.startPlan();
    // The plan prices are read before the model phase, yet the base evaluation inside it must
    // still run at current prices and switch over only afterwards.
    ASSERT_EQ(readPlanPrices(p), 0);
    ASSERT_EQ(readModelPhase(p), 0);
    EXPECT_TRUE(h.errors().empty());

    // Base demands at the current price 5, not the plan price 4.
    EXPECT_EQ(plantest::iltOf(p, 1, 10, 1)->demand, 100.0);
    // At the plan price of 4 the ratio 0.8 would have given 156.25 units instead of 100.
    EXPECT_EQ(plantest::iltOf(p, 1, 10, 1)->prevDemand, 100.0);
    EXPECT_EQ(p->kpiTotals[KPI_REVENUE], 750.0);
    EXPECT_EQ(plantest::ilOf(p, 1, 10)->price, 4.0);
    EXPECT_EQ(plantest::ilOf(p, 2, 10)->price, 5.0);
    ASSERT_EQ(p->nTargets, 1);
    // The bound is the base revenue at current prices, (100 + 50) x 5 = 750. It would be wrong if
    // the switch to plan prices came before the evaluation.
    EXPECT_EQ(p->targets[0].lowerBound, 750.0);

    EXPECT_NE(p->crossMatrix, nullptr);
    ASSERT_NE(p->weekSupportMask, nullptr);
    // Weeks 1 and 2 of the input are indices 0 and 1 here, and the vehicle does not run in the
    // other two, so their masks are empty.
    const int32_t disp = 1 << 1;
    EXPECT_EQ(std::vector<int32_t>(p->weekSupportMask, p->weekSupportMask + 4),
              (std::vector<int32_t>{disp, disp, 0, 0}));
}

TEST(ModelPhase, SupportMasksByWhatTheVehiclesDependOn) {
    struct Case {
        const char *what;
        const char *weeks, *locgp;
        int32_t defaultMask;
        bool weekMasks;
    };
    // One vehicle delivering DISP (level 1), in some or all of the 4 weeks,
    // at every location or only at location group 70. Share model off.
    const int32_t disp = 1 << 1;
    // A mask can be computed in advance only if it is the same at every location. A vehicle
    // running everywhere and in all weeks needs just the default mask; a limit to a location group
    // leaves the default at 0 and the week masks null, so evaluation has to work out the mask for
    // each location.
    const Case cases[] = {
        {"every week and location: one mask", "1,2,3,4", "", disp, false},
        {"limited to a location group: nothing precomputed", "1,2,3,4", "70", 0, false},
        {"limited to weeks and locations: nothing precomputed", "1,2", "70", 0, false},
    };
    for (const Case &c : cases) {
        modeltest::ModelHost h;
        plantest::Catalog cat;
        cat.sptlevels = "name\nPRICE\nDISP\n";
        cat.locgroups = "group,loc\n70,10\n";
        cat.vehcats = std::string("catsk,vgflag,weeks:char(500),locgp\n1,1,\"") + c.weeks +
                      "\"," + c.locgp + "\n";
        cat.sptmap = "catsk,mapnum,support:char(40)\n1,5,DISP\n";
        h.catalog(cat);
        h.il("item,loc,curprice,refprice,cost\n1,10,5,5,1\n");
        h.ilt("item,loc,time,basefcst,discount\n1,10,1,100,0\n");
        h.modelGroups("item,loc,parent,sales\n1,10,7,1\n");
        h.ownElast("item,loc,model,val,level\n1,10,1,-2,PRICE\n");
        h.targets("itemgroup,locgroup,kpi,lb,ub,type,priority\n");
        planProblem *p = h.startPlan();
        ASSERT_EQ(readModelPhase(p), 0) << c.what;
        EXPECT_EQ(p->defaultSupportMask, c.defaultMask) << c.what;
        EXPECT_EQ(p->weekSupportMask != nullptr, c.weekMasks) << c.what;
        // Without the share model no group gets sub-problem arrays, but the
        // cross-effect matrix is there.
        ASSERT_EQ(p->nModelGroups, 1);
        // Code that uses these arrays must depend on the share model being on, because the groups
        // exist here while their array pointers are null.
        EXPECT_EQ(p->modelGroups[0].groupDemand, nullptr) << c.what;
        EXPECT_EQ(p->modelGroups[0].supportDemand, nullptr) << c.what;
        EXPECT_NE(p->crossMatrix, nullptr) << c.what;
    }
}

TEST(DecisionVector, NoMemoryIsReportedAndMarked) {
    kavtest::TestHost host;
    Builder b(host.problem(), 1, 1, 1, {"PRICE"});
    b.candGroups({{0}});
    // The count is raised only after the group has been built, so that just the vector becomes too
    // large: 2 to the power 20 entries of 8 bytes.
    b.p->nCandGroups = 1 << 20; // a vector of 8 MB
    // The limit is set relative to the memory already in use, leaving 1024 bytes. What was built
    // so far stays valid and the vector is the allocation that fails.
    host.setMemoryLimit(host.runtime().bytesInUse() + 1024);
    EXPECT_EQ(setUpDecisionVector(b.p), 4);
    // After the failure the pointer must be null, so that it cannot be taken for a usable vector.
    EXPECT_EQ(b.p->decision, nullptr);
    EXPECT_EQ(host.errors(), std::vector<std::string>{
                                 "ERROR: Insufficient memory for initializing mathematical model."});
    EXPECT_TRUE(modeltest::ModelHost::recorded(b.p, 351, -1, -1, -1));
}
