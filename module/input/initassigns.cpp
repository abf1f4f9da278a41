// INITASSIGNS=: vehicle categories already running for items (or item
// groups), locations (or location groups) and weeks. Marks the category on
// every item-location-week of the selection and keeps the support levels that
// the week's categories deliver.
#include <cstring>

#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "input/selection.h"
#include "store/pool.h"
#include "store/vehmask.h"
#include "store/tables.h"

namespace {

// Turns rows of item, location, week and vehicle category into bits on item-location-week nodes.
// The reader gets a buffer of four doubles from prepareAssignments and hands each row to
// onAssignObservation, which widens the item and location ids to member selections and marks every
// matching node for the week. Nodes are looked up and not created here, so they have to exist
// before this data set is read. A rejected row is skipped and the read goes on.
enum { IA_ITEM, IA_LOC, IA_TIME, IA_CATSK, IA_NVALUES };

struct assignRead {
    planProblem *problem;
    double *values;
};

// The checks form one chain, so a row gets at most the message of the first check it fails, and
// missing values are ruled out before truncId sees them. The result is success even for a rejected
// row.
int onAssignObservation(void *context, int obsNum) {
    assignRead *r = (assignRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    memberSelection items, locs;
    int32_t week, cat;
    if (isMissing(v[IA_ITEM]) || isMissing(v[IA_LOC]) || isMissing(v[IA_TIME]) ||
        isMissing(v[IA_CATSK])) {
        hostLog("%2zFound a missing value in initial assignments data set at observation %d.",
                obsNum);
    } else if (!selectItems(problem, truncId(v[IA_ITEM]), &items)) {
        hostLog("%2zInvalid item id in initial assignments data set at observation %d.", obsNum);
    } else if (!selectLocations(problem, truncId(v[IA_LOC]), &locs)) {
        // Logged while no more than ten observations precede this one.
        if (obsNum <= 11)
            hostLog("%2zInvalid loc id in initial assignments data set at observation %d.",
                    obsNum);
    } else if ((week = idMapFind(problem, TABLE_WEEK, truncId(v[IA_TIME]))) < 0) {
        hostLog("%2zInvalid time id in initial assignments data set at observation %d.", obsNum);
    } else if ((cat = findVehCategory(problem, truncId(v[IA_CATSK]))) < 0 || cat >= 32) {
        // The category index becomes a shift count in a 32-bit mask, so only 0 to 31 can be used.
        hostLog("%2zInvalid vehicle category in initial assignments data set at observation %d.",
                obsNum);
    } else {
        // Index 3 gives 8. The shift is done unsigned because index 31 lands on the sign bit, so
        // test these masks with & and not by their sign.
        int32_t bit = (int32_t)(1u << cat);
        // Decided once per row, before any node is looked up, so vehByWeek can change even if no
        // node matches. weekVehCats may be null, hence the test before indexing.
        if (problem->vehCategories[cat].vgflag == 1 && problem->weekVehCats &&
            (problem->weekVehCats[week] & bit))
            problem->vehByWeek = 2;
        for (int32_t a = 0; a < items.count; ++a)
            for (int32_t b = 0; b < locs.count; ++b) {
                iltNode *node = iltFind(problem, items.members[a], locs.members[b], week);
                // A selection can cover pairs or weeks that have no node; those combinations are
                // passed over.
                if (!node) continue;
                node->assignBits |= bit;
                // Derived from all categories gathered so far, so the new bit has to be set first.
                // With category 0 marked earlier and 2 now, assignBits goes from 1 to 5 and the
                // support levels are worked out from 5. A repeated row leaves assignBits as it
                // was.
                node->supportBits = vehicleSupportMask(problem, node->assignBits);
            }
    }
    // Reached by accepted and rejected rows alike, so no number of this row stays in the buffer.
    memset(v, 0, IA_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, one number per role.
int prepareAssignments(void *context, inputRun *run) {
    assignRead *r = (assignRead *)context;
    return readerNumbers(run, &r->values, IA_NVALUES,
        "%1zInsufficient memory for reading initial assignments data set.", NOMEM_MARK);
}

} // namespace

int readInitialAssignments(planProblem *problem) {
    const size_t d = sizeof(double);
    const readerRole roles[IA_NVALUES] = {
        {ROLE_INITASSIGN_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe item variable in initial assignments data set is not specified.",
         "%1zThe item variable in initial assignments data set must be numeric.", IA_ITEM * d},
        {ROLE_INITASSIGN_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe loc variable in initial assignments data set is not specified.",
         "%1zThe loc variable in initial assignments data set must be numeric.", IA_LOC * d},
        {ROLE_INITASSIGN_TIME, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe time variable in initial assignments data set is not specified.",
         "%1zThe time variable in initial assignments data set must be numeric.", IA_TIME * d},
        {ROLE_INITASSIGN_CATSK, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe sptlevel variable in initial assignments data set is not specified.",
         "%1zThe vehicle category variable in initial assignments data set must be numeric.",
         IA_CATSK * d},
    };
    // Without a ready or finish step, the nodes are complete as soon as the last row is handled.
    const readerDef def = {
        .slot = SLOT_INITASSIGNS, .minVars = 4, .maxVars = 4,
        .countMsg = "%1zInitial assignments data set should have 4 variables.",
        .roles = roles, .nRoles = IA_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onAssignObservation, .prepare = prepareAssignments};
    assignRead r = {problem, nullptr};
    return runReader(problem, &def, &r);
}
