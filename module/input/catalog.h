// What the catalogue readers share: text fields, and the grouping rule
// of the candidate-product, item-group and location-group data sets.
#pragma once

#include "store/problem.h"

// Moves the text of a blank-padded field to its start and pads it with
// blanks again. NUL bytes count as blanks.
void leftAlign(char *field, int width);
// A NUL-terminated copy of a field without its trailing blanks; out holds
// width + 1 bytes.
void trimmedCopy(const char *field, int width, char *out);

// The grouping rule: observations are walked in order; an accepted
// observation whose group id differs from the previous accepted one opens
// the next group. Members go to one member store in observation order.
struct groupingRun {
    int32_t nGroups;
    int32_t nAccepted;   // accepted observations = members stored
    int32_t capacity;    // observations the work arrays hold
    int32_t prevId;
    int32_t *members;    // member store (problem pool): capacity + extra
    int32_t *groupOfObs; // work: group index of each accepted observation
    int32_t *counts;     // work: members per group
    int32_t *ids;        // work: id of each group
};

// Allocates the member store (capacity + extraMembers entries, problem pool)
// and the work arrays (work pool). Returns 0 or 4 (out of memory marked).
int groupingBegin(planProblem *problem, groupingRun *run, int64_t capacity,
                  int64_t extraMembers);
// Adds one accepted observation. Observations beyond the capacity are ignored.
void groupingAdd(groupingRun *run, int32_t groupId, int32_t member);
// Fills records[0 .. nGroups-1] in group order and inserts each id with its
// dense index into the map of kind. Returns 0, or 3 when an id is there
// already (the group's observations were not contiguous).
int groupingStore(planProblem *problem, groupingRun *run, groupRec *records, int kind);
// Releases the work arrays (the member store stays with the problem).
void groupingEnd(planProblem *problem, groupingRun *run);

// The groups a grouping run read, for the problem: *records with room for
// them and one record more (problem pool), the id map of kind, and the
// groups stored. No room for the records: noMemoryMsg, message 351 recorded,
// and 4; none for the map: noTableMsg and 4; a group's observations not
// contiguous: unsortedMsg and 3; groupingStore's other codes as they are.
// The messages are our constants.
int storeGroups(planProblem *problem, groupingRun *run, int kind, groupRec **records,
                const char *noMemoryMsg, const char *noTableMsg, const char *unsortedMsg);
// After storeGroups: the all-members group (id -1, members 0 .. nAll-1) in
// the record after the groups, then no group may hold a member twice:
// duplicateMsg (our constant, with memberId of the member and the group's
// id) and 3.
int closeGroups(planProblem *problem, const groupingRun *run, groupRec *records, int32_t nAll,
                int32_t (*memberId)(const planProblem *problem, int32_t member),
                const char *duplicateMsg);
