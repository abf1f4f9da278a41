// The support a promoted pair's week gets from the vehicles.
#include "engine/support.h"

#include "store/vehmask.h"

int32_t activeSupportSet(planProblem *problem, int32_t assign, int32_t k, int32_t w,
                         int32_t locationMask) {
    int32_t locCats = problem->locations[k].vehCatBits;
    // A positive initial assignment is decided before the vehicle limits are looked at. Its bits
    // are ORed in after the location filter, so they survive it: week 6, location 2 and assign 8
    // give (6 & 2) | 8 = 10.
    if (assign > 0)
        return vehicleSupportMask(problem, (weekCats(problem, w) & locCats) | assign);
    if (problem->vehByLocation != 0) {
        if (problem->vehByWeek != 0) return vehicleSupportMask(problem, weekCats(problem, w) & locCats);
        return locationMask;
    }
    if (problem->vehByWeek == 0) return problem->defaultSupportMask;
    return problem->weekSupportMask ? problem->weekSupportMask[w] : 0;
}
