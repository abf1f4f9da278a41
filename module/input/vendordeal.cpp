// TIERVENDDEAL=: up to ten tiers of a vendor deal, each a unit boundary with a
// percentage (type 2) or an amount (type 3). From here on tieredVendDeal
// holds the number of tiers.
#include <cstring>

#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/pool.h"

namespace {

enum { VD_TIERBD, VD_VALUE, VD_TYPE, VD_NVALUES };
constexpr int32_t kMaxTiers = (int32_t)(sizeof(planProblem::vendorTiers) / sizeof(vendorTier));

struct dealRead {
    planProblem *problem;
    double *values;
};

int onDealObservation(void *context, int obsNum) {
    dealRead *r = (dealRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    int32_t type = truncId(v[VD_TYPE]);
    if (isMissing(v[VD_VALUE]) || isMissing(v[VD_TYPE]) || isMissing(v[VD_TIERBD])) {
        hostLog("%2zFound a missing value in vendor deal dataset at observation %d.", obsNum);
    } else if (type != 2 && type != 3) {
        hostLog("%2zInvalid type in vendor deal data set at observation %d.", obsNum);
    } else if (!(v[VD_VALUE] > 0.0) || (type == 2 && v[VD_VALUE] >= 100.0)) {
        hostLog("%2zInvalid reduction value in vendor deal data set at observation %d.", obsNum);
    } else if (problem->tieredVendDeal >= kMaxTiers) {
        hostLog("%2zMore than 10 tiers in vendor deal data set: the tier at observation %d is "
                "ignored.",
                obsNum);
    } else {
        vendorTier *tier = &problem->vendorTiers[problem->tieredVendDeal++];
        tier->boundary = truncId(v[VD_TIERBD]);
        tier->type = type;
        tier->value = type == 2 ? v[VD_VALUE] / 100.0 : v[VD_VALUE];
    }
    memset(v, 0, VD_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readTieredVendorDeal(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_TIERVENDDEAL, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 3) {
        hostLog("%1zTiered Vendor Deal dataset should have 3 variables.");
        return KAVRC_SYNTAXERROR;
    }

    roleVar roles[VD_NVALUES];
    if ((rc = requireRole(problem, ds, 114, KAV_VAR_NUMERIC,
                          "%1zThe tier boundary variable in vendor deal dataset is not specified.",
                          "%1zThe tier boundary variable in vendor deal dataset must be numeric.",
                          &roles[VD_TIERBD])) ||
        (rc = requireRole(problem, ds, 115, KAV_VAR_NUMERIC,
                          "%1zThe value variable in vendor deal dataset is not specified.",
                          "%1zThe value variable in vendor deal dataset must be numeric.",
                          &roles[VD_VALUE])) ||
        (rc = requireRole(problem, ds, 116, KAV_VAR_NUMERIC,
                          "%1zThe TYPE variable in vendor deal dataset is not specified.",
                          "%1zThe TYPE variable in vendor deal dataset must be numeric.",
                          &roles[VD_TYPE])))
        return rc;

    problem->tieredVendDeal = 0;
    double *values =
        (double *)poolBlock(problem, problem->workPool, VD_NVALUES * sizeof(double));
    if (!values) {
        hostLog("%1zInsufficient memory for reading vendor deal dataset.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    boundVar vars[VD_NVALUES];
    for (int k = 0; k < VD_NVALUES; ++k) vars[k] = {roles[k].varNum, &values[k], 0};
    kavReader *reader;
    if ((rc = createBoundReader(SLOT_TIERVENDDEAL, ds, varCount, vars, VD_NVALUES, 8, &reader))) {
        poolRelease(problem->workPool, values);
        return rc;
    }

    dealRead r = {problem, values};
    rc = readObservations(ds, reader, onDealObservation, &r);
    poolRelease(problem->workPool, values);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
