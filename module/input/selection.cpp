/*
 * Turns an identifier from an input row into a list of dense member indexes, for items or for
 * locations. Both public functions hand their own group array and id maps to one shared search,
 * which tries groups before single members.
 */
#include "input/selection.h"

#include "store/tables.h"

// groups holds nGroups read groups and, at index nGroups, the group of all
// members (id -1).
static bool selectMembers(planProblem *problem, int32_t id, const groupRec *groups,
                          int32_t nGroups, int groupKind, int memberKind,
                          memberSelection *out) {
    const groupRec *group = nullptr;
    // Without a group array even -1 goes to the member map.
    if (groups) {
        if (id == -1) {
            group = &groups[nGroups];
        } else {
            int32_t g = idMapFind(problem, groupKind, id);
            if (g >= 0) group = &groups[g];
        }
    }
    if (group) {
        out->count = group->nMembers;
        out->members = group->members;
        out->single = -1;
        return true;
    }
    int32_t m = idMapFind(problem, memberKind, id);
    if (m < 0) return false;
    out->single = m;
    out->count = 1;
    // Points into out itself, so a copied selection would still refer to the original's single.
    out->members = &out->single;
    return true;
}

bool selectItems(planProblem *problem, int32_t id, memberSelection *out) {
    return selectMembers(problem, id, problem->itemGroups, problem->nItemGroups,
                         TABLE_ITEMGROUP_MAP, TABLE_ITEM_MAP, out);
}

bool selectLocations(planProblem *problem, int32_t id, memberSelection *out) {
    return selectMembers(problem, id, problem->locGroups, problem->nLocGroups,
                         TABLE_LOCGROUP_MAP, TABLE_LOC_MAP, out);
}
