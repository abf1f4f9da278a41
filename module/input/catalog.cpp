// What the catalogue readers share.
#include "input/catalog.h"

#include <cstring>

#include "input/reading.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/pool.h"
#include "store/services.h"
#include "store/tables.h"

// Provides blank handling for fixed-width text and turns a stream of (group id, member) rows into
// group records. A run goes through groupingBegin, groupingAdd for each accepted row, storeGroups,
// optionally closeGroups, and groupingEnd, with all state in the groupingRun. The groups are
// slices of one shared member array, so that array must outlive the records. leftAlign shifts text
// in place, which works because the write position never passes the read position.
void leftAlign(char *field, int width) {
    int start = 0;
    while (start < width && (field[start] == ' ' || field[start] == '\0')) start++;
    int out = 0;
    for (int i = start; i < width; i++) field[out++] = field[i] == '\0' ? ' ' : field[i];
    for (; out < width; out++) field[out] = ' ';
}

void trimmedCopy(const char *field, int width, char *out) {
    // AB followed by 18 blanks in a width of 20 gives length 2, and an all-blank field gives an
    // empty string. Leading blanks stay.
    int length = width;
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) length--;
    memcpy(out, field, (size_t)length);
    out[length] = '\0';
}

int groupingBegin(planProblem *problem, groupingRun *run, int64_t capacity,
                  int64_t extraMembers) {
    // Clearing first leaves each array pointer null, so groupingEnd never meets an unset pointer
    // when the run was only partly set up.
    memset(run, 0, sizeof *run);
    if (capacity < 0) capacity = 0;
    if (capacity > INT32_MAX - 1) capacity = INT32_MAX - 1;
    if (extraMembers < 0) extraMembers = 0;
    run->capacity = (int32_t)capacity;
    // One spare entry each, so that an empty data set needs no empty block.
    int64_t slots = capacity + 1;
    run->members = (int32_t *)poolBlock(problem, problem->problemPool,
                                        (slots + extraMembers) * (int64_t)sizeof(int32_t));
    run->groupOfObs =
        (int32_t *)poolBlock(problem, problem->workPool, slots * (int64_t)sizeof(int32_t));
    run->counts =
        (int32_t *)poolBlock(problem, problem->workPool, slots * (int64_t)sizeof(int32_t));
    run->ids = (int32_t *)poolBlock(problem, problem->workPool, slots * (int64_t)sizeof(int32_t));
    if (!run->members || !run->groupOfObs || !run->counts || !run->ids)
        return KAVRC_OUTOFMEMORY;
    return KAVRC_SUCCESSFUL;
}

void groupingAdd(groupingRun *run, int32_t groupId, int32_t member) {
    if (run->nAccepted >= run->capacity) return;
    // prevId is 0 after groupingBegin, so the count test is needed for a first group whose id is
    // 0. Ids 10, 10, 20 give counts 2 and 1 and group indexes 0, 0, 1.
    if (run->nAccepted == 0 || groupId != run->prevId) {
        run->ids[run->nGroups] = groupId;
        run->counts[run->nGroups] = 0;
        run->nGroups++;
        run->prevId = groupId;
    }
    int32_t g = run->nGroups - 1;
    run->members[run->nAccepted] = member;
    run->groupOfObs[run->nAccepted] = g;
    run->counts[g]++;
    run->nAccepted++;
}

int groupingStore(planProblem *problem, groupingRun *run, groupRec *records, int kind) {
    int32_t offset = 0;
    for (int32_t g = 0; g < run->nGroups; g++) {
        records[g].id = run->ids[g];
        records[g].nMembers = run->counts[g];
        // Slicing works because members were added in group order: with counts 2 and 1 the groups
        // start at offsets 0 and 2.
        records[g].members = run->members + offset;
        offset += run->counts[g];
        int rc = idMapAdd(problem, kind, run->ids[g], g);
        if (rc != KAVRC_SUCCESSFUL) return rc;
    }
    return KAVRC_SUCCESSFUL;
}

void groupingEnd(planProblem *problem, groupingRun *run) {
    poolRelease(problem->workPool, run->groupOfObs);
    poolRelease(problem->workPool, run->counts);
    poolRelease(problem->workPool, run->ids);
    run->groupOfObs = run->counts = run->ids = nullptr;
}

int storeGroups(planProblem *problem, groupingRun *run, int kind, groupRec **records,
                const char *noMemoryMsg, const char *noTableMsg, const char *unsortedMsg) {
    *records = (groupRec *)poolBlock(problem, problem->problemPool,
                                     (int64_t)(run->nGroups + 1) * (int64_t)sizeof(groupRec));
    if (!*records) {
        hostLog(noMemoryMsg);
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, kind, run->nGroups) != KAVRC_SUCCESSFUL) {
        hostLog(noTableMsg);
        return KAVRC_OUTOFMEMORY;
    }
    int rc = groupingStore(problem, run, *records, kind);
    if (rc == KAVRC_DATAERROR) hostLog(unsortedMsg);
    return rc;
}

int closeGroups(planProblem *problem, const groupingRun *run, groupRec *records, int32_t nAll,
                int32_t (*memberId)(const planProblem *problem, int32_t member),
                const char *duplicateMsg) {
    // The all-members group, stored after the accepted members.
    groupRec *all = &records[run->nGroups];
    all->id = -1;
    all->nMembers = nAll;
    // This slice needs nAll free entries behind the accepted members; groupingBegin provides them
    // when its extraMembers is at least nAll.
    all->members = run->members + run->nAccepted;
    for (int32_t m = 0; m < nAll; m++) all->members[m] = m;

    for (int32_t g = 0; g < run->nGroups; g++) {
        const groupRec *group = &records[g];
        for (int32_t a = 0; a < group->nMembers; a++) {
            // Each pair within a group is compared, so the cost grows with the square of the
            // group's size. The all-members group is left out, as its members are distinct by
            // construction.
            for (int32_t b = a + 1; b < group->nMembers; b++) {
                if (group->members[a] == group->members[b]) {
                    hostLog(duplicateMsg, memberId(problem, group->members[a]), group->id);
                    return KAVRC_DATAERROR;
                }
            }
        }
    }
    return KAVRC_SUCCESSFUL;
}
