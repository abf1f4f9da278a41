// The dense pair and week index over the keyed item-location tables.
#include "store/pairindex.h"

#include <cstring>

#include "store/services.h"
#include "store/tables.h"

namespace {

// A block of the problem pool that marks nothing when it cannot be had.
void *indexBlock(planProblem *problem, int64_t count, int64_t size) {
    // At least one element is requested, so an empty index still gets a non-null block and null
    // can only mean that the allocation failed.
    int64_t bytes = (count > 0 ? count : 1) * size;
    return hostAlloc(problem->problemPool, (size_t)bytes, KAV_ALLOC_ZERO);
}

// Scratch counterpart of indexBlock from the work pool; the functions below free these blocks
// themselves, apart from the list sortedPairs returns.
void *workBlock(planProblem *problem, int64_t count, int64_t size) {
    int64_t bytes = (count > 0 ? count : 1) * size;
    return hostAlloc(problem->workPool, (size_t)bytes, KAV_ALLOC_ZERO);
}

} // namespace

// Lists the live item-location nodes in (item, location) order through two stable counting sorts.
// The caller owns the returned array and frees it from the work pool. Null means out of memory;
// with no pairs the array is non-null and count is 0.
ilNode **sortedPairs(planProblem *problem, int32_t *count) {
    *count = 0;
    const int32_t nItems = problem->nItems > 0 ? problem->nItems : 0;
    const int32_t nLocs = problem->nLocations > 0 ? problem->nLocations : 0;
    ilNode *nodes = (ilNode *)problem->ilTable.entries;
    const int32_t nNodes = (nodes && problem->ilTable.count > 0) ? problem->ilTable.count : 0;
    ilNode **live = (ilNode **)workBlock(problem, nNodes, sizeof(ilNode *));
    ilNode **out = (ilNode **)workBlock(problem, nNodes, sizeof(ilNode *));
    // One counter array serves both sorts, so it is sized for the larger key range plus the extra
    // slot that the shifted counting needs.
    int32_t *counts = (int32_t *)workBlock(problem, (int64_t)(nItems > nLocs ? nItems : nLocs) + 2,
                                           sizeof(int32_t));
    if (!live || !out || !counts) {
        hostFree(problem->workPool, live);
        hostFree(problem->workPool, out);
        hostFree(problem->workPool, counts);
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t k = 0; k < nNodes; ++k) {
        ilNode *node = &nodes[k];
        // The indexes are checked first because they later address the counter array.
        if (node->itemIdx < 0 || node->itemIdx >= nItems || node->locIdx < 0 ||
            node->locIdx >= nLocs)
            continue;
        // A node counts as live when looking up its key returns that very node; one that has been
        // dropped or replaced stays out of the list.
        if (ilFind(problem, node->itemIdx, node->locIdx) == node) live[n++] = node;
    }
    // By location, then stably by item.
    memset(counts, 0, (size_t)(nLocs + 1) * sizeof(int32_t));
    // Counting one slot higher makes the running sum leave each location's first position in
    // counts. Locations 1, 0, 1 count to [0, 1, 2] and sum to [0, 1, 3], so the nodes go to
    // positions 1, 0 and 2.
    for (int32_t k = 0; k < n; ++k) counts[live[k]->locIdx + 1]++;
    for (int32_t l = 0; l < nLocs; ++l) counts[l + 1] += counts[l];
    for (int32_t k = 0; k < n; ++k) out[counts[live[k]->locIdx]++] = live[k];
    memset(counts, 0, (size_t)(nItems + 1) * sizeof(int32_t));
    for (int32_t k = 0; k < n; ++k) counts[out[k]->itemIdx + 1]++;
    for (int32_t i = 0; i < nItems; ++i) counts[i + 1] += counts[i];
    // live can be overwritten because its nodes are all in out by now. Walking out in order keeps
    // the locations ascending within an item.
    for (int32_t k = 0; k < n; ++k) live[counts[out[k]->itemIdx]++] = out[k];
    hostFree(problem->workPool, out);
    hostFree(problem->workPool, counts);
    *count = n;
    return live;
}

// Builds the index in stages: live pairs, their (item, location) order, the location order over
// them, then the week rows. It stores addresses of nodes inside the two tables, so it has to be
// rebuilt when entries are added or dropped or their storage moves.
int buildPairIndex(planProblem *problem) {
    // Stays null until the end, so after any failure findPairNode and findWeekNode go to the keyed
    // tables.
    problem->pairs = nullptr;
    const int32_t nItems = problem->nItems > 0 ? problem->nItems : 0;
    const int32_t nLocs = problem->nLocations > 0 ? problem->nLocations : 0;
    ilNode *nodes = (ilNode *)problem->ilTable.entries;
    const int32_t nNodes = (nodes && problem->ilTable.count > 0) ? problem->ilTable.count : 0;

    pairIndex *index = (pairIndex *)indexBlock(problem, 1, sizeof(pairIndex));
    if (!index) return KAVRC_OUTOFMEMORY;

    // The nodes a lookup by key still finds; a dropped pair stays in the
    // node storage but is no pair any more.
    int32_t *live = (int32_t *)workBlock(problem, nNodes, sizeof(int32_t));
    int32_t *byLoc = (int32_t *)workBlock(problem, nNodes, sizeof(int32_t));
    int32_t *counts = (int32_t *)workBlock(problem, (int64_t)(nItems > nLocs ? nItems : nLocs) + 2,
                                           sizeof(int32_t));
    bool ok = live && byLoc && counts;
    int32_t nPairs = 0;
    if (ok) {
        for (int32_t n = 0; n < nNodes; ++n) {
            ilNode *node = &nodes[n];
            if (node->itemIdx < 0 || node->itemIdx >= nItems || node->locIdx < 0 ||
                node->locIdx >= nLocs)
                continue;
            if (ilFind(problem, node->itemIdx, node->locIdx) == node) live[nPairs++] = n;
        }
    }
    index->nPairs = nPairs;
    // After a failed work allocation the remaining blocks are not requested, and all the pointers
    // are then checked together.
    index->pairNode = ok ? (ilNode **)indexBlock(problem, nPairs, sizeof(ilNode *)) : nullptr;
    index->pairItem = ok ? (int32_t *)indexBlock(problem, nPairs, sizeof(int32_t)) : nullptr;
    index->pairLoc = ok ? (int32_t *)indexBlock(problem, nPairs, sizeof(int32_t)) : nullptr;
    index->itemStart = ok ? (int32_t *)indexBlock(problem, nItems + 1, sizeof(int32_t)) : nullptr;
    index->locOrder = ok ? (int32_t *)indexBlock(problem, nPairs, sizeof(int32_t)) : nullptr;
    index->locStart = ok ? (int32_t *)indexBlock(problem, nLocs + 1, sizeof(int32_t)) : nullptr;
    index->rowStart = ok ? (int32_t *)indexBlock(problem, (int64_t)nPairs + 1, sizeof(int32_t))
                         : nullptr;
    ok = ok && index->pairNode && index->pairItem && index->pairLoc && index->itemStart &&
         index->locOrder && index->locStart && index->rowStart;

    if (ok) {
        // Counting sort by location, then a stable one by item: (item, location).
        memset(counts, 0, (size_t)(nLocs + 1) * sizeof(int32_t));
        for (int32_t n = 0; n < nPairs; ++n) counts[nodes[live[n]].locIdx + 1]++;
        for (int32_t k = 0; k < nLocs; ++k) counts[k + 1] += counts[k];
        for (int32_t n = 0; n < nPairs; ++n) byLoc[counts[nodes[live[n]].locIdx]++] = live[n];
        memset(counts, 0, (size_t)(nItems + 1) * sizeof(int32_t));
        for (int32_t n = 0; n < nPairs; ++n) counts[nodes[byLoc[n]].itemIdx + 1]++;
        for (int32_t i = 0; i < nItems; ++i) counts[i + 1] += counts[i];
        // Copied before the placement loop, which advances counts. The pairs of item i are
        // itemStart[i] up to, but not including, itemStart[i + 1].
        memcpy(index->itemStart, counts, (size_t)(nItems + 1) * sizeof(int32_t));
        for (int32_t n = 0; n < nPairs; ++n) {
            ilNode *node = &nodes[byLoc[n]];
            // p is the pair number used throughout the index: the position in (item, location)
            // order.
            int32_t p = counts[node->itemIdx]++;
            index->pairNode[p] = node;
            index->pairItem[p] = node->itemIdx;
            index->pairLoc[p] = node->locIdx;
        }
        // (location, item) order: stable by location over the (item, location) list.
        memset(counts, 0, (size_t)(nLocs + 1) * sizeof(int32_t));
        for (int32_t p = 0; p < nPairs; ++p) counts[index->pairLoc[p] + 1]++;
        for (int32_t k = 0; k < nLocs; ++k) counts[k + 1] += counts[k];
        memcpy(index->locStart, counts, (size_t)(nLocs + 1) * sizeof(int32_t));
        // locOrder holds pair numbers, not nodes. Visiting p in ascending order leaves the items
        // ascending within a location.
        for (int32_t p = 0; p < nPairs; ++p) index->locOrder[counts[index->pairLoc[p]]++] = p;
    }
    hostFree(problem->workPool, live);
    hostFree(problem->workPool, byLoc);
    hostFree(problem->workPool, counts);
    // Checked after the scratch blocks are released, so success and failure share the same
    // cleanup.
    if (!ok) return KAVRC_OUTOFMEMORY;

    // Week records of existing pairs inside the horizon, grouped by pair.
    iltNode *weeks = (iltNode *)problem->iltTable.entries;
    const int32_t nWeekNodes =
        (weeks && problem->iltTable.count > 0) ? problem->iltTable.count : 0;
    // Remembers the pair of every week record, or -1, so the placement pass need not search again.
    int32_t *owner = (int32_t *)workBlock(problem, nWeekNodes, sizeof(int32_t));
    if (!owner) return KAVRC_OUTOFMEMORY;
    int32_t *rowStart = index->rowStart;
    int64_t nRows = 0;
    for (int32_t n = 0; n < nWeekNodes; ++n) {
        const iltNode *t = &weeks[n];
        int32_t p = -1;
        // The item must be in range because indexPairOf reads itemStart at item and item + 1. The
        // location needs no check, as an unknown one is simply not found.
        if (t->weekIdx >= 0 && t->weekIdx < problem->nWeeks && t->itemIdx >= 0 &&
            t->itemIdx < nItems)
            p = indexPairOf(index, t->itemIdx, t->locIdx);
        owner[n] = p;
        if (p >= 0) {
            // Relies on rowStart having been allocated as zeros, since no memset precedes the
            // counting.
            rowStart[p + 1]++;
            ++nRows;
        }
    }
    if (nRows > INT32_MAX) {
        hostFree(problem->workPool, owner);
        return KAVRC_OUTOFMEMORY;
    }
    // Turns counts into start positions: two pairs with 3 and 2 weeks go from [0, 3, 2] to [0, 3,
    // 5].
    for (int32_t p = 0; p < nPairs; ++p) rowStart[p + 1] += rowStart[p];
    index->nRows = (int32_t)nRows;
    index->rowNode = (iltNode **)indexBlock(problem, nRows, sizeof(iltNode *));
    index->rowWeek = (int32_t *)indexBlock(problem, nRows, sizeof(int32_t));
    int32_t *fill = (int32_t *)workBlock(problem, nPairs, sizeof(int32_t));
    if (!index->rowNode || !index->rowWeek || !fill) {
        hostFree(problem->workPool, owner);
        hostFree(problem->workPool, fill);
        return KAVRC_OUTOFMEMORY;
    }
    for (int32_t n = 0; n < nWeekNodes; ++n) {
        int32_t p = owner[n];
        if (p < 0) continue;
        // rowStart is part of the finished index and must not advance, so the number of rows
        // already placed is kept in fill.
        int32_t r = rowStart[p] + fill[p]++;
        // Insertion by week; the records of a pair mostly come in week order.
        int32_t w = weeks[n].weekIdx;
        // With weeks 1 and 3 placed, a record of week 2 starts in the third position, moves 3 up
        // and lands between them. indexRowOf depends on this ascending order.
        while (r > rowStart[p] && index->rowWeek[r - 1] > w) {
            index->rowWeek[r] = index->rowWeek[r - 1];
            index->rowNode[r] = index->rowNode[r - 1];
            --r;
        }
        index->rowWeek[r] = w;
        index->rowNode[r] = &weeks[n];
    }
    hostFree(problem->workPool, owner);
    hostFree(problem->workPool, fill);
    problem->pairs = index;
    return KAVRC_SUCCESSFUL;
}

// Binary search over the item's pairs, whose locations ascend. Returns the pair number, or -1 when
// there is none, as for an item without pairs. item must lie in 0 to nItems - 1; callers check it.
int32_t indexPairOf(const pairIndex *index, int32_t item, int32_t location) {
    int32_t lo = index->itemStart[item], hi = index->itemStart[item + 1];
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t l = index->pairLoc[mid];
        if (l == location) return mid;
        if (l < location)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

int32_t indexRowOf(const pairIndex *index, int32_t nWeeks, int32_t p, int32_t w) {
    int32_t lo = index->rowStart[p], hi = index->rowStart[p + 1];
    // As many rows as weeks means none is absent, provided no week occurs twice, so the row
    // follows directly: with 4 weeks and rows starting at 8, week 2 is row 10. nWeeks must be the
    // value the index was built with.
    if (hi - lo == nWeeks) return (w >= 0 && w < nWeeks) ? lo + w : -1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t v = index->rowWeek[mid];
        if (v == w) return mid;
        if (v < w)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Uses the index once it is built and the keyed table before that. The item check protects the
// read of itemStart; an unknown location gives null.
ilNode *findPairNode(planProblem *problem, int32_t item, int32_t location) {
    const pairIndex *index = problem->pairs;
    if (!index) return ilFind(problem, item, location);
    if (item < 0 || item >= problem->nItems) return nullptr;
    int32_t p = indexPairOf(index, item, location);
    return p >= 0 ? index->pairNode[p] : nullptr;
}

// Finds the pair first and then the week among that pair's rows; a miss at either step gives null.
// Week records left out when the index was built, such as those outside the horizon, are not found
// through it.
iltNode *findWeekNode(planProblem *problem, int32_t item, int32_t location, int32_t week) {
    const pairIndex *index = problem->pairs;
    if (!index) return iltFind(problem, item, location, week);
    if (item < 0 || item >= problem->nItems) return nullptr;
    int32_t p = indexPairOf(index, item, location);
    if (p < 0) return nullptr;
    int32_t r = indexRowOf(index, problem->nWeeks, p, week);
    return r >= 0 ? index->rowNode[r] : nullptr;
}
