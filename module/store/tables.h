// Keyed tables: identifier maps and chained hash tables over packed keys.
#pragma once

#include "store/problem.h"

int createTable(planProblem *problem, int kind, int32_t n);
// Of the three ranges only the high and the mid one have a shift to hand back, through shiftHigh
// and shiftMid; rangeLow has none.
int32_t tableSizing(planProblem *problem, int32_t n, int32_t rangeHigh, int32_t rangeMid,
                    int32_t rangeLow, int32_t bucketBytes, int32_t *shiftHigh,
                    int32_t *shiftMid);

int idMapAdd(planProblem *problem, int kind, int32_t identifier, int32_t index);
int32_t idMapFind(planProblem *problem, int kind, int32_t identifier);

// The vat of a pair is a fraction, not a percentage: weekterms.h divides a price by 1 + il->vat,
// so 0.25 turns 10 into 8.
int ilAdd(planProblem *problem, int32_t item, int32_t location, double curPrice,
          double refPrice, double cost, double baseFcst, double inventory, double vat);
ilNode *ilFind(planProblem *problem, int32_t item, int32_t location);
int dropIlPair(planProblem *problem, int32_t item, int32_t location);

// No cost is passed here, while unitCost reads weekCost from the week's node when costByTime is 1.
int iltAdd(planProblem *problem, int32_t item, int32_t location, int32_t week,
           double baseFcst, double priceFactor);
iltNode *iltFind(planProblem *problem, int32_t item, int32_t location, int32_t week);

int setOwnElast(planProblem *problem, int32_t item, int32_t location, int32_t column,
                double value);
ownElastEntry *ownElastFind(planProblem *problem, int32_t item, int32_t location);

// The lookup in crossElastFind takes group, attribute and item alone, so neither modelType nor
// column can tell two entries apart there.
int setCrossElast(planProblem *problem, int32_t group, int32_t attribute, int32_t item,
                  int32_t modelType, int32_t column, double value);
crossElastEntry *crossElastFind(planProblem *problem, int32_t group, int32_t attribute,
                                int32_t item);

// Group, attribute and value select the list, as in valueMembersFind; the item is what joins it.
int addValueMember(planProblem *problem, int32_t group, int32_t attribute, int32_t value,
                   int32_t item);
valueMembers *valueMembersFind(planProblem *problem, int32_t group, int32_t attribute,
                               int32_t value);

int32_t findAttribute(planProblem *problem, const char *name);
// Names are looked up within one attribute, so its number has to be known first.
int32_t findAttributeValue(planProblem *problem, int32_t attribute, const char *name);
int32_t findSupportLevel(planProblem *problem, const char *name);
intNode *findInList(intNode *node, int32_t value);
