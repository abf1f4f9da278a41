// The one builder of problems filled directly in memory, without going
// through the readers, for the tests and the benchmarks: items, locations,
// weeks, support levels, pairs and their weeks, own elasticities, item and
// location groups, model groups with their sub-problem arrays, candidate
// groups with grid points, target rules, vehicle categories and a decision
// vector. No test framework: misuse throws std::runtime_error, which fails a
// test.
//
// Two shapes of problem start from it: Builder(problem, items, locations,
// weeks, levels) is the evaluation problem (item ids 1, 2, ..., named support
// levels, the elasticity table and the cross-effect matrix made at once);
// searchtest::Problem (search_fixture.h) starts from the bare shape with item
// ids 101, 102, ... and adds its support levels when a test asks for them.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "store/pool.h"
#include "store/problem.h"
#include "store/tables.h"

namespace modeltest {

struct VehCat {
    int32_t partner;
    int32_t level;
    int32_t soloLevel;
};

// An item or location group: its id and its members' dense indexes.
struct Group {
    int32_t id;
    std::vector<int32_t> members;
};

class Builder {
public:
    planProblem *p;

    // The evaluation problem: nItems items with ids 1, 2, ... (all original,
    // unit volume 1), nLocs locations with ids 10, 20, ..., weeks 1 to
    // nWeeks, the support levels named (the one whose name begins with PRICE
    // is the price level), room for every pair and every pair-week, the
    // own-elasticity table, the all-items and all-locations groups and the
    // cross-effect matrix.
    Builder(planProblem *problem, int32_t nItems, int32_t nLocs, int32_t nWeeks,
            const std::vector<std::string> &levels)
        : Builder(problem, nItems, nLocs, nWeeks, FirstItemId{1}) {
        namedLevels(levels);
        p->weekVehCats = alloc<int32_t>(nWeeks);
        p->crossMatrix = alloc<double>((int64_t)nItems * p->nSupportLevels);
    }

    template <typename T> T *alloc(int64_t n) {
        int64_t bytes = (n > 0 ? n : 1) * (int64_t)sizeof(T);
        T *block = static_cast<T *>(problemAlloc(p, bytes));
        if (!block) throw std::runtime_error("Builder: out of memory");
        std::memset(static_cast<void *>(block), 0, (size_t)bytes);
        return block;
    }

    // --- support levels ------------------------------------------------------

    // The support levels by name (blank-padded), the price level the one
    // whose name begins with PRICE, and the own-elasticity table.
    void namedLevels(const std::vector<std::string> &levels) {
        p->nSupportLevels = (int32_t)levels.size();
        p->supportLevels = alloc<supportLevel>(p->nSupportLevels);
        p->priceSupportIdx = -1;
        for (int32_t l = 0; l < p->nSupportLevels; ++l) {
            std::memset(p->supportLevels[l].name, ' ', 39);
            std::memcpy(p->supportLevels[l].name, levels[l].data(),
                        levels[l].size() < 39 ? levels[l].size() : 39);
            if (levels[l].compare(0, 5, "PRICE") == 0) p->priceSupportIdx = l;
        }
        elastTable();
    }
    // n unnamed support levels, the price level at priceIdx (-1: none), and
    // the own-elasticity table.
    void supportLevels(int32_t n, int32_t priceIdx) {
        p->nSupportLevels = n;
        p->supportLevels = alloc<supportLevel>(n);
        p->priceSupportIdx = priceIdx;
        elastTable();
    }

    // --- pairs, weeks, elasticities -----------------------------------------

    // Pair (i, k); its price is the current price.
    ilNode *pair(int32_t i, int32_t k, double curPrice, double refPrice, double cost = 0.0,
                 double inventory = -1.0, double vat = 0.0) {
        check(ilAdd(p, i, k, curPrice, refPrice, cost, 0.0, inventory, vat), "a pair");
        return ilFind(p, i, k);
    }
    // Week w (0-based) of pair (i, k), at the pair's cost.
    iltNode *week(int32_t i, int32_t k, int32_t w, double baseFcst, double priceFactor = 1.0) {
        iltNode *t = bareWeek(i, k, w, baseFcst, priceFactor);
        t->weekCost = ilFind(p, i, k)->cost;
        return t;
    }
    // Week w (0-based) of pair (i, k) as the week reader leaves it.
    iltNode *bareWeek(int32_t i, int32_t k, int32_t w, double baseFcst, double priceFactor) {
        check(iltAdd(p, i, k, w, baseFcst, priceFactor), "a week");
        return iltFind(p, i, k, w);
    }
    void elast(int32_t i, int32_t k, int32_t level, double value) {
        check(setOwnElast(p, i, k, level, value), "an elasticity");
    }

    // --- item and location groups -------------------------------------------

    // The item groups (dense indexes in order), then the all-items group.
    void itemGroups(const std::vector<Group> &groups) {
        p->nItemGroups = (int32_t)groups.size();
        p->itemGroups = alloc<groupRec>(p->nItemGroups + 1);
        fillGroups(p->itemGroups, groups, p->nItems);
    }
    void locGroups(const std::vector<Group> &groups) {
        p->nLocGroups = (int32_t)groups.size();
        p->locGroups = alloc<groupRec>(p->nLocGroups + 1);
        fillGroups(p->locGroups, groups, p->nLocations);
    }
    int32_t allItems() const { return p->nItemGroups; }
    int32_t allLocations() const { return p->nLocGroups; }

    // --- model groups ---------------------------------------------------------

    // n model groups with keys (100 + g, 0); their share elasticities and
    // (share model) time shares.
    void modelGroups(int32_t n) {
        p->nModelGroups = n;
        p->modelGroups = alloc<modelGroup>(n);
        for (int32_t g = 0; g < n; ++g) {
            modelGroup *group = &p->modelGroups[g];
            group->parentProd = 100 + g;
            group->shareElast = alloc<double>(p->nSupportLevels);
            group->timeShare = alloc<double>(p->nWeeks);
            group->modelType = 1;
        }
    }
    // Pair (i, k) joins group g, as the model-group reader puts it there.
    void member(int32_t g, int32_t i, int32_t k, double salesAvg = 0.0, double miscAdj = 0.0) {
        ilNode *node = ilFind(p, i, k);
        if (!node) throw std::runtime_error("Builder::member: no such pair");
        node->modelGroupIdx = g;
        node->salesAvg = salesAvg;
        node->miscAdjIndex = miscAdj;
        modelGroup *group = &p->modelGroups[g];
        group->parentGeo = p->locations[k].id;
        push(&group->itemList, i);
        push(&group->locList, k);
    }
    // The four sub-problem arrays of every group (share model).
    void subProblems() {
        for (int32_t g = 0; g < p->nModelGroups; ++g) {
            modelGroup *group = &p->modelGroups[g];
            group->groupDemand = alloc<double>(p->nWeeks);
            group->shareRatio = alloc<double>(p->nWeeks);
            group->memberDemand = alloc<double>(p->nWeeks);
            group->supportDemand = alloc<double>((int64_t)p->nSupportLevels * p->nWeeks);
        }
    }

    // --- candidate groups and grid points -----------------------------------

    // Candidate groups of item indexes, each with its grid points (as stored:
    // fractions for kind 2).
    void candGroups(const std::vector<std::vector<int32_t>> &groups,
                    const std::vector<std::vector<double>> &points = {}, int32_t prValType = 2) {
        freeGroups(groups);
        grid(points, prValType);
    }
    // Candidate groups of item indexes, all of them free, none tied to
    // another, with no grid yet (their price kind -1).
    void freeGroups(const std::vector<std::vector<int32_t>> &groups) {
        int32_t n = (int32_t)groups.size();
        p->nCandGroups = p->nFreeCandGroups = n;
        p->candGroups = alloc<groupRec>(n);
        p->candRules = alloc<candRule>(n);
        p->assocGroup = alloc<int32_t>(n);
        for (int32_t g = 0; g < n; ++g) {
            p->candGroups[g].id = 501 + g;
            p->candGroups[g].nMembers = (int32_t)groups[g].size();
            p->candGroups[g].members = alloc<int32_t>((int64_t)groups[g].size());
            for (size_t m = 0; m < groups[g].size(); ++m) {
                p->candGroups[g].members[m] = groups[g][m];
                p->items[groups[g][m]].candGroupIdx = g;
            }
            p->candRules[g] = {-1, 999.0, -999.0, -1.0, -1.0};
            p->assocGroup[g] = -1;
        }
    }
    // Grid points per candidate group, all of price kind prValType.
    void grid(const std::vector<std::vector<double>> &points, int32_t prValType) {
        int32_t n = p->nCandGroups;
        p->gridStart = alloc<int32_t>(n + 1);
        int32_t total = 0;
        for (const auto &g : points) total += (int32_t)g.size();
        p->gridPoints = alloc<double>(total);
        int32_t at = 0;
        for (int32_t g = 0; g < n; ++g) {
            p->gridStart[g] = at;
            if (g < (int32_t)points.size())
                for (double v : points[g]) p->gridPoints[at++] = v;
            p->candRules[g].prValType = prValType;
        }
        p->gridStart[n] = at;
    }

    // --- target rules ---------------------------------------------------------

    kpiTarget *target(int32_t itemGroupIdx, int32_t locGroupIdx, int32_t kpi, double lower,
                      double upper, int32_t type = 1) {
        if (!targetCapacity_) {
            targetCapacity_ = 16;
            p->targets = alloc<kpiTarget>(targetCapacity_);
        }
        if (p->nTargets >= targetCapacity_)
            throw std::runtime_error("Builder::target: more than 16 target rules");
        kpiTarget *t = &p->targets[p->nTargets++];
        t->itemGroupIdx = itemGroupIdx;
        t->locGroupIdx = locGroupIdx;
        t->kpi = kpi;
        t->lowerBound = lower;
        t->upperBound = upper;
        t->type = type;
        t->priority = 1;
        t->lowerPct = lower;
        t->upperPct = upper;
        t->obsNum = p->nTargets;
        return t;
    }

    // --- decisions --------------------------------------------------------------

    // A cleared decision vector from the pool, sized as the searches have it.
    double *decisions() {
        int32_t len = p->nCandGroups + 2 * p->nTargets + 2;
        if (p->vehicleType != 0) len += nGridPoints(p);
        p->decisionLen = len;
        p->decision = alloc<double>(len);
        return p->decision;
    }
    // Promotes candidate group g at its grid point `point` (-1: none).
    void promote(int32_t g, int32_t point = -1) {
        p->decision[g] = 1.0;
        if (point >= 0) p->decision[p->nCandGroups + p->gridStart[g] + point] = 1.0;
    }
    // The group decisions, then the grid-point decisions, as strings of 0 and 1.
    std::string groupDecisions() const {
        std::string s;
        for (int32_t g = 0; g < p->nCandGroups; ++g) s += p->decision[g] == 1.0 ? '1' : '0';
        return s;
    }
    std::string gridDecisions() const {
        std::string s;
        for (int32_t k = 0; k < nGridPoints(p); ++k)
            s += p->decision[p->nCandGroups + k] == 1.0 ? '1' : '0';
        return s;
    }

    // --- vehicles -----------------------------------------------------------------

    // Vehicle categories with their partners and support levels.
    void vehicles(const std::vector<VehCat> &cats) {
        p->nVehCats = (int32_t)cats.size();
        p->vehCategories = alloc<vehCategory>(p->nVehCats);
        p->vehState = alloc<int32_t>(p->nVehCats);
        for (int32_t v = 0; v < p->nVehCats; ++v) {
            p->vehCategories[v].catSk = 900 + v;
            p->vehCategories[v].vgflag = 1;
            p->vehCategories[v].partner = cats[v].partner;
            p->vehCategories[v].level = cats[v].level;
            p->vehCategories[v].soloLevel = cats[v].soloLevel;
            p->vehCategories[v].locGroupIdx = p->nLocGroups;
        }
    }

protected:
    struct FirstItemId {
        int32_t id;
    };

    // The bare shape: nItems items with ids first.id, first.id + 1, ... (all
    // original, unit volume 1), nLocs locations with ids 10, 20, ..., weeks 1
    // to nWeeks, no support levels, only the all-items and all-locations
    // groups, and room for every pair and every pair-week.
    Builder(planProblem *problem, int32_t nItems, int32_t nLocs, int32_t nWeeks, FirstItemId first)
        : p(problem) {
        p->nItems = nItems;
        p->items = alloc<itemRec>(nItems);
        for (int32_t i = 0; i < nItems; ++i) {
            p->items[i].id = first.id + i;
            p->items[i].isOrig = 1;
            p->items[i].unitVolume = 1.0;
            p->items[i].candGroupIdx = -1;
        }
        p->nLocations = nLocs;
        p->locations = alloc<locRec>(nLocs);
        for (int32_t k = 0; k < nLocs; ++k) p->locations[k].id = 10 * (k + 1);
        p->startWeek = 1;
        p->endWeek = nWeeks;
        p->nWeeks = nWeeks;
        p->priceSupportIdx = -1;
        itemGroups({});
        locGroups({});
        int64_t pairs = (int64_t)nItems * nLocs;
        check(createTable(p, TABLE_IL, clampCount(pairs)), "the item-location table");
        check(createTable(p, TABLE_ILT, clampCount(pairs * nWeeks)), "the week table");
    }

private:
    int32_t targetCapacity_ = 0;

    static int32_t clampCount(int64_t n) {
        if (n < 1) return 1;
        return n > INT32_MAX ? INT32_MAX : (int32_t)n;
    }
    static void check(int rc, const char *what) {
        if (rc != 0)
            throw std::runtime_error(std::string("Builder: ") + what + " failed with " +
                                     std::to_string(rc));
    }
    void elastTable() {
        check(createTable(p, TABLE_OWN_ELAST, clampCount((int64_t)p->nItems * p->nLocations)),
              "the elasticity table");
    }
    void fillGroups(groupRec *recs, const std::vector<Group> &groups, int32_t nAll) {
        for (size_t g = 0; g < groups.size(); ++g) {
            recs[g].id = groups[g].id;
            recs[g].nMembers = (int32_t)groups[g].members.size();
            recs[g].members = alloc<int32_t>((int64_t)groups[g].members.size());
            for (size_t m = 0; m < groups[g].members.size(); ++m)
                recs[g].members[m] = groups[g].members[m];
        }
        groupRec &all = recs[groups.size()];
        all.id = -1;
        all.nMembers = nAll;
        all.members = alloc<int32_t>(nAll);
        for (int32_t m = 0; m < nAll; ++m) all.members[m] = m;
    }
    void push(intNode **list, int32_t value) {
        if (findInList(*list, value)) return;
        intNode *node = alloc<intNode>(1);
        node->value = value;
        node->next = *list;
        *list = node;
    }
};

// The share-model problem of one group of two pairs at location 0 in one
// week, on a Builder of 2 items, 1 location and 1 week: demands 60 (price
// ratio 0.8) and 40 (ratio 1), adjustment indexes 0.5 and 1.5, no own
// elasticities, time share 100 and share elasticity -2 at level 0. Returns
// the group.
inline modelGroup *twoPairShareGroup(Builder &b) {
    b.p->shareModel = 1;
    b.pair(0, 0, 8.0, 10.0);
    b.week(0, 0, 0, 60.0);
    b.pair(1, 0, 10.0, 10.0);
    b.week(1, 0, 0, 40.0);
    b.modelGroups(1);
    b.member(0, 0, 0, 0.0, 0.5);
    b.member(0, 1, 0, 0.0, 1.5);
    b.subProblems();
    modelGroup *g = &b.p->modelGroups[0];
    g->timeShare[0] = 100.0;
    g->shareElast[0] = -2.0;
    return g;
}

} // namespace modeltest
