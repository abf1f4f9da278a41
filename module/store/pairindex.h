// A dense index over the item-location and item-location-week tables once
// they are final: every pair that a lookup by key finds, in (item, location)
// order, and every week record of those pairs, grouped by pair in week order.
//
// The keyed tables stay as the readers built them; the index only lists
// their nodes in the orders the evaluation and the outputs walk them, so a
// walk over the index meets the same nodes, in the same order, as a walk
// over every (item, location, week) with a lookup each.
#pragma once

#include "store/problem.h"
#include "store/tables.h"

struct pairIndex {
    int32_t nPairs;
    ilNode **pairNode;   // pairs in (item, location) order
    int32_t *pairItem;
    int32_t *pairLoc;
    int32_t *itemStart;  // nItems + 1: the pairs of item i are itemStart[i] ... itemStart[i+1]-1
    int32_t *locOrder;   // the pairs in (location, item) order
    int32_t *locStart;   // nLocations + 1, into locOrder
    int32_t nRows;
    int32_t *rowStart;   // nPairs + 1: the weeks of pair p are rows rowStart[p] ...
    iltNode **rowNode;   // week records, by pair, in week order
    int32_t *rowWeek;
};

// Builds problem->pairs from the tables as they stand. Nothing is marked
// when memory runs out: the index is an aid, and without it every walk goes
// through the keyed tables. Returns 0, or 4 with no index.
int buildPairIndex(planProblem *problem);

// The pairs a lookup finds, in (item, location) order, as a block of the
// work pool that the caller releases with hostFree; NULL when there is no
// memory for it (the caller then looks every pair up). *count gets their
// number.
ilNode **sortedPairs(planProblem *problem, int32_t *count);

// The index position of pair (item, location), -1 when the pair does not
// exist. Needs the index.
int32_t indexPairOf(const pairIndex *index, int32_t item, int32_t location);
// The row of week w of pair p, -1 when the pair has no record for the week.
int32_t indexRowOf(const pairIndex *index, int32_t nWeeks, int32_t p, int32_t w);

// Lookups that use the index when the problem has one and the keyed tables
// otherwise; both give the same node.
ilNode *findPairNode(planProblem *problem, int32_t item, int32_t location);
iltNode *findWeekNode(planProblem *problem, int32_t item, int32_t location, int32_t week);

// Walks the weeks of pair (item, location) in week order, calling
// f(ilNode *, iltNode *) for each; nothing when the pair does not exist.
template <typename F> inline void forEachPairWeek(planProblem *problem, int32_t item,
                                                  int32_t location, F &&f) {
    const pairIndex *index = problem->pairs;
    if (index) {
        if (item < 0 || item >= problem->nItems) return;
        int32_t p = indexPairOf(index, item, location);
        if (p < 0) return;
        for (int32_t r = index->rowStart[p]; r < index->rowStart[p + 1]; ++r)
            f(index->pairNode[p], index->rowNode[r]);
        return;
    }
    ilNode *il = ilFind(problem, item, location);
    if (!il) return;
    for (int32_t w = 0; w < problem->nWeeks; ++w) {
        iltNode *ilt = iltFind(problem, item, location, w);
        if (ilt) f(il, ilt);
    }
}

// Walks the weeks of every pair of an item, locations in index order and
// weeks in week order, calling f(ilNode *, iltNode *) for each.
template <typename F> inline void forEachItemWeek(planProblem *problem, int32_t item, F &&f) {
    const pairIndex *index = problem->pairs;
    if (index) {
        if (item < 0 || item >= problem->nItems) return;
        for (int32_t p = index->itemStart[item]; p < index->itemStart[item + 1]; ++p)
            for (int32_t r = index->rowStart[p]; r < index->rowStart[p + 1]; ++r)
                f(index->pairNode[p], index->rowNode[r]);
        return;
    }
    for (int32_t l = 0; l < problem->nLocations; ++l) forEachPairWeek(problem, item, l, f);
}
