// TRVOUT=: the KPI target rules that the evaluated plan breaks, with their
// scope, bounds, the plan's value and which bound it misses.
#include "output/writer.h"
#include "output/writers.h"
#include "store/codes.h"
#include "store/ids.h"
#include "store/pairindex.h"
#include "store/services.h"
#include "store/slots.h"
#include "store/tables.h"
#include "store/weekterms.h"

namespace {

const char kNoTrvout[] = "%1zNo target rule violation data set is specified.";

// A lower bound counts as given above this value (the missing one is -99999).
constexpr double kGivenLower = -99998.9999999;

struct scopeSums {
    double revenue;
    double revExVat;
    double margin;
    double units;
};

// Sums the plan's KPIs over the members of the rule's item group crossed with those of its
// location group, one pair week at a time through forEachPairWeek. Items whose isOrig is not 1 add
// nothing. revExVat stays 0 when useVat is not 1, so readers of the result must pick the revenue
// field by the same setting.
scopeSums ruleScope(planProblem *problem, const kpiTarget *t) {
    scopeSums s = {0.0, 0.0, 0.0, 0.0};
    const groupRec *ig = &problem->itemGroups[t->itemGroupIdx];
    const groupRec *lg = &problem->locGroups[t->locGroupIdx];
    bool vat = problem->useVat == 1;
    for (int32_t a = 0; a < ig->nMembers; ++a) {
        int32_t i = ig->members[a];
        if (problem->items[i].isOrig != 1) continue;
        for (int32_t b = 0; b < lg->nMembers; ++b) {
            forEachPairWeek(problem, i, lg->members[b], [&](const ilNode *il, const iltNode *ilt) {
                // The lower of the two price multipliers applies and they are not combined: a
                // priceFactor of 0.8 with a discount of 0.3 gives 0.7.
                double pf = smaller(ilt->priceFactor, 1.0 - il->discount);
                double d = ilt->demand;
                double p = il->curPrice;
                double uc = unitCost(problem, il, ilt);
                s.revenue += pf * d * p;
                s.units += d;
                if (vat) {
                    // vat is a fraction on top of the net price, so a price of 12 with vat 0.2
                    // counts as 10. The unit cost is subtracted from that net price.
                    s.revExVat += pf * d * p / (il->vat + 1.0);
                    s.margin += d * (p * pf / (il->vat + 1.0) - uc);
                } else {
                    s.margin += d * (p * pf - uc);
                }
            });
        }
    }
    return s;
}

// The plan's margin percent of the scope, relative to the base one for
// percentage rules.
double marginPercentValue(const planProblem *problem, const kpiTarget *t, const scopeSums &s) {
    bool vat = problem->useVat == 1;
    double r = vat ? s.revExVat : s.revenue;
    // The guard keeps a scope without revenue from dividing by zero; it yields -100 instead.
    double m = s.revenue > kEps ? 100.0 * s.margin / r : -100.0;
    if (t->type == TARGET_PERCENT_OF_BASE) {
        // The base ratio is a fraction while m is a percent, so m / q is already a percent of the
        // base: 30 against 0.25 gives 120.
        double q = t->baseMargin / (vat ? t->baseRevExVat : t->baseRevenue);
        if ((q < 0 ? -q : q) < kEps)
            m = -100.0;
        else
            m = m / q;
        // Dividing by a negative base turns the order round, and mirroring at 100 restores it.
        // With q = -0.05 a plan at -10 gives 200, then 0 (worse than base), and a plan at -2.5
        // gives 50, then 150 (better).
        if (q < 0) m = 200.0 - m;
    }
    return m;
}

} // namespace

int writeRuleViolations(planProblem *problem) {
    // beginOutput treats an empty slot as success, but here an absent data set has to return an
    // error code, so the slot is tested first. The note is logged at this point, hence the null
    // missingNote below.
    if (!stmtResults(problem)[SLOT_TRVOUT].dataset.handle) {
        hostLog(kNoTrvout);
        return KAVRC_IOERROR;
    }
    static const outVarDef vars[11] = {
        {"itemGroup", "Item Group"},   {"locGroup", "Location Group"},
        {"KPI", "KPI"},                {"target", "Target Value"},
        {"upperBound", "Upper Bound"}, {"type", "Type"},
        {"priority", "Priority"},      {"realTarget", "Real Target"},
        {"ruleviolation", "Rule Violation"}, {"Margin", "Margin"},
        {"Revenue", "Revenue"}};
    double values[11];
    outWriter w;
    int rc = beginOutput(problem, SLOT_TRVOUT, nullptr, vars, 11, values, &w);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    const double missing = hostVector->control.missingValue;
    for (int32_t k = 0; k < problem->nTargets; ++k) {
        const kpiTarget *t = &problem->targets[k];
        // Codes outside 1 to 4 are skipped, which lets the default case of the switch stand for
        // the units rule.
        if (t->kpi < KPI_RULE_REVENUE || t->kpi > KPI_RULE_UNITS) continue;
        scopeSums s = ruleScope(problem, t);
        // v is what gets tested against L and U, and real is what gets reported. For percentage
        // rules on revenue, margin and units the two differ: v stays an amount and is compared
        // with lowerBound and upperBound, while real is the percent of the base.
        double L = t->lowerBound, U = t->upperBound;
        double real, v;
        switch (t->kpi) {
        case KPI_RULE_REVENUE:
            v = s.revenue;
            real = t->type == TARGET_PERCENT_OF_BASE ? s.revenue / t->baseRevenue * 100.0
                                                     : s.revenue;
            break;
        case KPI_RULE_MARGIN:
            v = s.margin;
            if (t->type == TARGET_PERCENT_OF_BASE) {
                real = s.margin / t->baseMargin * 100.0;
                // Same mirroring as in marginPercentValue: a base of -100 and a plan of -150 give
                // 150, then 50.
                if (t->baseMargin < 0) real = 200.0 - real;
            } else {
                real = s.margin;
            }
            break;
        case KPI_RULE_MARGINPERCENT:
            v = real = marginPercentValue(problem, t, s);
            if (t->type == TARGET_PERCENT_OF_BASE) {
                L = t->lowerPct;
                U = t->upperPct;
            } else {
                // Absolute margin percent bounds are fractions, but v is on a scale of 100, so
                // 0.25 becomes 25. A missing bound keeps its marker value for the tests below.
                if (L > kGivenLower) L = L * 100.0;
                if (U < kNoUpperBound) U = U * 100.0;
            }
            break;
        default:
            v = s.units;
            real = t->type == TARGET_PERCENT_OF_BASE ? s.units / t->baseUnits * 100.0 : s.units;
            break;
        }

        bool lowerGiven = L > kGivenLower;
        bool upperGiven = U < kNoUpperBound;
        int32_t violation = 0;
        // A value closer to the bound than kEps still passes. Should both tests hold, the upper
        // bound's code 2 replaces 1.
        if (lowerGiven && v <= L - kEps) violation = 1;
        if (upperGiven && v >= U + kEps) violation = 2;
        if (violation == 0) continue;

        // Percentage rules report their bounds as percents, matching real, even where the test
        // used amounts. A bound that was not given is written as the host's missing value.
        double target = t->type == TARGET_PERCENT_OF_BASE ? t->lowerPct : L;
        double upper = t->type == TARGET_PERCENT_OF_BASE ? t->upperPct : U;
        if (!lowerGiven) target = missing;
        if (!upperGiven) upper = missing;

        // An index equal to the group count denotes an entry after the numbered groups and is
        // written as id -1. ruleScope reads the members of that same entry, so the group arrays
        // must hold it.
        values[0] = t->itemGroupIdx == problem->nItemGroups
                        ? -1.0
                        : (double)problem->itemGroups[t->itemGroupIdx].id;
        values[1] = t->locGroupIdx == problem->nLocGroups
                        ? -1.0
                        : (double)problem->locGroups[t->locGroupIdx].id;
        values[2] = (double)t->kpi;
        values[3] = target;
        values[4] = upper;
        values[5] = (double)t->type;
        values[6] = (double)t->priority;
        values[7] = real;
        values[8] = (double)violation;
        values[9] = s.margin;
        values[10] = problem->useVat == 1 ? s.revExVat : s.revenue;
        writeObservation(&w);
    }
    return endOutput(&w);
}
