// Base values of a KPI target rule: the KPIs of the rule's scope in the base
// evaluation at current prices, and the rule's bounds put into KPI values.
#include "engine/engine.h"
#include "store/codes.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

// Members of a group of the catalogue, or every index when the group index
// is -1.
struct scopeList {
    const int32_t *members;
    int32_t count;
    // Without a member list the position is itself the index, so a whole catalogue is walked
    // without building a list.
    int32_t at(int32_t n) const { return members ? members[n] : n; }
};

scopeList itemScope(const planProblem *problem, int32_t g) {
    if (g < 0 || !problem->itemGroups || g > problem->nItemGroups)
        return {nullptr, problem->nItems};
    return {problem->itemGroups[g].members, problem->itemGroups[g].nMembers};
}

scopeList locScope(const planProblem *problem, int32_t g) {
    if (g < 0 || !problem->locGroups || g > problem->nLocGroups)
        return {nullptr, problem->nLocations};
    return {problem->locGroups[g].members, problem->locGroups[g].nMembers};
}

} // namespace

// Sums the demand the base evaluation left in the week records, so readModelPhase runs SetSubKPI
// in base mode before handing this function to readKpiTargets. It reads curPrice directly, so the
// switch back to plan prices in between does not disturb the sums.
int targetBaseValues(planProblem *problem, int32_t k) {
    kpiTarget *t = &problem->targets[k];
    const bool vat = problem->useVat == 1;
    scopeList items = itemScope(problem, t->itemGroupIdx);
    scopeList locs = locScope(problem, t->locGroupIdx);

    double revenue = 0.0, revenueExVat = 0.0, margin = 0.0, units = 0.0;
    for (int32_t a = 0; a < items.count; ++a) {
        int32_t i = items.at(a);
        for (int32_t b = 0; b < locs.count; ++b) {
            forEachPairWeek(problem, i, locs.at(b), [&](const ilNode *node, const iltNode *week) {
                const double price = node->curPrice;
                const double cost = node->cost;
                double q = week->demand;
                revenue += q * price;
                units += q;
                if (vat) {
                    revenueExVat += q * price / (1.0 + node->vat);
                    // The price includes VAT and the cost does not: price 12, VAT 0.2 and cost 6
                    // leave 12 / 1.2 - 6 = 4 a unit.
                    margin += (price / (1.0 + node->vat) - cost) * q;
                } else {
                    margin += (price - cost) * q;
                }
            });
        }
    }

    if (t->lowerBound < -100008.9999999) {
        switch (t->kpi) {
        case KPI_RULE_REVENUE: t->lowerBound = revenue; break;
        case KPI_RULE_MARGIN: t->lowerBound = margin; break;
        case KPI_RULE_MARGINPERCENT:
            // The bound becomes a fraction, margin 30 on revenue 120 giving 0.25. The test keeps
            // the division away from zero revenue, where the bound stays as read.
            if (revenue > kEps) t->lowerBound = margin / (vat ? revenueExVat : revenue);
            break;
        default: t->lowerBound = units; break;
        }
    }
    t->baseRevenue = revenue;
    t->baseRevExVat = revenueExVat;
    t->baseMargin = margin;
    t->baseUnits = units;
    if (t->type != TARGET_PERCENT_OF_BASE) return KAVRC_SUCCESSFUL;

    // The percentages are saved first because the references below overwrite the bounds in place.
    t->lowerPct = t->lowerBound;
    t->upperPct = t->upperBound;
    // Only a positive lower bound and a finite upper bound are scaled; the others keep their
    // value, so an open upper bound stays open.
    const bool convertLower = t->lowerBound > 0.0;
    const bool convertUpper = t->upperBound < kNoUpperBound;
    double &lower = t->lowerBound;
    double &upper = t->upperBound;
    switch (t->kpi) {
    case KPI_RULE_REVENUE:
    case KPI_RULE_MARGIN:
    case KPI_RULE_UNITS: {
        double base = t->kpi == KPI_RULE_REVENUE  ? revenue
                      : t->kpi == KPI_RULE_MARGIN ? margin
                                                  : units;
        if (t->kpi == KPI_RULE_MARGIN && base < 0.0) {
            // With a negative base, plain scaling would put 90 percent of -50 at -45, above the
            // base. Mirroring around 100 gives (200 - 90) * -50 / 100 = -55, which is below it as
            // intended.
            if (convertLower) lower = (200.0 - lower) * base / 100.0;
            if (convertUpper) upper = (200.0 - upper) * base / 100.0;
        } else {
            if (convertLower) lower = lower * (base / 100.0);
            if (convertUpper) upper = upper * (base / 100.0);
        }
        break;
    }
    case KPI_RULE_MARGINPERCENT: {
        double r = vat ? revenueExVat : revenue;
        if (r <= kEps) break;
        if (margin >= 0.0) {
            // Dividing by 100 turns the percentage into a factor on the base ratio: 90 with margin
            // 30 on revenue 120 gives 90 * 0.25 / 100 = 0.225. addRuleViolation multiplies such a
            // bound by revenue.
            if (convertLower) lower = lower * (margin / r / 100.0);
            if (convertUpper) upper = upper * (margin / r / 100.0);
        } else {
            // The same mirroring for a negative ratio: 90 with margin -30 on revenue 120 gives 110
            // * -0.25 / 100 = -0.275.
            if (convertLower) lower = (200.0 - lower) * margin / r / 100.0;
            if (convertUpper) upper = (200.0 - upper) * margin / r / 100.0;
        }
        break;
    }
    default: break;
    }
    return KAVRC_SUCCESSFUL;
}
