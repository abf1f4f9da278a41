// The demand model and KPI calculator. SetSubKPI evaluates one plan (or, in
// base mode, the plan without promotion): the week's demand of every
// item-location, the share model's rescaling, the inventory cap, the
// vendor-deal tier and the five KPI totals.
//
// The searches compare these totals strictly, so every loop runs in the
// order given below and every sum adds its terms in that order. Nothing is
// allocated here: the evaluation works on the tables the readers and the
// sub-problem construction left.
#include <cmath>
#include <cstring>

#include "engine/compiled.h"
#include "engine/engine.h"
#include "engine/pricing.h"
#include "engine/support.h"
#include "store/codes.h"
#include "store/ids.h"
#include "store/pairindex.h"
#include "store/services.h"
#include "store/slots.h"
#include "store/tables.h"

namespace {

// Model group of a pair, or NULL for a pair outside every group.
inline modelGroup *groupOf(planProblem *problem, const ilNode *node) {
    int32_t g = node->modelGroupIdx;
    return (g >= 0 && g < problem->nModelGroups) ? &problem->modelGroups[g] : nullptr;
}

// The group of a pair when it has its sub-problem arrays (share model).
inline modelGroup *shareGroupOf(planProblem *problem, const ilNode *node) {
    modelGroup *group = groupOf(problem, node);
    return (group && group->memberDemand && group->supportDemand && group->groupDemand &&
            group->shareRatio && group->timeShare)
               ? group
               : nullptr;
}

double supportSum(const planProblem *problem, const double *e, int32_t bits) {
    return supportSumOver(problem->nSupportLevels, problem->priceSupportIdx, e, bits);
}

// The support the vehicles deliver to iltNode t at location k in week w,
// for a pair whose candidate group is promoted (the location's mask is
// defaultSupportMask as set for location k).
int32_t activeSupport(planProblem *problem, const iltNode *t, int32_t k, int32_t w) {
    return activeSupportSet(problem, t->assignBits, k, w, problem->defaultSupportMask);
}

// With vehicles limited to locations but not to weeks, the support mask of
// location k.
inline void locationMask(planProblem *problem, int32_t k) {
    if (problem->vehByWeek == 0 && problem->vehByLocation != 0)
        problem->defaultSupportMask =
            vehicleSupportMask(problem, weekCats(problem, 0) & problem->locations[k].vehCatBits);
}

// The decision of every pair's candidate group and grid point.
void applyDecision(planProblem *problem) {
    const double *decision = problem->decision;
    const int32_t vehicleType = problem->vehicleType;
    // The vehicle types under which a promotion decides the support.
    const bool supportDecided =
        vehicleType == VEHICLE_SUPPORTONLY || vehicleType == VEHICLE_PRICEANDSUPPORT;
    for (int32_t i = 0; i < problem->nItems; ++i) {
        int32_t g = problem->items[i].candGroupIdx;
        for (int32_t k = 0; k < problem->nLocations; ++k) {
            ilNode *node = ilFind(problem, i, k);
            if (!node) continue;
            node->decisionFlag = (g >= 0 && supportDecided) ? truncId(decision[g]) : 0;
            double discount = 0.0;
            if (g >= 0 && decision[g] == 1.0 && vehicleType != VEHICLE_SUPPORTONLY &&
                problem->gridStart && problem->candRules) {
                for (int32_t p = problem->gridStart[g]; p < problem->gridStart[g + 1]; ++p) {
                    if (decision[problem->nCandGroups + p] != 1.0) continue;
                    double point = problem->gridPoints[p];
                    switch (problem->candRules[g].prValType) {
                    case PRVAL_PERCENT: discount = point; break;
                    case PRVAL_PRICE: discount = 1.0 - point / node->price; break;
                    case PRVAL_AMOUNT: discount = point / node->price; break;
                    default: discount = 0.0; break;
                    }
                    break;
                }
            }
            node->discount = discount;
        }
    }
}

// The demand of a pair in week w by its own elasticities: the base forecast
// raised by the support the week gets (in plan mode) and moved by the
// price's distance from the reference price.
void ownDemand(planProblem *problem, const ilNode *node, iltNode *t, int32_t k, int32_t w,
               bool plan) {
    const ownElastEntry *entry = ownElastFind(problem, node->itemIdx, node->locIdx);
    if (!entry) {
        t->demand = t->baseFcst;
        return;
    }
    const double *e = entry->values;
    double demand = t->baseFcst;
    if (plan && t->assignBits > 0 && node->decisionFlag == 0)
        demand = demand * std::exp(supportSum(problem, e, t->supportBits));
    if (plan && node->decisionFlag != 0) {
        double s = supportSum(problem, e, activeSupport(problem, t, k, w));
        if (std::fabs(s) > kEps) demand = demand * std::exp(s);
    }
    int32_t p = problem->priceSupportIdx;
    if (p >= 0 && std::fabs(e[p]) > kEps) {
        double r = node->price / node->refPrice;
        if (plan) r = r * smaller(t->priceFactor, 1.0 - node->discount);
        if (node->modelType == MODEL_LOGLOG)
            demand = demand * std::pow(r, e[p]);
        else
            demand = demand * std::exp((r - 1.0) * e[p]);
    }
    t->demand = demand;
}

// The demand of a pair in week w by the compact cross-effect model: the
// base forecast moved by the support and the prices of every item of its
// model group at the location, through the cross-effect matrix.
void crossDemand(planProblem *problem, const ilNode *node, iltNode *t, int32_t k, int32_t w,
                 bool plan) {
    compactCrossEffects(problem, node->itemIdx, k);
    double demand = t->baseFcst;
    const modelGroup *group = groupOf(problem, node);
    const int32_t nLevels = problem->nSupportLevels;
    const int32_t p = problem->priceSupportIdx;
    for (const intNode *v = group ? group->itemList : nullptr; v && problem->crossMatrix;
         v = v->next) {
        const ilNode *other = ilFind(problem, v->value, k);
        if (!other || other->stockOut) continue;
        const iltNode *u = iltFind(problem, v->value, k, w);
        if (!u) continue;
        const double *m = problem->crossMatrix + (int64_t)v->value * nLevels;
        if (plan && u->assignBits > 0 && other->decisionFlag == 0)
            demand = demand * std::exp(supportSum(problem, m, u->supportBits));
        if (plan && other->decisionFlag != 0) {
            double s = supportSum(problem, m, activeSupport(problem, u, k, w));
            if (std::fabs(s) > kEps) demand = demand * std::exp(s);
        }
        if (p != -1 && std::fabs(m[p]) > kEps) {
            double r = other->price / other->refPrice;
            if (plan) r = r * smaller(u->priceFactor, 1.0 - other->discount);
            if (node->modelType == MODEL_LOGLOG)
                demand = demand * std::pow(r, m[p]);
            else
                demand = demand * std::exp((r - 1.0) * m[p]);
        }
    }
    t->demand = demand;
}

// Every active pair's demand in week w, by the cross-effect model or the
// own-elasticity one; the first week also counts each model group's active
// pairs for the share step.
void weekDemand(planProblem *problem, int32_t w, bool plan) {
    const bool cross = problem->compactCrossEffect == 1;
    for (int32_t k = 0; k < problem->nLocations; ++k) {
        locationMask(problem, k);
        for (int32_t i = 0; i < problem->nItems; ++i) {
            ilNode *node = ilFind(problem, i, k);
            if (!node || node->stockOut) continue;
            if (w == 0) {
                modelGroup *group = groupOf(problem, node);
                if (group) {
                    group->miscAdjSum += node->miscAdjIndex;
                    group->activeCount += 1;
                }
            }
            iltNode *t = iltFind(problem, i, k, w);
            if (!t) continue;
            if (cross)
                crossDemand(problem, node, t, k, w, plan);
            else
                ownDemand(problem, node, t, k, w, plan);
        }
    }
}

// The share step of week w: each share-model group's demand, from its
// members' demand and the support and price they get, is shared out among
// its members. Returns 0, or 5 for a model type it does not know.
int shareStep(planProblem *problem, int32_t w, bool plan, int keepSaved) {
    const int32_t nWeeks = problem->nWeeks;
    const int32_t nLevels = problem->nSupportLevels;
    const int32_t p = problem->priceSupportIdx;

    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        modelGroup *group = &problem->modelGroups[g];
        if (!group->memberDemand || !group->supportDemand) continue;
        group->memberDemand[w] = 0.0;
        for (int32_t l = 0; l < nLevels; ++l) group->supportDemand[(int64_t)l * nWeeks + w] = 0.0;
    }

    for (int32_t k = 0; k < problem->nLocations; ++k) {
        locationMask(problem, k);
        for (int32_t i = 0; i < problem->nItems; ++i) {
            const ilNode *node = ilFind(problem, i, k);
            if (!node) continue;
            const iltNode *t = iltFind(problem, i, k, w);
            if (!t) continue;
            modelGroup *group = shareGroupOf(problem, node);
            if (!group) continue;
            double *support = group->supportDemand;
            group->memberDemand[w] += t->demand;
            if (p >= 0) {
                if (plan)
                    support[(int64_t)p * nWeeks + w] +=
                        t->demand * node->price * smaller(t->priceFactor, 1.0 - node->discount) /
                        node->refPrice;
                else
                    support[(int64_t)p * nWeeks + w] += t->demand * node->price / node->refPrice;
            }
            if (!plan) continue;
            int32_t bits = 0;
            if (t->assignBits > 0 && node->decisionFlag == 0)
                bits = t->supportBits;
            else if (node->decisionFlag != 0)
                bits = activeSupport(problem, t, k, w);
            for (int32_t l = 0; l < nLevels; ++l)
                if (l != p && hasLevel(bits, l)) support[(int64_t)l * nWeeks + w] += t->demand;
        }
    }

    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        modelGroup *group = &problem->modelGroups[g];
        if (!group->memberDemand || !group->supportDemand || !group->groupDemand ||
            !group->shareRatio || !group->timeShare)
            continue;
        const double *support = group->supportDemand;
        double d = group->memberDemand[w];
        if (d <= kEps) {
            group->groupDemand[w] = 0.0;
            group->shareRatio[w] = 0.0;
            continue;
        }
        double base = group->miscAdjSum;
        if (group->miscAdjFlg != 0)
            base = group->activeCount != 0 ? group->miscAdjSum / group->activeCount : 0.0;
        double demand;
        if (p < 0) {
            demand = base * group->timeShare[w];
        } else {
            double rho = support[(int64_t)p * nWeeks + w] / d;
            double f;
            if (group->modelType == MODEL_LOGLOG) {
                f = std::pow(rho, group->shareElast[p]);
            } else if (group->modelType == MODEL_LOGLINEAR) {
                f = std::exp((rho - 1.0) * group->shareElast[p]);
            } else {
                hostLog("%1zUnknown model type in evaluation (SetSubKPI of util).");
                return KAVRC_RUNTIMEERROR;
            }
            demand = base * group->timeShare[w] * f;
        }
        double s = 0.0;
        for (int32_t l = 0; l < nLevels; ++l) {
            if (l == p) continue;
            double level = support[(int64_t)l * nWeeks + w];
            if (level > 0.0) s += group->shareElast[l] * level / d;
        }
        if (std::fabs(s) > kEps) demand = demand * std::exp(s);
        group->groupDemand[w] = demand;
        group->shareRatio[w] = demand / d;
    }

    const bool unitVolume = problem->unitVolumeFlag == 1 && problem->shareModel == 1;
    for (int32_t k = 0; k < problem->nLocations; ++k) {
        for (int32_t i = 0; i < problem->nItems; ++i) {
            const ilNode *node = ilFind(problem, i, k);
            if (!node) continue;
            iltNode *t = iltFind(problem, i, k, w);
            if (!t) continue;
            const modelGroup *group = shareGroupOf(problem, node);
            if (!group) continue;
            if (keepSaved == SAVED_DEMAND_REPLACE) t->prevDemand = t->demand;
            t->demand = t->demand * group->shareRatio[w];
            if (unitVolume) t->demand = t->demand / problem->items[i].unitVolume;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// The inventory cap of week w: a pair sells no more than its stock; one
// that runs out sells nothing in the later weeks.
void inventoryCap(planProblem *problem, int32_t w) {
    for (int32_t k = 0; k < problem->nLocations; ++k) {
        for (int32_t i = 0; i < problem->nItems; ++i) {
            ilNode *node = ilFind(problem, i, k);
            if (!node || node->stockOut || !(node->inventory > kEps)) continue;
            double total = 0.0;
            for (int32_t v = 0; v <= w; ++v) {
                const iltNode *u = iltFind(problem, i, k, v);
                if (u) total += u->demand;
            }
            if (!(total > node->inventory)) continue;
            iltNode *t = iltFind(problem, i, k, w);
            if (t) t->demand = t->demand - (total - node->inventory);
            node->stockOut = 1;
            modelGroup *group = groupOf(problem, node);
            if (group) {
                group->miscAdjSum -= node->miscAdjIndex;
                group->activeCount -= 1;
            }
            for (int32_t v = w + 1; v < problem->nWeeks; ++v) {
                iltNode *u = iltFind(problem, i, k, v);
                if (u) u->demand = 0.0;
            }
        }
    }
}

// The five KPI totals over the original items.
void sumKpis(planProblem *problem, bool plan, int32_t tier) {
    double units = 0.0, revenue = 0.0, revenueExVat = 0.0, margin = 0.0, cost = 0.0;
    const bool vat = problem->useVat == 1;
    const vendorTier *deal = tier >= 0 ? &problem->vendorTiers[tier] : nullptr;
    for (int32_t i = 0; i < problem->nItems; ++i) {
        const itemRec *item = &problem->items[i];
        if (item->isOrig == 0) continue;
        for (int32_t k = 0; k < problem->nLocations; ++k) {
            const ilNode *node = ilFind(problem, i, k);
            if (!node) continue;
            for (int32_t w = 0; w < problem->nWeeks; ++w) {
                iltNode *t = iltFind(problem, i, k, w);
                if (!t) continue;
                double kappa = unitCost(problem, node, t);
                if (deal && item->candGroupIdx >= 0) kappa = dealUnitCost(kappa, deal);
                double q = t->demand;
                units += q;
                cost += kappa * q;
                double price;
                if (!plan) {
                    t->prevDemand = q;
                    price = node->price;
                } else {
                    price = node->price * smaller(t->priceFactor, 1.0 - node->discount);
                }
                revenue += q * price;
                if (vat) {
                    margin += (price / (1.0 + node->vat) - kappa) * q;
                    revenueExVat += q * price / (1.0 + node->vat);
                } else {
                    margin += (price - kappa) * q;
                }
            }
        }
    }
    problem->kpiTotals[KPI_UNITS] = units;
    problem->kpiTotals[KPI_REVENUE] = revenue;
    problem->kpiTotals[KPI_REVENUE_EXVAT] = revenueExVat;
    problem->kpiTotals[KPI_MARGIN] = margin;
    problem->kpiTotals[KPI_COST] = cost;
}

} // namespace

// The vendor-deal tier that the candidate-group items' units reach; -1
// none. The weights take the same tier.
int32_t reachedVendorTier(planProblem *problem, double *units) {
    if (problem->tieredVendDeal < 1) return -1;
    double sum = 0.0;
    for (int32_t i = 0; i < problem->nItems; ++i) {
        if (problem->items[i].candGroupIdx < 0) continue;
        forEachItemWeek(problem, i, [&](const ilNode *, const iltNode *t) { sum += t->demand; });
    }
    if (units) *units = sum;
    int32_t nTiers = problem->tieredVendDeal < 10 ? problem->tieredVendDeal : 10;
    for (int32_t tier = nTiers - 1; tier >= 0; --tier)
        if ((double)problem->vendorTiers[tier].boundary <= sum) return tier;
    return -1;
}

int compactCrossEffects(planProblem *problem, int32_t item, int32_t location) {
    const ilNode *node = ilFind(problem, item, location);
    if (!node) return -1;
    const modelGroup *group = groupOf(problem, node);
    double *matrix = problem->crossMatrix;
    if (!group || !matrix) return 0;
    const int32_t g = node->modelGroupIdx;
    const int32_t nLevels = problem->nSupportLevels;
    for (const intNode *v = group->itemList; v; v = v->next)
        for (int32_t l = 0; l < nLevels; ++l) matrix[(int64_t)v->value * nLevels + l] = 0.0;

    int32_t modelType = MODEL_UNSET;
    for (const attrPair *a = problem->items[item].attrList; a; a = a->next) {
        const valueMembers *members = valueMembersFind(problem, g, a->attrIdx, a->valueIdx);
        const crossElastEntry *entry = crossElastFind(problem, g, a->attrIdx, item);
        if (!members || !entry || !members->items) continue;
        double total = 0.0;
        for (const intNode *j = members->items; j; j = j->next) {
            if (j->value == item) continue;
            const ilNode *other = ilFind(problem, j->value, location);
            if (other && !other->stockOut) total += other->salesAvg;
        }
        if (!(total > kEps)) continue;
        for (const intNode *j = members->items; j; j = j->next) {
            if (j->value == item) continue;
            const ilNode *other = ilFind(problem, j->value, location);
            if (!other || other->stockOut) continue;
            double *row = matrix + (int64_t)j->value * nLevels;
            for (int32_t l = 0; l < nLevels; ++l)
                if (std::fabs(entry->values[l]) >= kEps)
                    row[l] += other->salesAvg * entry->values[l] / total;
        }
        modelType = entry->modelType;
    }
    const ownElastEntry *own = ownElastFind(problem, item, location);
    if (own)
        memcpy(matrix + (int64_t)item * nLevels, own->values, (size_t)nLevels * sizeof(double));
    return modelType;
}

int SetSubKPI(planProblem *problem, int baseMode, int keepSaved) {
    const bool plan = baseMode == EVAL_MODE_PLAN;
    if (plan && !problem->decision) {
        hostLog("%1zThe decision vector is not set up for the evaluation (SetSubKPI).");
        return KAVRC_RUNTIMEERROR;
    }
    // Runs evaluate on the compiled arrays; a problem without them (or whose
    // settings changed since they were built) walks the tables below.
    if (problem->engine) {
        int rc = compiledSetSubKPI(problem, baseMode, keepSaved);
        if (rc >= 0) return rc;
    }

    // In plan mode every pair takes its group's decision and discount.
    if (plan) applyDecision(problem);

    // The group sums are cleared on every call, with or without the
    // share model, so that they never grow across evaluations.
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        problem->modelGroups[g].miscAdjSum = 0.0;
        problem->modelGroups[g].activeCount = 0;
    }
    ilNode *nodes = (ilNode *)problem->ilTable.entries;
    for (int32_t n = 0; nodes && n < problem->ilTable.count; ++n)
        nodes[n].stockOut = (nodes[n].inventory > -kEps && nodes[n].inventory <= kEps) ? 1 : 0;

    // Week by week: the demand of every pair, the share step of the share
    // model, the inventory cap (a capped pair stays out of later weeks).
    for (int32_t w = 0; w < problem->nWeeks; ++w) {
        weekDemand(problem, w, plan);
        if (problem->shareModel == 1) {
            int rc = shareStep(problem, w, plan, keepSaved);
            if (rc != KAVRC_SUCCESSFUL) return rc;
        }
        if (problem->inventoryFlag == 1) inventoryCap(problem, w);
    }

    // The totals, at the unit cost of the vendor-deal tier the plan reaches.
    sumKpis(problem, plan, reachedVendorTier(problem, nullptr));
    return KAVRC_SUCCESSFUL;
}
