// A problem filled directly in memory for the evaluation tests and the
// evaluation benchmark: items, locations, weeks, support levels, pairs and
// their weeks, own elasticities, model groups with their sub-problem arrays,
// candidate groups with grid points, vehicle categories and a decision
// vector. No test framework: misuse throws std::runtime_error.
#pragma once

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

class Builder {
public:
    planProblem *p;

    // nItems items with ids 1, 2, ... (all original, unit volume 1),
    // nLocs locations with ids 10, 20, ..., weeks 1 to nWeeks, the support
    // levels named (the one whose name begins with PRICE is the price
    // level), room for every pair and every pair-week, the own-elasticity
    // table, the all-items and all-locations groups and the cross-effect
    // matrix.
    Builder(planProblem *problem, int32_t nItems, int32_t nLocs, int32_t nWeeks,
            const std::vector<std::string> &levels)
        : p(problem) {
        p->nItems = nItems;
        p->items = alloc<itemRec>(nItems);
        for (int32_t i = 0; i < nItems; ++i) {
            p->items[i].id = i + 1;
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
        p->nSupportLevels = (int32_t)levels.size();
        p->supportLevels = alloc<supportLevel>(p->nSupportLevels);
        p->priceSupportIdx = -1;
        for (int32_t l = 0; l < p->nSupportLevels; ++l) {
            std::memset(p->supportLevels[l].name, ' ', 39);
            std::memcpy(p->supportLevels[l].name, levels[l].data(),
                        levels[l].size() < 39 ? levels[l].size() : 39);
            if (levels[l].compare(0, 5, "PRICE") == 0) p->priceSupportIdx = l;
        }
        p->nItemGroups = 0;
        p->itemGroups = alloc<groupRec>(1);
        allGroup(&p->itemGroups[0], nItems);
        p->nLocGroups = 0;
        p->locGroups = alloc<groupRec>(1);
        allGroup(&p->locGroups[0], nLocs);
        p->weekVehCats = alloc<int32_t>(nWeeks);
        int64_t pairs = (int64_t)nItems * nLocs;
        check(createTable(p, TABLE_IL, clampCount(pairs)), "the item-location table");
        check(createTable(p, TABLE_ILT, clampCount(pairs * nWeeks)), "the week table");
        check(createTable(p, TABLE_OWN_ELAST, clampCount(pairs)), "the elasticity table");
        p->crossMatrix = alloc<double>((int64_t)nItems * p->nSupportLevels);
    }

    template <typename T> T *alloc(int64_t n) {
        int64_t bytes = (n > 0 ? n : 1) * (int64_t)sizeof(T);
        T *block = static_cast<T *>(problemAlloc(p, bytes));
        if (!block) throw std::runtime_error("Builder: out of memory");
        std::memset(static_cast<void *>(block), 0, (size_t)bytes);
        return block;
    }

    // Pair (i, k); its price is the current price.
    ilNode *pair(int32_t i, int32_t k, double curPrice, double refPrice, double cost = 0.0,
                 double inventory = -1.0, double vat = 0.0) {
        check(ilAdd(p, i, k, curPrice, refPrice, cost, 0.0, inventory, vat), "a pair");
        return ilFind(p, i, k);
    }
    // Week w (0-based) of pair (i, k), at the pair's cost.
    iltNode *week(int32_t i, int32_t k, int32_t w, double baseFcst, double priceFactor = 1.0) {
        check(iltAdd(p, i, k, w, baseFcst, priceFactor), "a week");
        iltNode *t = iltFind(p, i, k, w);
        t->weekCost = ilFind(p, i, k)->cost;
        return t;
    }
    void elast(int32_t i, int32_t k, int32_t level, double value) {
        check(setOwnElast(p, i, k, level, value), "an elasticity");
    }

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

    // Candidate groups of item indexes, each with its grid points.
    void candGroups(const std::vector<std::vector<int32_t>> &groups,
                    const std::vector<std::vector<double>> &points = {}, int32_t prValType = 2) {
        int32_t n = (int32_t)groups.size();
        p->nCandGroups = p->nFreeCandGroups = n;
        p->candGroups = alloc<groupRec>(n);
        p->candRules = alloc<candRule>(n);
        p->gridStart = alloc<int32_t>(n + 1);
        int32_t total = 0;
        for (const auto &g : points) total += (int32_t)g.size();
        p->gridPoints = alloc<double>(total);
        int32_t at = 0;
        for (int32_t g = 0; g < n; ++g) {
            p->candGroups[g].id = 501 + g;
            p->candGroups[g].nMembers = (int32_t)groups[g].size();
            p->candGroups[g].members = alloc<int32_t>((int64_t)groups[g].size());
            for (size_t m = 0; m < groups[g].size(); ++m) {
                p->candGroups[g].members[m] = groups[g][m];
                p->items[groups[g][m]].candGroupIdx = g;
            }
            p->candRules[g] = {prValType, 999.0, -999.0, -1.0, -1.0};
            p->gridStart[g] = at;
            if (g < (int32_t)points.size())
                for (double v : points[g]) p->gridPoints[at++] = v;
        }
        p->gridStart[n] = at;
    }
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

private:
    static int32_t clampCount(int64_t n) {
        if (n < 1) return 1;
        return n > INT32_MAX ? INT32_MAX : (int32_t)n;
    }
    static void check(int rc, const char *what) {
        if (rc != 0)
            throw std::runtime_error(std::string("Builder: ") + what + " failed with " +
                                     std::to_string(rc));
    }
    void allGroup(groupRec *group, int32_t n) {
        group->id = -1;
        group->nMembers = n;
        group->members = alloc<int32_t>(n);
        for (int32_t m = 0; m < n; ++m) group->members[m] = m;
    }
    void push(intNode **list, int32_t value) {
        if (findInList(*list, value)) return;
        intNode *node = alloc<intNode>(1);
        node->value = value;
        node->next = *list;
        *list = node;
    }
};

} // namespace modeltest
