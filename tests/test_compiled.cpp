// The compiled evaluation against the evaluation through the keyed tables:
// on generated problems and random decision vectors, both must leave the
// same bits in every demand, saved demand, pair state, share array and
// total, evaluation after evaluation, and a candidate evaluated against the
// main state must give the totals and the violation of the same plan
// evaluated through the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/compiled.h"
#include "engine/engine.h"
#include "engine/pricing.h"
#include "engine/search.h"
#include "model_builder.h"
#include "store/pairindex.h"
#include "store/pool.h"
#include "store/tables.h"
#include "support/testhost.h"

using modeltest::Builder;
using modeltest::VehCat;

namespace {

// The table below fills these fields by position, so a new switch belongs at the same place in
// every row; inserted in the middle, it would shift the booleans after it without a compile error.
struct Knobs {
    const char *name;
    bool share, cross, inventory, vehicles, assign, weekCosts, tiers, vat, unitVolume;
    int32_t vehicleType; // 0 SUPPORTONLY, 1 PRICEDISCONLY, 2 PRICEANDSUPPORT
};

// Every model switch alone, and together.
const Knobs kKnobs[] = {
    {"own", false, false, false, false, false, false, false, false, false, 1},
    {"own_support", false, false, false, true, false, false, false, false, false, 0},
    {"own_both", false, false, false, true, true, false, false, false, false, 2},
    {"share", true, false, false, false, false, false, false, false, false, 1},
    {"share_volume", true, false, false, true, true, false, false, false, true, 2},
    {"cross", false, true, false, false, false, false, false, false, false, 1},
    {"cross_support", false, true, false, true, true, false, false, false, false, 2},
    {"inventory", false, false, true, false, false, false, false, false, false, 1},
    {"inventory_share", true, false, true, true, false, false, false, false, false, 2},
    {"inventory_cross", false, true, true, false, false, false, false, false, false, 1},
    {"costs_tiers_vat", false, false, false, false, false, true, true, true, false, 1},
    {"everything", true, true, true, true, true, true, true, true, true, 2},
};

// All randomness of a test comes from one seeded engine, so a seed reproduces a problem exactly.
// The draws form one sequence: an added, removed or moved call changes every value drawn after it.
class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    // A value with the oddities data has: exact zeros, values within the
    // tolerance, negatives.
    double elasticity() {
        // Of ten equally likely picks, 0 gives an exact zero, 1 gives plus or minus 5e-8, and the
        // other eight draw from -3.0 to 1.5, so positive values turn up too.
        int32_t k = pick(0, 9);
        if (k == 0) return 0.0;
        if (k == 1) return chance(0.5) ? 5e-8 : -5e-8;
        return uniform(-3.0, 1.5);
    }

private:
    std::mt19937 rng_;
};

// A generated problem in memory, with everything the readers would have
// left before the first evaluation.
struct Case {
    // The problem is obtained from this host, so p is only good as long as the Case lives.
    kavtest::TestHost host;
    planProblem *p = nullptr;
};

// Builds the problem in dependency order: pairs and weeks first, then the model groups that look
// the pairs up, then the cross effects that walk the group members, then candidate groups, tiers
// and vehicles. It returns void because the ASSERT macros need that, and a failed one leaves only
// this function.
void generate(Case &c, const Knobs &k, uint32_t seed) {
    Gen g(seed);
    const int32_t nItems = g.pick(5, 12), nLocs = g.pick(1, 4), nWeeks = g.pick(1, 6);
    std::vector<std::string> levels = {"PRICE", "DISPLAY", "FEATURE"};
    // Twenty in a hundred problems lose the price level, and 0.8 * 0.3, or 24 in a hundred, get
    // four levels in another order. The level count is thus 2, 3 or 4, and the position of PRICE
    // is not fixed.
    if (g.chance(0.2)) levels = {"DISPLAY", "FEATURE"}; // no price level
    else if (g.chance(0.3)) levels = {"FEATURE", "PRICE", "DISPLAY", "TPR"};
    Builder b(c.host.problem(), nItems, nLocs, nWeeks, levels);
    planProblem *p = b.p;
    c.p = p;
    const int32_t nL = p->nSupportLevels;
    p->vehicleType = k.vehicleType;
    p->shareModel = k.share ? 1 : 0;
    p->compactCrossEffect = k.cross ? 1 : 0;
    p->inventoryFlag = k.inventory ? 1 : 0;
    p->useVat = k.vat ? 1 : 0;
    p->costByTime = k.weekCosts ? 1 : 0;
    p->unitVolumeFlag = k.unitVolume ? 1 : 0;
    for (int32_t i = 0; i < nItems; ++i) {
        p->items[i].isOrig = g.chance(0.85) ? 1 : 0;
        if (k.unitVolume) p->items[i].unitVolume = g.chance(0.1) ? 0.0 : g.uniform(0.2, 3.0);
    }

    // Pairs and their weeks.
    for (int32_t i = 0; i < nItems; ++i)
        for (int32_t l = 0; l < nLocs; ++l) {
            // About a fifth of the item and location combinations get no pair at all, so later
            // steps must look a pair up before using it.
            if (!g.chance(0.8)) continue;
            double inventory = -1.0;
            // Exact zeros appear only for odd seeds. For even seeds the test stops before the
            // chance is drawn, so pairs start with 20 to 400 units. Without the inventory switch
            // the value stays -1.0.
            if (k.inventory) inventory = seed % 2 == 1 && g.chance(0.15) ? 0.0 : g.uniform(20.0, 400.0);
            ilNode *node = b.pair(i, l, g.uniform(1.0, 10.0), g.uniform(1.0, 10.0),
                                  g.uniform(0.0, 5.0), inventory, k.vat ? g.uniform(0.0, 0.25) : 0.0);
            // One pair in six gets type 3; the rest are split evenly between 1 and 2.
            node->modelType = g.pick(0, 5) == 0 ? 3 : g.pick(1, 2);
            node->salesAvg = g.uniform(0.0, 10.0);
            for (int32_t w = 0; w < nWeeks; ++w) {
                // Missing weeks leave gaps in a pair's run of weeks, and a pair may end up with
                // none.
                if (!g.chance(0.85)) continue;
                // The factor is 1.0 in 70 of a hundred weeks, and 0.9 or 0.75 in 15 each.
                double pf = g.chance(0.7) ? 1.0 : (g.chance(0.5) ? 0.9 : 0.75);
                iltNode *t = b.week(i, l, w, g.chance(0.1) ? 0.0 : g.uniform(1.0, 100.0), pf);
                if (k.weekCosts) t->weekCost = g.uniform(0.0, 6.0);
                if (k.assign && g.chance(0.3)) {
                    t->assignBits = g.pick(1, 3);
                    // Any combination of levels can come up, the empty one included: with three
                    // levels the range is 0 to 7.
                    t->supportBits = g.pick(0, (1 << nL) - 1);
                }
            }
            // One pair in ten is left without any elasticity entry, which is a different case from
            // an entry that holds zero.
            if (g.chance(0.9))
                for (int32_t lv = 0; lv < nL; ++lv) b.elast(i, l, lv, g.elasticity());
        }
    if (k.inventory) {
        // Inventory only counts once a pair has weeks; a few are out of
        // stock from the start.
        ilNode *nodes = (ilNode *)p->ilTable.entries;
        // Tiny but nonzero stock, again only for odd seeds, tests the tolerance rather than an
        // exact comparison with zero.
        for (int32_t n = 0; n < p->ilTable.count; ++n)
            if (seed % 2 == 1 && g.chance(0.1)) nodes[n].inventory = 5e-8;
    }

    // Model groups: items in threes at each location.
    const int32_t perLoc = (nItems + 2) / 3;
    b.modelGroups(perLoc * nLocs);
    for (int32_t i = 0; i < nItems; ++i)
        for (int32_t l = 0; l < nLocs; ++l)
            if (ilFind(p, i, l)) b.member(l * perLoc + i / 3, i, l, g.uniform(0.5, 5.0), g.uniform(-1.0, 3.0));
    for (int32_t m = 0; m < p->nModelGroups; ++m) {
        modelGroup *group = &p->modelGroups[m];
        group->modelType = g.pick(1, 2);
        group->miscAdjFlg = g.chance(0.5) ? 1 : 0;
        for (int32_t lv = 0; lv < nL; ++lv) group->shareElast[lv] = g.elasticity();
        // A zero share in one week out of ten covers the case where a group has nothing to divide
        // in that week.
        for (int32_t w = 0; w < nWeeks; ++w) group->timeShare[w] = g.chance(0.1) ? 0.0 : g.uniform(5.0, 80.0);
    }
    if (k.share) b.subProblems();

    // Cross effects: one or two attributes of two values each.
    if (k.cross) {
        // Both tables have to exist before the loops below add members and elasticities to them.
        p->nAttributes = g.pick(1, 2);
        p->attributes = b.alloc<attrDef>(p->nAttributes);
        for (int32_t a = 0; a < p->nAttributes; ++a) p->attributes[a].nValues = 2;
        ASSERT_EQ(createTable(p, TABLE_CROSS_ELAST, 64), 0);
        ASSERT_EQ(createTable(p, TABLE_VALUE_MEMBERS, 64), 0);
        for (int32_t i = 0; i < nItems; ++i)
            for (int32_t a = 0; a < p->nAttributes; ++a) {
                // An item may lack an attribute. New entries go to the head of the list, so an
                // item with both attributes holds attribute 1 before attribute 0.
                if (!g.chance(0.8)) continue;
                attrPair *ap = b.alloc<attrPair>(1);
                ap->attrIdx = a;
                ap->valueIdx = g.pick(0, 1);
                ap->next = p->items[i].attrList;
                p->items[i].attrList = ap;
            }
        for (int32_t m = 0; m < p->nModelGroups; ++m)
            for (const intNode *it = p->modelGroups[m].itemList; it; it = it->next) {
                const int32_t i = it->value;
                for (const attrPair *ap = p->items[i].attrList; ap; ap = ap->next) {
                    ASSERT_EQ(addValueMember(p, m, ap->attrIdx, ap->valueIdx, i), 0);
                    // A member gets cross elasticities for all levels or for none, so that lookups
                    // which find nothing are covered as well.
                    if (g.chance(0.8)) {
                        for (int32_t lv = 0; lv < nL; ++lv)
                            ASSERT_EQ(setCrossElast(p, m, ap->attrIdx, i, 1, lv, g.elasticity()), 0);
                    }
                }
            }
    }

    // Candidate groups with their grid points, a price rule each.
    const int32_t nGroups = g.pick(1, 4);
    std::vector<std::vector<int32_t>> members(nGroups);
    std::vector<std::vector<double>> points(nGroups);
    // Each item lands in one group at most, and about four in ten in none. A group may therefore
    // be empty, and with zero grid points drawn below it may also have no point to choose.
    for (int32_t i = 0; i < nItems; ++i)
        if (g.chance(0.6)) members[g.pick(0, nGroups - 1)].push_back(i);
    for (int32_t m = 0; m < nGroups; ++m) {
        int32_t n = g.pick(0, 3);
        for (int32_t q = 0; q < n; ++q) points[m].push_back(g.uniform(0.05, 0.6));
    }
    b.candGroups(members, points, 2);
    for (int32_t m = 0; m < nGroups; ++m) p->candRules[m].prValType = g.pick(1, 4);

    // Vendor tiers, with boundaries near the units of the candidate items so
    // that plans cross them.
    if (k.tiers) {
        // Adds up the base forecasts of the items in a candidate group, which is why this runs
        // after the groups are made.
        double units = 0.0;
        const iltNode *weeks = (const iltNode *)p->iltTable.entries;
        for (int32_t n = 0; n < p->iltTable.count; ++n)
            if (p->items[weeks[n].itemIdx].candGroupIdx >= 0) units += weeks[n].baseFcst;
        p->tieredVendDeal = g.pick(1, 3);
        // Tier t starts between 0.6 + 0.3t and 0.8 + 0.3t of those units. For 1000 units that
        // gives 600 to 800, 900 to 1100 and 1200 to 1400, so the boundaries rise from tier to
        // tier.
        for (int32_t t = 0; t < p->tieredVendDeal; ++t)
            p->vendorTiers[t] = {(int32_t)(units * (0.6 + 0.3 * t + g.uniform(0.0, 0.2))), g.pick(2, 3),
                                 g.uniform(0.01, 0.4)};
    }

    // Vehicles: categories in partner pairs, by week and by location.
    if (k.vehicles) {
        // The first two categories name each other as partner and the third has none. The
        // remainder by nL keeps the level indexes valid when there are only two levels, where 2 %
        // 2 becomes 0.
        b.vehicles({{1, 1 % nL, 2 % nL}, {0, 2 % nL, 1 % nL}, {-1, nL - 1, -1}});
        // Three categories make three bits, hence 0 to 7; 0 means a week or location without any
        // vehicle.
        for (int32_t w = 0; w < nWeeks; ++w) p->weekVehCats[w] = g.pick(0, 7);
        for (int32_t l = 0; l < nLocs; ++l) p->locations[l].vehCatBits = g.pick(0, 7);
        p->vehByLocation = g.chance(0.5) ? 1 : 0;
        p->vehByWeek = g.chance(0.5) ? 1 : 0;
        // Masks are worked out ahead only when vehicles don't depend on the location: one for the
        // whole problem, or one per week. They are built from the categories and week bits, so
        // both must be set first.
        if (p->vehByLocation == 0) {
            if (p->vehByWeek == 0) {
                p->defaultSupportMask = vehicleSupportMask(p, p->weekVehCats[0]);
            } else {
                p->weekSupportMask = b.alloc<int32_t>(nWeeks);
                for (int32_t w = 0; w < nWeeks; ++w)
                    p->weekSupportMask[w] = vehicleSupportMask(p, p->weekVehCats[w]);
            }
        }
    }


    // Target rules over all items and locations, over an item group with a
    // repeated member, and over part of the locations.
    b.itemGroups({{0, {nItems - 1, 0, nItems - 1}}});
    b.locGroups({{0, {nLocs - 1}}});
    p->nTargets = g.pick(0, 4);
    p->targets = b.alloc<kpiTarget>(p->nTargets);
    for (int32_t t = 0; t < p->nTargets; ++t) {
        kpiTarget *rule = &p->targets[t];
        rule->itemGroupIdx = g.pick(0, 1);
        rule->locGroupIdx = g.pick(0, 1);
        rule->kpi = g.pick(1, 4);
        // The two ranges overlap, so a rule may ask for at least 1800 and at most 1200, which no
        // plan can meet; the violation is then never zero.
        rule->lowerBound = g.chance(0.3) ? kNoLowerBound : g.uniform(0.0, 2000.0);
        rule->upperBound = g.chance(0.3) ? kNoUpperBound : g.uniform(1000.0, 9000.0);
        // This total is bounded by fractions instead of amounts, so both bounds are drawn again on
        // a scale below 1.
        if (rule->kpi == 3) {
            rule->lowerBound = g.uniform(0.0, 0.5);
            rule->upperBound = g.chance(0.5) ? kNoUpperBound : g.uniform(0.5, 0.9);
        }
        rule->type = 1;
        rule->obsNum = t + 1;
    }
    b.decisions();
}

// Every field an evaluation writes, as bits.
struct Snapshot {
    // Values are stored without names, in the order in which snapshot() visits the records.
    // restore() has to read them in that same order, so a field added to one must be added at the
    // same place in the other.
    std::vector<uint64_t> bits;
    std::vector<int32_t> ints;
};

// Comparing bits is stricter than comparing doubles: 0.0 and -0.0 count as different, while a NaN
// equals another with the same bits, which == would deny.
void put(Snapshot &s, double v) { s.bits.push_back(std::bit_cast<uint64_t>(v)); }

Snapshot snapshot(const planProblem *p) {
    Snapshot s;
    const iltNode *weeks = (const iltNode *)p->iltTable.entries;
    for (int32_t n = 0; n < p->iltTable.count; ++n) {
        put(s, weeks[n].demand);
        put(s, weeks[n].prevDemand);
    }
    const ilNode *pairs = (const ilNode *)p->ilTable.entries;
    for (int32_t n = 0; n < p->ilTable.count; ++n) {
        put(s, pairs[n].discount);
        s.ints.push_back(pairs[n].decisionFlag);
        s.ints.push_back(pairs[n].stockOut);
    }
    for (int32_t m = 0; m < p->nModelGroups; ++m) {
        const modelGroup *g = &p->modelGroups[m];
        put(s, g->miscAdjSum);
        s.ints.push_back(g->activeCount);
        // Groups without these arrays add nothing to the snapshot. The skip depends on the problem
        // and not on the plan, so two snapshots of one problem have equal length.
        if (!g->memberDemand) continue;
        for (int32_t w = 0; w < p->nWeeks; ++w) {
            put(s, g->memberDemand[w]);
            put(s, g->groupDemand[w]);
            put(s, g->shareRatio[w]);
            // One block of weeks per level: with 5 weeks, level 2 in week 3 is at 2 * 5 + 3 = 13.
            for (int32_t l = 0; l < p->nSupportLevels; ++l) put(s, g->supportDemand[l * p->nWeeks + w]);
        }
    }
    for (double v : p->kpiTotals) put(s, v);
    s.ints.push_back(p->defaultSupportMask);
    return s;
}

// Puts the written fields back as a snapshot holds them.
void restore(planProblem *p, const Snapshot &s) {
    size_t b = 0, i = 0;
    // Each call takes the next stored double and moves on, so the order of the assignments below
    // is what matches values to fields.
    auto next = [&] { return std::bit_cast<double>(s.bits[b++]); };
    iltNode *weeks = (iltNode *)p->iltTable.entries;
    for (int32_t n = 0; n < p->iltTable.count; ++n) {
        weeks[n].demand = next();
        weeks[n].prevDemand = next();
    }
    ilNode *pairs = (ilNode *)p->ilTable.entries;
    for (int32_t n = 0; n < p->ilTable.count; ++n) {
        pairs[n].discount = next();
        pairs[n].decisionFlag = s.ints[i++];
        pairs[n].stockOut = s.ints[i++];
    }
    for (int32_t m = 0; m < p->nModelGroups; ++m) {
        modelGroup *g = &p->modelGroups[m];
        g->miscAdjSum = next();
        g->activeCount = s.ints[i++];
        // Must skip the same groups as snapshot() does, or every later value would land in the
        // wrong field.
        if (!g->memberDemand) continue;
        for (int32_t w = 0; w < p->nWeeks; ++w) {
            g->memberDemand[w] = next();
            g->groupDemand[w] = next();
            g->shareRatio[w] = next();
            for (int32_t l = 0; l < p->nSupportLevels; ++l) g->supportDemand[l * p->nWeeks + w] = next();
        }
    }
    for (double &v : p->kpiTotals) v = next();
    p->defaultSupportMask = s.ints[i++];
}

void randomDecisions(Gen &g, planProblem *p) {
    for (int32_t k = 0; k < p->decisionLen; ++k) p->decision[k] = 0.0;
    for (int32_t m = 0; m < p->nCandGroups; ++m) {
        // Half of the groups get 0, four in ten get 1 and one in ten gets 2, so values above 1 are
        // exercised too.
        int32_t v = g.pick(0, 9);
        p->decision[m] = v < 5 ? 0.0 : (v < 9 ? 1.0 : 2.0);
    }
    // Grid points follow the groups in the vector. They are drawn independently, so a group may
    // have several points on, or none. For vehicle type 0 they keep the zeros set above.
    if (p->vehicleType != 0)
        for (int32_t q = 0; q < nGridPoints(p); ++q)
            p->decision[p->nCandGroups + q] = g.chance(0.4) ? 1.0 : 0.0;
}

// The same evaluation through the tables and on the compiled arrays, from
// the same record state: both must leave the same bits.
void compareEvaluation(planProblem *p, evalEngine *engine, int baseMode, int keepSaved,
                       const std::string &what) {
    Snapshot before = snapshot(p);
    // With no engine set, SetSubKPI() takes the route through the tables.
    p->engine = nullptr;
    ASSERT_EQ(SetSubKPI(p, baseMode, keepSaved), 0) << what;
    Snapshot byTables = snapshot(p);
    // The first run has overwritten demands and saved demands that an evaluation may start from.
    // Without putting them back, the second run would begin from another state and the comparison
    // would mean nothing.
    restore(p, before);
    p->engine = engine;
    ASSERT_EQ(SetSubKPI(p, baseMode, keepSaved), 0) << what;
    // Guards against an empty success: if the compiled arrays could not be used, both runs might
    // have walked the tables and agreed trivially.
    ASSERT_TRUE(compiledUsable(p)) << what;
    Snapshot compiled = snapshot(p);
    ASSERT_EQ(byTables.bits.size(), compiled.bits.size());
    // Stops at the first difference and reports its position in snapshot order, which leads back
    // to the field.
    for (size_t n = 0; n < byTables.bits.size(); ++n)
        ASSERT_EQ(byTables.bits[n], compiled.bits[n]) << what << ": value " << n << " differs ("
                                                      << std::bit_cast<double>(byTables.bits[n])
                                                      << " against "
                                                      << std::bit_cast<double>(compiled.bits[n]) << ")";
    ASSERT_EQ(byTables.ints, compiled.ints) << what;
}

// One generated problem of the parameters' model, compiled.
class CompiledEvaluation : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {
protected:
    void SetUp() override {
        generate(c, k, seed);
        p = c.p;
        ASSERT_EQ(compileEvaluation(p), 0);
        // Compiling can return 0 and still leave no engine, so the pointer is checked separately.
        ASSERT_NE(p->engine, nullptr) << "no compiled evaluation for " << k.name;
        engine = p->engine;
    }
    const Knobs &k = kKnobs[std::get<0>(GetParam())];
    const uint32_t seed = std::get<1>(GetParam());
    Case c;
    planProblem *p = nullptr;
    // Kept here because the tests set p->engine to null for the walk through the tables and need
    // the pointer to switch back.
    evalEngine *engine = nullptr;
};

// The steps build on each other: the records left by one compiled evaluation are where the next
// step starts, so state carried from plan to plan is tested as well.
TEST_P(CompiledEvaluation, EveryEvaluationLeavesTheBitsOfTheTableWalk) {
    Gen g(seed * 7 + 1);
    for (int step = 0; step < 14; ++step) {
        // The first evaluation is always a base one; afterwards about one in seven is, so base and
        // plan evaluations mix.
        int baseMode = step == 0 || g.chance(0.15) ? 1 : 0;
        int keepSaved = g.chance(0.5) ? 1 : 0;
        // Mostly small changes, as a search makes them; now and then a new
        // plan altogether.
        if (g.chance(0.3)) {
            randomDecisions(g, p);
        } else if (p->nCandGroups > 0) {
            int32_t m = g.pick(0, p->nCandGroups - 1);
            // A group at 1 goes to 0, and one at 0 or 2 goes to 1. The grid point changed below is
            // picked from all groups, not only from this one.
            p->decision[m] = p->decision[m] == 1.0 ? 0.0 : 1.0;
            if (p->vehicleType != 0 && nGridPoints(p) > 0) {
                int32_t q = g.pick(0, nGridPoints(p) - 1);
                p->decision[p->nCandGroups + q] = g.chance(0.5) ? 1.0 : 0.0;
            }
        }
        if (step == 7) {
            // The greedy search evaluates without the cross effects.
            p->compactCrossEffect = 0;
        }
        compareEvaluation(p, engine, baseMode, keepSaved,
                          std::string(k.name) + " seed " + std::to_string(seed) + " step " +
                              std::to_string(step) + (baseMode ? " base" : " plan") +
                              (keepSaved ? " keep" : " save"));
        // A failed ASSERT inside compareEvaluation() returns only from there, so the loop has to
        // be ended here.
        if (::testing::Test::HasFatalFailure()) return;
        if (step == 1 && k.tiers) {
            // Tier boundaries right around the plan's units, so that the
            // next plans cross them.
            double units = 0.0;
            reachedVendorTier(p, &units);
            // For 1000 units the boundaries become 980, 1000 and 1020, close enough for one
            // changed group to reach another tier.
            for (int32_t t = 0; t < p->tieredVendDeal; ++t)
                p->vendorTiers[t].boundary = (int32_t)(units * (0.98 + 0.02 * t));
        }
    }
}

TEST_P(CompiledEvaluation, CandidatesAgainstTheMainStateGiveTheTableTotals) {
    if (!compiledAllowsWorkers(p)) GTEST_SKIP() << "demands carry over between evaluations here";
    Gen g(seed * 11 + 3);
    const int32_t len = p->decisionLen;
    std::vector<double> base(len), cand(len);
    for (int round = 0; round < 8; ++round) {
        // Half the rounds with the plain lanes, where the machine has wider ones.
        usePlainLanes(round % 4 >= 2);
        // The main state at one plan, then candidates that differ from it.
        randomDecisions(g, p);
        base.assign(p->decision, p->decision + len);
        ASSERT_EQ(SetSubKPI(p, 0, 1), 0);
        if (k.tiers) {
            // Tier boundaries right around this plan's units, so that some
            // candidates reach another tier than the plan and others not.
            double units = 0.0;
            reachedVendorTier(p, &units);
            // For 1000 units this gives 990, 1005 and 1020, so the plan itself lies between the
            // first two boundaries.
            for (int32_t t = 0; t < p->tieredVendDeal; ++t)
                p->vendorTiers[t].boundary = (int32_t)(units * (0.99 + 0.015 * t));
            // The main state was computed with the old boundaries, so it is dropped and the plan
            // evaluated again before any candidate is measured against it.
            forgetMainState(p);
            ASSERT_EQ(SetSubKPI(p, 0, 1), 0);
        }
        const int needs = round % 2 == 0 ? CAND_VIOLATION : CAND_PRODUCT_TOTALS;
        mainEvaluate(p, base.data(), 1, needs, nullptr);
        // A group of candidates summed in one pass, each checked alone.
        const int32_t group = g.pick(1, kCandLanes);
        std::vector<std::vector<double>> cands(group, base);
        int32_t pairs = 0, rows = 0, shares = 0;
        for (auto &cd : cands) {
            int32_t changes = g.pick(1, 2);
            // Both changes may hit the same group. The second then flips it back, and the
            // candidate can equal the main plan, which must work too.
            for (int32_t ch = 0; ch < changes && p->nCandGroups > 0; ++ch) {
                int32_t m = g.pick(0, p->nCandGroups - 1);
                cd[m] = cd[m] == 1.0 ? 0.0 : 1.0;
                if (p->vehicleType != 0)
                    for (int32_t q = p->gridStart[m]; q < p->gridStart[m + 1]; ++q)
                        cd[p->nCandGroups + q] = g.chance(0.5) ? 1.0 : 0.0;
            }
            int32_t a, b2, c2;
            candidateNeeds(p, cd.data(), &a, &b2, &c2);
            // All candidates of a group get states of the same size, so the largest need of each
            // kind counts.
            pairs = std::max(pairs, a);
            rows = std::max(rows, b2);
            shares = std::max(shares, c2);
        }
        int64_t bytes = candStateBytes(p, pairs, rows, shares);
        // Rounds up to whole 8-byte words, 20 bytes taking 3 of them; using words also aligns the
        // block for 64-bit values.
        std::vector<std::vector<uint64_t>> blocks(group, std::vector<uint64_t>((size_t)(bytes + 7) / 8));
        std::vector<candState *> states(group);
        // Two totals per target. Room for one target is kept even when there are none, so that the
        // pointer handed over below refers to real storage.
        std::vector<std::vector<double>> totals(group, std::vector<double>(2 * (size_t)(p->nTargets > 0 ? p->nTargets : 1)));
        std::vector<candidateResult> results(group);
        std::vector<candidateResult *> resultPtrs(group);
        // Every state has to be prepared before the joint pass below. Inside this loop k is the
        // position in the group and hides the fixture's switches.
        for (int32_t k = 0; k < group; ++k) {
            states[k] = candStateCreate(p, blocks[k].data(), bytes, pairs, rows, shares);
            ASSERT_NE(states[k], nullptr);
            results[k] = {};
            results[k].totals = totals[k].data();
            resultPtrs[k] = &results[k];
            ASSERT_TRUE(candPrepare(p, states[k], cands[k].data()));
        }
        candGroupSums(p, states.data(), group, needs, resultPtrs.data());
        // All compiled results are already in hand, so the walks through the tables below can
        // overwrite the records freely, provided each candidate puts them back for the next one.
        for (int32_t n = 0; n < group; ++n) {
            const candidateResult &res = results[n];
            cand = cands[n];
            // The same plan through the tables, from the records as they are.
            Snapshot before = snapshot(p);
            p->engine = nullptr;
            // Only the pointer is exchanged, so the main plan's own vector stays untouched while
            // the candidate is evaluated.
            double *walk = p->decision;
            p->decision = cand.data();
            ASSERT_EQ(SetSubKPI(p, 0, 1), 0);
            for (int q = 0; q < 5; ++q)
                EXPECT_EQ(std::bit_cast<uint64_t>(res.kpi[q]), std::bit_cast<uint64_t>(p->kpiTotals[q]))
                    << k.name << " seed " << seed << " round " << round << " candidate " << n << " of "
                    << group << " total " << q;
            // targetViolation() is asked now, while the records still hold the candidate's
            // demands; after the restore it would describe the main plan.
            if (needs == CAND_VIOLATION && p->nTargets > 0) {
                EXPECT_EQ(std::bit_cast<uint64_t>(res.violation),
                          std::bit_cast<uint64_t>(targetViolation(p)))
                    << k.name << " seed " << seed << " round " << round << " candidate " << n;
            }
            if (needs == CAND_PRODUCT_TOTALS)
                for (int32_t t = 0; t < p->nTargets; ++t) {
                    double T, R;
                    targetTotals(p, &p->targets[t], &T, &R);
                    // Totals lie in pairs: target t has its first at 2t and its second at 2t + 1,
                    // so target 3 uses 6 and 7.
                    EXPECT_EQ(std::bit_cast<uint64_t>(res.totals[2 * t]), std::bit_cast<uint64_t>(T));
                    EXPECT_EQ(std::bit_cast<uint64_t>(res.totals[2 * t + 1]), std::bit_cast<uint64_t>(R));
                }
            p->decision = walk;
            restore(p, before);
            p->engine = engine;
        }
    }
    // The last round leaves the plain lanes switched on, and the setting would otherwise carry
    // over to the tests that run next.
    usePlainLanes(false);
}

// GoogleTest accepts only letters, digits and underscores here and wants every name to be unique,
// so a new row in the table needs such a name of its own.
std::string knobName(const ::testing::TestParamInfo<std::tuple<int, uint32_t>> &info) {
    return std::string(kKnobs[std::get<0>(info.param)].name) + "_seed" +
           std::to_string(std::get<1>(info.param));
}

// The range follows the table's length, so a new row joins by itself. Twelve rows and six seeds
// make 72 runs of each test; the odd seeds bring the pairs that start out of stock.
INSTANTIATE_TEST_SUITE_P(Models, CompiledEvaluation,
                         ::testing::Combine(::testing::Range(0, (int)(sizeof kKnobs / sizeof kKnobs[0])),
                                            ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u)),
                         knobName);

} // namespace
