// Item and location selections of the rows that name "a group, else a
// single member, or -1 for all": the initial assignments and the cost
// reductions. A group is tried before a member with the same id.
#pragma once

#include "store/problem.h"

struct memberSelection {
    int32_t count;          // number of dense indexes in members
    const int32_t *members; // the group's members, or &single (use in place)
    int32_t single;         // the one member of a single-member selection
};

// The items of identifier id: -1 the all-items group, else the item group
// with that id, else the item with that id. Returns false when none matches.
bool selectItems(planProblem *problem, int32_t id, memberSelection *out);
// The same over location groups and locations.
bool selectLocations(planProblem *problem, int32_t id, memberSelection *out);
