// ATTRIBUTES=: item attributes and their values, for the compact
// cross-effect model.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const int kNameWidth = 40;
const char kNoMemory[] = "%1zInsufficient memory for reading item attribute data set.";

// One observation as bound, and one stored record.
struct attrRecord {
    char attr[kNameWidth];
    char value[kNameWidth];
    double item;
};

struct attrContext {
    int32_t capacity;
    int32_t nRead;
    attrRecord *buffer;
    attrRecord *records;
};

int readAttribute(void *context, int obsNum) {
    attrContext *c = (attrContext *)context;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    attrRecord *obs = c->buffer;
    leftAlign(obs->attr, kNameWidth);
    leftAlign(obs->value, kNameWidth);
    if (obs->attr[0] == ' ' || obs->value[0] == ' ' || isMissing(obs->item)) {
        hostLog("%1zFound a missing value in attribute data set at observation %d.", obsNum);
        return KAVRC_DATAERROR;
    }
    attrRecord *r = &c->records[c->nRead++];
    memcpy(r->attr, obs->attr, kNameWidth);
    r->attr[kNameWidth - 1] = '\0';
    memcpy(r->value, obs->value, kNameWidth);
    r->value[kNameWidth - 1] = '\0';
    r->item = obs->item;
    memset(obs, 0, sizeof *obs); // cleared before the next fetch
    return KAVRC_SUCCESSFUL;
}

bool sameText(const char *a, const char *b) {
    return compareBlankPadded(a, kNameWidth - 1, b, kNameWidth - 1) == 0;
}

// Builds the attribute table from the records: runs of equal attribute
// names, and inside each run the runs of equal value names.
int buildAttributes(planProblem *problem, const attrRecord *records, int32_t n) {
    int32_t nAttributes = 0;
    for (int32_t r = 0; r < n; r++)
        if (r == 0 || !sameText(records[r].attr, records[r - 1].attr)) nAttributes++;
    attrDef *table = (attrDef *)poolBlock(problem, problem->problemPool,
                                          (int64_t)nAttributes * (int64_t)sizeof(attrDef));
    if (!table) {
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    problem->attributes = table;
    problem->nAttributes = nAttributes;

    int32_t start = 0;
    for (int32_t a = 0; a < nAttributes; a++) {
        int32_t end = start + 1;
        while (end < n && sameText(records[end].attr, records[start].attr)) end++;
        attrDef *attr = &table[a];
        memcpy(attr->name, records[start].attr, kNameWidth);
        attr->name[kNameWidth - 1] = '\0';
        int32_t nValues = 0;
        for (int32_t r = start; r < end; r++)
            if (r == start || !sameText(records[r].value, records[r - 1].value)) nValues++;
        attr->valueNames = (char **)poolBlock(problem, problem->problemPool,
                                              (int64_t)nValues * (int64_t)sizeof(char *));
        if (!attr->valueNames) {
            hostLog(kNoMemory);
            markOutOfMemory(problem);
            return KAVRC_OUTOFMEMORY;
        }
        attr->nValues = nValues;

        int32_t valueStart = start;
        for (int32_t v = 0; v < nValues; v++) {
            int32_t valueEnd = valueStart + 1;
            while (valueEnd < end && sameText(records[valueEnd].value, records[valueStart].value))
                valueEnd++;
            char *name = (char *)problemAlloc(problem, kNameWidth);
            if (!name) {
                hostLog(kNoMemory);
                return KAVRC_OUTOFMEMORY;
            }
            memcpy(name, records[valueStart].value, kNameWidth);
            name[kNameWidth - 1] = '\0';
            attr->valueNames[v] = name;
            for (int32_t r = valueStart; r < valueEnd; r++) {
                int32_t itemIdx = idMapFind(problem, TABLE_ITEM_MAP, truncId(records[r].item));
                if (itemIdx < 0) continue; // unknown items are passed over
                attrPair *pair = (attrPair *)problemAlloc(problem, sizeof(attrPair));
                if (!pair) return KAVRC_OUTOFMEMORY;
                pair->attrIdx = a;
                pair->valueIdx = v;
                pair->next = problem->items[itemIdx].attrList;
                problem->items[itemIdx].attrList = pair;
            }
            valueStart = valueEnd;
        }
        start = end;
    }
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readAttributes(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_ATTRIBUTES, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 3) {
        hostLog("%1zAttribute data set should have 3 variables.");
        return KAVRC_SYNTAXERROR;
    }
    roleVar attrVar, valueVar, itemVar;
    rc = requireRole(problem, ds, ROLE_ATTRIBUTE_ATTR, KAV_VAR_CHARACTER,
                     "%1zThe attribute variable in attribute data set is not specified.",
                     "%1zThe attribute variable in attribute data set must be character.",
                     &attrVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_ATTRIBUTE_VALUE, KAV_VAR_CHARACTER,
                     "%1zThe value variable in attribute data set is not specified.",
                     "%1zThe value variable in attribute data set must be character.",
                     &valueVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_ATTRIBUTE_ITEM, KAV_VAR_NUMERIC,
                     "%1zThe item variable in attribute data set is not specified.",
                     "%1zThe item variable in attribute data set must be numeric.", &itemVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    if (n == 0) {
        closeInput(nullptr, ds);
        return KAVRC_SUCCESSFUL;
    }
    if (n > INT32_MAX) n = INT32_MAX;

    attrRecord *buffer =
        (attrRecord *)poolBlock(problem, problem->workPool, sizeof(attrRecord));
    attrRecord *records =
        (attrRecord *)poolBlock(problem, problem->workPool, n * (int64_t)sizeof(attrRecord));
    if (!buffer || !records) {
        poolRelease(problem->workPool, buffer);
        poolRelease(problem->workPool, records);
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    attrContext context = {(int32_t)n, 0, buffer, records};
    const boundVar bound[] = {{attrVar.varNum, buffer->attr, kNameWidth},
                              {valueVar.varNum, buffer->value, kNameWidth},
                              {itemVar.varNum, &buffer->item, 0}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_ATTRIBUTES, ds, varCount, bound, 3, BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readAttribute, &context);
    if (rc == KAVRC_SUCCESSFUL && context.nRead > 0) rc = buildAttributes(problem, records, context.nRead);
    poolRelease(problem->workPool, buffer);
    poolRelease(problem->workPool, records);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
