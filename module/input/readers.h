// Every reader of an input data set. Each returns a return code (0 to 5).
#pragma once

#include "store/problem.h"

// Configuration
int readConfig(planProblem *problem);
int parseConfigNumber(const char *text, int width, double *value);

// Catalogue
int readItems(planProblem *problem);
int readLocations(planProblem *problem);
int readCandProds(planProblem *problem);
int readItemGroups(planProblem *problem);
int readLocGroups(planProblem *problem);
int readSupportLevels(planProblem *problem);
int readAttributes(planProblem *problem);
int readVehCategories(planProblem *problem);
int readSupportMap(planProblem *problem);
// First category with the identifier, by a scan in index order; -1 none.
int32_t findVehCategory(planProblem *problem, int32_t catSk);

// Plan data and business rules
int readILInfo(planProblem *problem);
int readILTInfo(planProblem *problem);
int readInitialAssignments(planProblem *problem);
int readPlanPrices(planProblem *problem);
int readMiscRules(planProblem *problem);
int readGridPoints(planProblem *problem);
int readCostReductions(planProblem *problem);
int readTieredVendorDeal(planProblem *problem);
// The base values of target rule k, filled in as each rule is accepted (the
// driver passes the evaluation's routine; the reader itself evaluates
// nothing).
typedef int (*targetBaseFn)(planProblem *problem, int32_t k);
int readKpiTargets(planProblem *problem, targetBaseFn baseValues);

// Demand model
int readModelGroups(planProblem *problem);
int32_t findModelGroup(planProblem *problem, int32_t parentProd, int32_t parentGeo);
int readOwnElasticities(planProblem *problem);
int readCrossElasticities(planProblem *problem);
int readShareModel(planProblem *problem);
int readTimeShare(planProblem *problem);
