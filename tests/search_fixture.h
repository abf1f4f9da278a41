// A problem built directly in memory for the tests of the weights, the
// searches, the evaluation runs and the result writers: items, locations,
// weeks, pairs and their weeks, groups, grid points and target rules, without
// going through the readers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "store/messages.h"
#include "input/reading.h"
#include "store/pool.h"
#include "store/problem.h"
#include "store/tables.h"
#include "support/testhost.h"

namespace searchtest {

struct Group {
    int32_t id;
    std::vector<int32_t> members;
};

class Problem {
public:
    kavtest::TestHost host;
    planProblem *p = nullptr;

    // nItems items with ids 101, 102, ... (all original), nLocs locations
    // with ids 10, 20, ..., weeks 1 to nWeeks; only the all-items and
    // all-locations groups.
    Problem(int32_t nItems, int32_t nLocs, int32_t nWeeks) {
        p = host.problem();
        p->nItems = nItems;
        p->items = alloc<itemRec>(nItems);
        for (int32_t i = 0; i < nItems; ++i) {
            p->items[i].id = 101 + i;
            p->items[i].isOrig = 1;
            p->items[i].unitVolume = 1.0;
            p->items[i].candGroupIdx = -1;
        }
        p->nLocations = nLocs;
        p->locations = alloc<locRec>(nLocs);
        for (int32_t l = 0; l < nLocs; ++l) p->locations[l].id = 10 * (l + 1);
        p->startWeek = 1;
        p->endWeek = nWeeks;
        p->nWeeks = nWeeks;
        p->priceSupportIdx = -1;
        itemGroups({});
        locGroups({});
        int64_t pairs = (int64_t)nItems * nLocs;
        EXPECT_EQ(createTable(p, TABLE_IL, (int32_t)(pairs > 0 ? pairs : 1)), 0);
        EXPECT_EQ(createTable(p, TABLE_ILT, (int32_t)(pairs * nWeeks > 0 ? pairs * nWeeks : 1)), 0);
    }

    template <typename T> T *alloc(int64_t n) {
        T *block = static_cast<T *>(problemAlloc(p, (n > 0 ? n : 1) * (int64_t)sizeof(T)));
        EXPECT_NE(block, nullptr);
        std::memset(static_cast<void *>(block), 0, (size_t)((n > 0 ? n : 1) * sizeof(T)));
        return block;
    }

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

    // Candidate groups (item indexes); all of them free.
    void candGroups(const std::vector<std::vector<int32_t>> &groups) {
        int32_t n = (int32_t)groups.size();
        p->nCandGroups = p->nFreeCandGroups = n;
        p->candGroups = alloc<groupRec>(n);
        p->candRules = alloc<candRule>(n);
        p->assocGroup = alloc<int32_t>(n);
        for (int32_t g = 0; g < n; ++g) {
            p->candGroups[g].id = 501 + g;
            p->candGroups[g].nMembers = (int32_t)groups[g].size();
            p->candGroups[g].members = alloc<int32_t>((int64_t)groups[g].size());
            for (size_t k = 0; k < groups[g].size(); ++k) {
                p->candGroups[g].members[k] = groups[g][k];
                p->items[groups[g][k]].candGroupIdx = g;
            }
            p->candRules[g] = {-1, 999.0, -999.0, -1.0, -1.0};
            p->assocGroup[g] = -1;
        }
    }

    // Grid points per candidate group (as stored: fractions for kind 2).
    void grid(const std::vector<std::vector<double>> &points, int32_t prValType) {
        int32_t n = p->nCandGroups;
        p->gridStart = alloc<int32_t>(n + 1);
        int32_t total = 0;
        for (const auto &g : points) total += (int32_t)g.size();
        p->gridPoints = alloc<double>(total);
        int32_t k = 0;
        for (int32_t g = 0; g < n; ++g) {
            p->gridStart[g] = k;
            if (g < (int32_t)points.size())
                for (double v : points[g]) p->gridPoints[k++] = v;
            p->candRules[g].prValType = prValType;
        }
        p->gridStart[n] = k;
    }

    ilNode *pair(int32_t i, int32_t l, double curPrice, double cost = 0.0, double vat = 0.0) {
        EXPECT_EQ(ilAdd(p, i, l, curPrice, curPrice, cost, 0.0, 1000.0, vat), 0);
        ilNode *il = ilFind(p, i, l);
        il->price = curPrice;
        il->stockOut = 0;
        return il;
    }
    // A week with its demand (also the saved demand) and its price factor.
    iltNode *week(int32_t i, int32_t l, int32_t w, double demand, double priceFactor = 1.0) {
        EXPECT_EQ(iltAdd(p, i, l, w, demand, priceFactor), 0);
        iltNode *t = iltFind(p, i, l, w);
        t->demand = demand;
        t->prevDemand = demand;
        return t;
    }

    // n support levels, the price level at priceIdx (-1: none), and the
    // own-elasticity table.
    void supportLevels(int32_t n, int32_t priceIdx) {
        p->nSupportLevels = n;
        p->supportLevels = alloc<supportLevel>(n);
        p->priceSupportIdx = priceIdx;
        int64_t pairs = (int64_t)p->nItems * p->nLocations;
        EXPECT_EQ(createTable(p, TABLE_OWN_ELAST, (int32_t)(pairs > 0 ? pairs : 1)), 0);
    }
    // An own elasticity of pair (i, l); the pair's model is LOG-LOG.
    void elast(int32_t i, int32_t l, int32_t level, double value) {
        EXPECT_EQ(setOwnElast(p, i, l, level, value), 0);
        ilFind(p, i, l)->modelType = 1;
    }

    kpiTarget *target(int32_t itemGroupIdx, int32_t locGroupIdx, int32_t kpi, double lower,
                      double upper, int32_t type = 1) {
        if (!targetCapacity_) {
            targetCapacity_ = 16;
            p->targets = alloc<kpiTarget>(targetCapacity_);
        }
        EXPECT_LT(p->nTargets, targetCapacity_);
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

    // The decision vector as set up before a search, cleared.
    void decisions() {
        int32_t len = p->nCandGroups + 2 * p->nTargets + 2;
        if (p->vehicleType != 0) len += nGridPoints(p);
        p->decisionLen = len;
        p->decision = alloc<double>(len);
    }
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

    // An output data set in slot.
    kavDataSet *output(int slot, const std::string &name = "OUT") {
        kavDataSet *ds = host.output(name);
        host.dataset(slot, ds);
        return ds;
    }
    kavhost::TableContents table(kavDataSet *ds) const { return host.table(ds); }

    // Runs a step of the module as the host runs it (an end of procedure is
    // caught); returns the step's return code.
    template <typename F> int call(F body) {
        int rc = -1;
        int end = host.callModule([&] { rc = body(); });
        EXPECT_EQ(end, kavhost::kNoEndCode);
        return rc;
    }

    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto &line : host.log())
            if (line.rfind("ERROR: ", 0) != 0 && line.rfind("WARNING: ", 0) != 0) out.push_back(line);
        return out;
    }

private:
    int32_t targetCapacity_ = 0;

    void fillGroups(groupRec *recs, const std::vector<Group> &groups, int32_t nAll) {
        for (size_t k = 0; k < groups.size(); ++k) {
            recs[k].id = groups[k].id;
            recs[k].nMembers = (int32_t)groups[k].members.size();
            recs[k].members = alloc<int32_t>((int64_t)groups[k].members.size());
            for (size_t m = 0; m < groups[k].members.size(); ++m)
                recs[k].members[m] = groups[k].members[m];
        }
        groupRec &all = recs[groups.size()];
        all.id = -1;
        all.nMembers = nAll;
        all.members = alloc<int32_t>(nAll);
        for (int32_t m = 0; m < nAll; ++m) all.members[m] = m;
    }
};

inline bool isMissingValue(double v) { return std::isnan(v); }

} // namespace searchtest
