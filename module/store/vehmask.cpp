// Turns a set of active vehicle categories into the set of support levels
// they deliver: a pair of active partners counts once with the pair's
// level, a paired category whose partner is inactive with its solo level.
#include "store/vehmask.h"

namespace {
enum { VEH_ACTIVE = -1, VEH_PARTNER_OFF = -2, VEH_INACTIVE = -3 };

int32_t levelBit(int32_t level) {
    return (level >= 0 && level < 32) ? (int32_t)(1u << level) : 0;
}
} // namespace

int32_t vehicleSupportMask(planProblem *problem, int32_t categories) {
    int32_t result = 0;
    if (categories == 0) return result;
    const int32_t n = problem->nVehCats;
    int32_t *state = problem->vehState;
    const vehCategory *cats = problem->vehCategories;
    if (!state || !cats || n <= 0) return result;

    for (int32_t v = 0; v < n; v++)
        state[v] = (v < 32 && ((uint32_t)categories >> v) & 1u) ? VEH_ACTIVE : VEH_INACTIVE;

    for (int32_t v = 0; v < n; v++) {
        int32_t partner = cats[v].partner;
        if (state[v] != VEH_ACTIVE || partner < 0 || partner >= n) continue;
        if (state[partner] == VEH_ACTIVE) {
            state[v] = partner;
            state[partner] = v;
        } else {
            state[v] = VEH_PARTNER_OFF;
        }
    }

    for (int32_t v = 0; v < n; v++) {
        int32_t s = state[v];
        if (s == VEH_PARTNER_OFF) result |= levelBit(cats[v].soloLevel);
        else if (s == VEH_ACTIVE || s >= v) result |= levelBit(cats[v].level);
    }
    return result;
}
