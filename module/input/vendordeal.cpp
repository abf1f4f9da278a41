// TIERVENDDEAL=: up to ten tiers of a vendor deal, each a unit boundary with a
// percentage (DEAL_PERCENT) or an amount (DEAL_AMOUNT). From here on tieredVendDeal
// holds the number of tiers.
#include <cstring>

#include "store/codes.h"
#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/pool.h"

namespace {

// Collects the usable rows of the deal into problem->vendorTiers, packed from index 0 in row
// order. prepareVendorDeal resets the tier count and gets the number buffer, and onDealObservation
// then validates and appends row by row, with tieredVendDeal serving as both count and next free
// index. A rejected row is logged and leaves no gap, and it does not stop the reading. The enum
// values index the buffer and also give the role offsets.
enum { VD_TIERBD, VD_VALUE, VD_TYPE, VD_NVALUES };
// Follows the size of the array in planProblem; the message about too many tiers spells out its
// limit by hand.
constexpr int32_t kMaxTiers = (int32_t)(sizeof(planProblem::vendorTiers) / sizeof(vendorTier));

struct dealRead {
    planProblem *problem;
    double *values;
};

int onDealObservation(void *context, int obsNum) {
    dealRead *r = (dealRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    // Consulted only after the missing-value test below has passed.
    int32_t type = truncId(v[VD_TYPE]);
    if (isMissing(v[VD_VALUE]) || isMissing(v[VD_TYPE]) || isMissing(v[VD_TIERBD])) {
        hostLog("%2zFound a missing value in vendor deal dataset at observation %d.", obsNum);
    } else if (type != DEAL_PERCENT && type != DEAL_AMOUNT) {
        hostLog("%2zInvalid type in vendor deal data set at observation %d.", obsNum);
    } else if (!(v[VD_VALUE] > 0.0) || (type == DEAL_PERCENT && v[VD_VALUE] >= 100.0)) {
        // The value must be above 0, and a percentage must also stay below 100, so 100 percent is
        // rejected. An amount has no upper limit here.
        hostLog("%2zInvalid reduction value in vendor deal data set at observation %d.", obsNum);
    } else if (problem->tieredVendDeal >= kMaxTiers) {
        hostLog("%2zMore than 10 tiers in vendor deal data set: the tier at observation %d is "
                "ignored.",
                obsNum);
    } else {
        // The increment happens only for an accepted row, after the capacity test, so the index
        // stays inside the array.
        vendorTier *tier = &problem->vendorTiers[problem->tieredVendDeal++];
        tier->boundary = truncId(v[VD_TIERBD]);
        tier->type = type;
        // Percentages are stored as fractions, amounts unchanged: 15 becomes 0.15 for DEAL_PERCENT
        // and stays 15 for DEAL_AMOUNT.
        tier->value = type == DEAL_PERCENT ? v[VD_VALUE] / 100.0 : v[VD_VALUE];
    }
    // v is a pointer, so the size is spelled out as three doubles; rejected rows are cleared as
    // well.
    memset(v, 0, VD_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, one number per role.
int prepareVendorDeal(void *context, inputRun *run) {
    dealRead *r = (dealRead *)context;
    // From here on the number of tiers read.
    r->problem->tieredVendDeal = 0;
    return readerNumbers(run, &r->values, VD_NVALUES,
        "%1zInsufficient memory for reading vendor deal dataset.", NOMEM_MARK);
}

} // namespace

int readTieredVendorDeal(planProblem *problem) {
    // The buffer is a bare array of doubles, so an offset is simply index times size, for example
    // 2 * 8 = 16 for VD_TYPE.
    const size_t d = sizeof(double);
    const readerRole roles[VD_NVALUES] = {
        {ROLE_TIERVENDDEAL_TIERBD, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe tier boundary variable in vendor deal dataset is not specified.",
         "%1zThe tier boundary variable in vendor deal dataset must be numeric.", VD_TIERBD * d},
        {ROLE_TIERVENDDEAL_VALUE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe value variable in vendor deal dataset is not specified.",
         "%1zThe value variable in vendor deal dataset must be numeric.", VD_VALUE * d},
        {ROLE_TIERVENDDEAL_TYPE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe TYPE variable in vendor deal dataset is not specified.",
         "%1zThe TYPE variable in vendor deal dataset must be numeric.", VD_TYPE * d},
    };
    const readerDef def = {
        .slot = SLOT_TIERVENDDEAL, .minVars = 3, .maxVars = 3,
        .countMsg = "%1zTiered Vendor Deal dataset should have 3 variables.",
        .roles = roles, .nRoles = VD_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onDealObservation, .prepare = prepareVendorDeal};
    dealRead r = {problem, nullptr};
    return runReader(problem, &def, &r);
}
