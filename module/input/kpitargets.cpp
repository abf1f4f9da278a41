// TARGETRULE=: the KPI target rules. Each accepted rule takes its base values
// from the base evaluation and has its bounds put into KPI values; rules
// whose bounds cross or whose scope has no base revenue are dropped.
#include <cmath>

#include "store/messages.h"
#include "store/codes.h"
#include "store/services.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Checks the KPI target rows one by one and keeps the accepted ones packed at the front of
// problem->targets. The enum values index the value buffer, so the offsets in readKpiTargets and
// the checks in onTargetObservation must agree on them. prepareTargets gets room for the targets
// and the buffer, each row then fills the next free slot and has baseValues work on it, and
// finishTargets stores the count. The item, item group and location group tables must be loaded
// first, because ids are turned into indexes here.
enum { TR_ITEMGROUP, TR_LOCGROUP, TR_KPI, TR_LB, TR_UB, TR_TYPE, TR_PRIORITY, TR_NROLES };

const char kTypeMsg[] = "%1zVariable %*s in KPI target data set should be numeric type.";

// The buffer shared by all rows of a read. nAccepted is the number of targets kept and also the
// index of the next slot; dropped counts the rules refused after their base values were worked
// out.
struct trRead {
    targetBaseFn baseValues;
    planProblem *problem;
    double values[TR_NROLES];
    int32_t capacity;
    int32_t nAccepted;
    warnCounter dropped;
};

// Whether item group g has a member whose isOrig is 1.
bool hasOriginalMember(const planProblem *problem, int32_t g) {
    const itemGroup *group = &problem->itemGroups[g];
    for (int32_t m = 0; m < group->nMembers; ++m) {
        int32_t item = group->members[m];
        // A member index outside the item table is passed over instead of being used as a
        // subscript.
        if (item >= 0 && item < problem->nItems && problem->items[item].isOrig == 1) return true;
    }
    return false;
}

// A bad row returns success after its message, so a wrong rule costs only itself and the read can
// go on. Only a failure of baseValues is handed up as an error code.
int onTargetObservation(void *context, int obsNum) {
    trRead *r = (trRead *)context;
    planProblem *problem = r->problem;
    double v[TR_NROLES];
    // The row is copied and the buffer cleared at once, because the checks below return from many
    // places and each has to leave zeros behind.
    for (int k = 0; k < TR_NROLES; ++k) {
        v[k] = r->values[k];
        r->values[k] = 0.0;
    }
    if (r->nAccepted >= r->capacity) return KAVRC_SUCCESSFUL;

    // One missing bound is allowed and leaves that side without a limit; with both missing the
    // rule would limit nothing, so the row is skipped.
    if (isMissing(v[TR_ITEMGROUP]) || isMissing(v[TR_LOCGROUP]) || isMissing(v[TR_KPI]) ||
        isMissing(v[TR_PRIORITY]) || isMissing(v[TR_TYPE]) ||
        (isMissing(v[TR_LB]) && isMissing(v[TR_UB]))) {
        hostLog("%2zFound a missing value in KPI target data set at observation %d.", obsNum);
        return KAVRC_SUCCESSFUL;
    }

    int32_t itemGroupId = truncId(v[TR_ITEMGROUP]);
    // The id -1 skips the lookup and the test for original members, and keeps the index just past
    // the counted groups: with 5 groups, 0 to 4 come from lookups and -1 gives 5.
    int32_t itemGroup = problem->nItemGroups;
    if (itemGroupId != -1) {
        itemGroup = idMapFind(problem, TABLE_ITEMGROUP_MAP, itemGroupId);
        if (itemGroup < 0) {
            hostLog("%2zItem group id %d in KPI target data set at observation %d does not exist.",
                    itemGroupId, obsNum);
            return KAVRC_SUCCESSFUL;
        }
        if (!hasOriginalMember(problem, itemGroup)) {
            hostLog("%2zTarget data set at observation %d: KPI target is on non-original items.",
                    obsNum);
            return KAVRC_SUCCESSFUL;
        }
    }

    int32_t locGroupId = truncId(v[TR_LOCGROUP]);
    // As with item groups, -1 selects the entry after the counted ones, here the group of all
    // locations.
    int32_t locGroup = problem->nLocGroups;
    if (locGroupId != -1) {
        locGroup = idMapFind(problem, TABLE_LOCGROUP_MAP, locGroupId);
        if (locGroup < 0) {
            // From observation 11 on such rows are still skipped, but without a message.
            if (obsNum <= 10)
                hostLog("%2zLocation group id %d in KPI target data set at observation %d does "
                        "not exist.",
                        locGroupId, obsNum);
            return KAVRC_SUCCESSFUL;
        }
    }

    int32_t kpi = truncId(v[TR_KPI]);
    if (kpi < KPI_RULE_REVENUE || kpi > KPI_RULE_UNITS) {
        hostLog("%2zInvalid KPI target id %d in KPI target data set at observation %d.", kpi,
                obsNum);
        return KAVRC_SUCCESSFUL;
    }
    int32_t type = truncId(v[TR_TYPE]);
    if (type != TARGET_ABSOLUTE && type != TARGET_PERCENT_OF_BASE) {
        hostLog("%2zInvalid type in KPI target data set at observation %d.", obsNum);
        return KAVRC_SUCCESSFUL;
    }

    // The lower bound is settled first because it may change type, which the scaling of the upper
    // bound then looks at.
    double lower;
    if (isMissing(v[TR_LB])) {
        lower = kNoLowerBound;
    } else if (std::fabs(v[TR_LB] + 1.0) < kEps) {
        // A bound within kEps of -1 asks for the base value itself, so a marker is stored instead
        // of a number and the type becomes absolute.
        lower = kBaseValueBound;
        if (type == TARGET_PERCENT_OF_BASE) {
            type = TARGET_ABSOLUTE;
            hostLog("%2zType cannot be 2 if using base value in KPI target data set at "
                    "observation %d.",
                    obsNum);
        }
    } else {
        // Absolute margin bounds are given in percent and kept as fractions: 35 becomes 0.35. With
        // the percent-of-base type, 35 stays 35.
        lower = (kpi == KPI_RULE_MARGINPERCENT && type != TARGET_PERCENT_OF_BASE) ? v[TR_LB] / 100.0
                                                                          : v[TR_LB];
    }

    int32_t priority = truncId(v[TR_PRIORITY]);
    if (priority <= 0) {
        hostLog("%2zInvalid priority %d in KPI target data set at observation %d.", priority,
                obsNum);
        return KAVRC_SUCCESSFUL;
    }

    // The slot is filled before the rule is accepted because baseValues finds the target by its
    // index. A rule dropped below leaves nAccepted alone, so the next row resets and reuses the
    // slot.
    int32_t k = r->nAccepted;
    kpiTarget *t = &problem->targets[k];
    *t = kpiTarget{};
    t->itemGroupIdx = itemGroup;
    t->locGroupIdx = locGroup;
    t->kpi = kpi;
    t->priority = priority;
    t->lowerBound = lower;
    t->obsNum = obsNum;
    if (isMissing(v[TR_UB]))
        t->upperBound = kNoUpperBound;
    else
        t->upperBound = (kpi == KPI_RULE_MARGINPERCENT && type != TARGET_PERCENT_OF_BASE)
                            ? v[TR_UB] / 100.0
                            : v[TR_UB];
    t->type = type;

    // Has to run before the two checks below: they compare bounds that it has put into KPI values,
    // and read the base revenue.
    int rc = r->baseValues(problem, k);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    if (t->upperBound < t->lowerBound) {
        countedWarning(&r->dropped,
                       "%2zUpper bound is less than lower bound in KPI target data set at "
                       "observation %d.",
                       obsNum);
        return KAVRC_SUCCESSFUL;
    }
    // Revenue up to and including kEps counts as none, so a tiny positive amount drops the rule
    // too.
    if (t->baseRevenue <= kEps) {
        countedWarning(&r->dropped,
                       "%2zBase revenue is nonpositive in KPI target data set at observation %d.",
                       obsNum);
        return KAVRC_SUCCESSFUL;
    }
    r->nAccepted = k + 1;
    return KAVRC_SUCCESSFUL;
}

// The reader's own state: the base-value routine it was given and its
// observation buffer, kept until the end.
struct trContext {
    planProblem *problem;
    targetBaseFn baseValues;
    trRead *r;
};

// Room for a target per row, and the observation buffer.
int prepareTargets(void *context, inputRun *run) {
    trContext *c = (trContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    // Stays behind during the read; until finishTargets stores the final number, r->nAccepted is
    // the count to go by.
    problem->nTargets = 0;
    // More rows than a 32-bit index can hold are treated like a failed allocation. An empty data
    // set still asks for one record, so that it does not end as a request for zero bytes.
    problem->targets = n > INT32_MAX
                           ? nullptr
                           : (kpiTarget *)poolBlock(problem, problem->problemPool,
                                                    (n > 0 ? n : 1) * (int64_t)sizeof(kpiTarget));
    c->r = problem->targets ? (trRead *)poolBlock(problem, problem->workPool, sizeof(trRead))
                            : nullptr;
    if (!c->r) {
        hostLog("%1zInsufficient memory for reading KPI target data set.");
        int mrc = recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_OUTOFMEMORY;
    }
    c->r->problem = problem;
    c->r->baseValues = c->baseValues;
    c->r->capacity = (int32_t)n;
    // Both pointers get the same buffer, and the role offsets in readKpiTargets are measured from
    // its start.
    run->record = run->observer = c->r;
    return KAVRC_SUCCESSFUL;
}

// The targets accepted are kept whatever the outcome; the summary of the
// dropped ones only after a complete read.
int finishTargets(void *context, inputRun *, int rc) {
    trContext *c = (trContext *)context;
    c->problem->nTargets = c->r->nAccepted;
    if (rc == KAVRC_SUCCESSFUL)
        warningSummary(&c->r->dropped, 11, "%2zThere are %d warning messages.");
    return rc;
}

// Only the buffer from workPool is given back; the targets come from problemPool and stay with the
// problem.
void releaseTargets(void *context, inputRun *) {
    trContext *c = (trContext *)context;
    poolRelease(c->problem->workPool, c->r);
}

} // namespace

int readKpiTargets(planProblem *problem, targetBaseFn baseValues) {
    // A role's offset is that of values plus its index times the size of a double: with 8-byte
    // doubles, TR_KPI, index 2, lies 16 bytes into values.
    const size_t at = offsetof(trRead, values), d = sizeof(double);
    const readerRole roles[TR_NROLES] = {
        {ROLE_TARGET_ITEMGROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem group id is not specified in KPI target data set.", kTypeMsg,
         at + TR_ITEMGROUP * d},
        {ROLE_TARGET_LOCGROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zLocation group id is not specified in KPI target data set.", kTypeMsg,
         at + TR_LOCGROUP * d},
        {ROLE_TARGET_KPI, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zKPI id is not specified in KPI target data set.", kTypeMsg, at + TR_KPI * d},
        {ROLE_TARGET_TARGETLB, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zTarget lower bound is not specified in KPI target data set.", kTypeMsg,
         at + TR_LB * d},
        {ROLE_TARGET_TARGETUB, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zTarget upper bound is not specified in KPI target data set.", kTypeMsg,
         at + TR_UB * d},
        {ROLE_TARGET_TYPE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zTarget type is not specified in KPI target data set.", kTypeMsg, at + TR_TYPE * d},
        {ROLE_TARGET_PRIORITY, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zPriority is not specified in KPI target data set.", kTypeMsg, at + TR_PRIORITY * d},
    };
    const readerDef def = {
        .slot = SLOT_TARGETRULE, .minVars = 7, .maxVars = 7,
        .countMsg = "%1zKPI target data set should have 7 variables.",
        .roles = roles, .nRoles = TR_NROLES, .numericMode = BIND_MODE_CATALOG,
        .onObservation = onTargetObservation, .prepare = prepareTargets, .finish = finishTargets,
        .release = releaseTargets};
    // baseValues travels in this context because the buffer that needs it does not exist until
    // prepareTargets runs.
    trContext c = {problem, baseValues, nullptr};
    return runReader(problem, &def, &c);
}
