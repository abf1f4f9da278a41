// What the catalogue readers share.
#include "input/catalog.h"

#include <cstring>

#include "input/reading.h"
#include "store/pool.h"
#include "store/tables.h"

void leftAlign(char *field, int width) {
    int start = 0;
    while (start < width && (field[start] == ' ' || field[start] == '\0')) start++;
    int out = 0;
    for (int i = start; i < width; i++) field[out++] = field[i] == '\0' ? ' ' : field[i];
    for (; out < width; out++) field[out] = ' ';
}

void trimmedCopy(const char *field, int width, char *out) {
    int length = width;
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) length--;
    memcpy(out, field, (size_t)length);
    out[length] = '\0';
}

int groupingBegin(planProblem *problem, groupingRun *run, int64_t capacity,
                  int64_t extraMembers) {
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
