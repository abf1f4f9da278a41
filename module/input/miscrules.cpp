// MISCRULE=: one bound per row — discount and margin bounds of candidate
// groups and minimum prices of items. Creates the candRule record of every
// candidate group.
#include <cstring>

#include "store/messages.h"
#include "store/codes.h"
#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Applies bounds given one per row: the type decides whether the id is looked up among the items
// or the candidate groups, and which field takes the bound. prepareMiscRules creates the candRule
// records with start values and onMiscRuleObservation overwrites them, so among several rows for
// one field the last valid one wins. Items and candidate groups must be loaded before. A bad row
// is logged or passed over and does not stop the read.
enum { MR_CANDPROD, MR_BND, MR_TYPE, MR_NVALUES };

struct miscRuleRead {
    planProblem *problem;
    double *values;
};

// A margin bound in percent as a fraction of the price; with cost-based
// margins the bound is a markup on cost.
double marginFraction(const planProblem *problem, double bound) {
    // A margin on the price needs only the scaling: 25 becomes 0.25.
    if (!problem->costBasedMargin) return bound / 100.0;
    double q = bound / 100.0;
    // With a markup q the price is cost * (1 + q), and the margin is 1 - cost / price. A bound of
    // 25 gives q = 0.25 and 1 - 1 / 1.25 = 0.2.
    return 1.0 - 1.0 / (q + 1.0);
}

int onMiscRuleObservation(void *context, int obsNum) {
    miscRuleRead *r = (miscRuleRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    int32_t type = truncId(v[MR_TYPE]);
    int32_t g = -1;
    if (isMissing(v[MR_CANDPROD]) || isMissing(v[MR_TYPE]) || isMissing(v[MR_BND])) {
        hostLog("%2zFound a missing value in misc rule dataset at observation %d.", obsNum);
    } else if (type == MISCRULE_MIN_PRICE) {
        // For this type the id column holds an item id, which is why the type is tested before the
        // candidate group lookup.
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(v[MR_CANDPROD]));
        // A price not above kEps changes nothing and is not logged; the item keeps its earlier
        // minimum, 1e-7 from the items reader unless another row has set it.
        if (item < 0)
            hostLog("%2zFound an invalid item in misc rule dataset at observation %d.", obsNum);
        else if (v[MR_BND] > kEps)
            problem->items[item].minPrice = v[MR_BND];
    } else if (problem->nCandGroups <= 0 ||
               (g = idMapFind(problem, TABLE_CANDGROUP_MAP, truncId(v[MR_CANDPROD]))) < 0) {
        hostLog("%2zFound an invalid candProd in misc rule dataset at observation %d.", obsNum);
    } else {
        // g is a valid index here, because a problem without candidate groups and an unknown id
        // both end in the branch above.
        candRule *rule = &problem->candRules[g];
        double bnd = v[MR_BND];
        switch (type) {
        // Discounts are stored as fractions, 20 as 0.2, and a lower bound may not be negative.
        case MISCRULE_DISC_LOW:
            if (bnd >= 0.0) rule->discLow = bnd / 100.0;
            else hostLog("%2zFound an invalid disc lower bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        // 100 itself is refused, so the stored fraction stays below 1.
        case MISCRULE_DISC_HIGH:
            if (bnd < 100.0) rule->discHigh = bnd / 100.0;
            else hostLog("%2zFound an invalid disc upper bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        // A markup must lie above -100, which keeps the divisor q + 1 in marginFraction positive.
        case MISCRULE_MARGIN_LOW:
            if (!problem->costBasedMargin || bnd > -100.0) rule->marginLow = marginFraction(problem, bnd);
            else hostLog("%2zFound an invalid margin lower bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        // A margin on the price cannot exceed 100 percent, but a markup on cost can: 300 gives 1 -
        // 1 / 4 = 0.75.
        case MISCRULE_MARGIN_HIGH:
            if (problem->costBasedMargin || bnd <= 100.0) rule->marginHigh = marginFraction(problem, bnd);
            else hostLog("%2zFound an invalid margin upper bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        default: // rules of other types are ignored
            break;
        }
    }
    // Reached by good and bad rows alike, so the next row starts from zeros.
    memset(v, 0, MR_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, and one rule per candidate group (at least one
// record, so that the array exists even without groups).
int prepareMiscRules(void *context, inputRun *run) {
    miscRuleRead *r = (miscRuleRead *)context;
    planProblem *problem = r->problem;
    const char *noMemory = "%1zInsufficient memory for reading misc rule dataset.";
    int rc = readerNumbers(run, &r->values, MR_NVALUES, noMemory, NOMEM_RECORD);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    int32_t nGroups = problem->nCandGroups > 0 ? problem->nCandGroups : 0;
    candRule *rules =
        (candRule *)problemAlloc(problem, (nGroups > 0 ? nGroups : 1) * (int64_t)sizeof(candRule));
    if (!rules) {
        hostLog(noMemory);
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    for (int32_t g = 0; g < nGroups; ++g) {
        rules[g].prValType = PRVAL_UNSET;
        // The low margin starts above the high one, an empty range, until rows set them. The
        // discounts start at -1, which an accepted lower bound cannot be.
        rules[g].marginLow = 999.0;
        rules[g].marginHigh = -999.0;
        rules[g].discLow = -1.0;
        rules[g].discHigh = -1.0;
    }
    problem->candRules = rules;
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readMiscRules(planProblem *problem) {
    const size_t d = sizeof(double);
    // These offsets count from the start of the array that readerNumbers provides, not from
    // miscRuleRead, which holds only a pointer to it.
    const readerRole roles[MR_NVALUES] = {
        {ROLE_MISCRULE_CANDPROD, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe candProd variable in misc rule dataset is not specified.",
         "%1zThe candProd variable in misc rule dataset must be numeric.", MR_CANDPROD * d},
        {ROLE_MISCRULE_BND, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe bound variable in misc rule dataset is not specified.",
         "%1zThe bound variable in misc rule dataset must be numeric.", MR_BND * d},
        {ROLE_MISCRULE_TYPE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe TYPE variable in misc rule dataset is not specified.",
         "%1zThe TYPE variable in misc rule dataset must be numeric.", MR_TYPE * d},
    };
    const readerDef def = {
        .slot = SLOT_MISCRULE, .minVars = 3, .maxVars = 3,
        .countMsg = "%1zMisc rule dataset should have 3 variables.",
        .roles = roles, .nRoles = MR_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onMiscRuleObservation, .prepare = prepareMiscRules};
    miscRuleRead r = {problem, nullptr};
    return runReader(problem, &def, &r);
}
