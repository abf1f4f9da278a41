// ATTRIBUTES=: item attributes and their values, for the compact
// cross-effect model.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Turns rows of attribute name, value name and item id into a table of attributes with their value
// names, and hangs on each known item a list of attribute and value index pairs. prepareAttributes
// sizes the work arrays, readAttribute checks and stores a row, and finishAttributes hands the
// stored rows to buildAttributes; they share one attrContext. Grouping compares neighbouring rows
// only, so the rows of one attribute, and within it those of one value, must come together in the
// data set.
const int kNameWidth = 40;
const char kNoMemory[] = "%1zInsufficient memory for reading item attribute data set.";

// One observation as bound, and one stored record.
struct attrRecord {
    char attr[kNameWidth];
    char value[kNameWidth];
    double item;
};

// buffer is the single row the reader fills; records has room for capacity rows, of which the
// first nRead are valid. Both belong to the work pool and go back in releaseAttributes.
struct attrContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    attrRecord *buffer;
    attrRecord *records;
};

int readAttribute(void *context, int obsNum) {
    attrContext *c = (attrContext *)context;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    attrRecord *obs = c->buffer;
    // The text is moved to the start first, so that the test below finds an empty field by its
    // first character alone and names differing only in leading blanks count as equal.
    leftAlign(obs->attr, kNameWidth);
    leftAlign(obs->value, kNameWidth);
    if (obs->attr[0] == ' ' || obs->value[0] == ' ' || isMissing(obs->item)) {
        hostLog("%1zFound a missing value in attribute data set at observation %d.", obsNum);
        return KAVRC_DATAERROR;
    }
    attrRecord *r = &c->records[c->nRead++];
    memcpy(r->attr, obs->attr, kNameWidth);
    // The terminator takes byte 39, so a name keeps at most 39 characters, and sameText compares
    // just those.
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
    // A first pass counts the runs so that the table can be one block. Names A, A, B, B, B start a
    // run at rows 0 and 2, which gives 2 attributes.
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
        // Rows start to end - 1 carry one attribute. With A, A, B, B, B the first turn takes rows
        // 0 and 1, and the next begins at row 2.
        int32_t end = start + 1;
        while (end < n && sameText(records[end].attr, records[start].attr)) end++;
        attrDef *attr = &table[a];
        memcpy(attr->name, records[start].attr, kNameWidth);
        attr->name[kNameWidth - 1] = '\0';
        int32_t nValues = 0;
        // The first row of the run always opens a value. Comparing it with the row before would
        // look into the previous attribute, whose last value may have the same name.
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
                // Pairs go in at the head, so an item's list runs from its last stored row back to
                // its first. A repeated row adds a second, equal pair.
                pair->next = problem->items[itemIdx].attrList;
                problem->items[itemIdx].attrList = pair;
            }
            valueStart = valueEnd;
        }
        start = end;
    }
    return KAVRC_SUCCESSFUL;
}

// The observation buffer and one record per row; a data set without rows
// gives no attributes.
int prepareAttributes(void *context, inputRun *run) {
    attrContext *c = (attrContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n == 0) return READ_NOTHING;
    // capacity and nRead are 32-bit, so a larger count is cut here and readAttribute ignores the
    // rows beyond it.
    if (n > INT32_MAX) n = INT32_MAX;

    c->buffer = (attrRecord *)poolBlock(problem, problem->workPool, sizeof(attrRecord));
    c->records =
        (attrRecord *)poolBlock(problem, problem->workPool, n * (int64_t)sizeof(attrRecord));
    if (!c->buffer || !c->records) {
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    c->capacity = (int32_t)n;
    // The offsets in the role table of readAttributes are those of attrRecord, so the record must
    // point to one.
    run->record = c->buffer;
    return KAVRC_SUCCESSFUL;
}

// The attribute table, built from the records read.
int finishAttributes(void *context, inputRun *, int rc) {
    attrContext *c = (attrContext *)context;
    // Nothing is built after a failed read, and with no stored rows the problem's attribute table
    // is left as it was.
    if (rc == KAVRC_SUCCESSFUL && c->nRead > 0)
        rc = buildAttributes(c->problem, c->records, c->nRead);
    return rc;
}

void releaseAttributes(void *context, inputRun *) {
    attrContext *c = (attrContext *)context;
    // The rows can go at this point because buildAttributes copies the names and keeps only
    // indexes, never a pointer into records.
    poolRelease(c->problem->workPool, c->buffer);
    poolRelease(c->problem->workPool, c->records);
}

} // namespace

int readAttributes(planProblem *problem) {
    const readerRole roles[] = {
        {ROLE_ATTRIBUTE_ATTR, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe attribute variable in attribute data set is not specified.",
         "%1zThe attribute variable in attribute data set must be character.",
         offsetof(attrRecord, attr), kNameWidth},
        {ROLE_ATTRIBUTE_VALUE, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe value variable in attribute data set is not specified.",
         "%1zThe value variable in attribute data set must be character.",
         offsetof(attrRecord, value), kNameWidth},
        {ROLE_ATTRIBUTE_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe item variable in attribute data set is not specified.",
         "%1zThe item variable in attribute data set must be numeric.", offsetof(attrRecord, item)},
    };
    const readerDef def = {
        .slot = SLOT_ATTRIBUTES, .minVars = 3, .maxVars = 3,
        .countMsg = "%1zAttribute data set should have 3 variables.",
        .roles = roles, .nRoles = 3, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = readAttribute, .prepare = prepareAttributes, .finish = finishAttributes,
        .release = releaseAttributes};
    attrContext context = {problem, 0, 0, nullptr, nullptr};
    return runReader(problem, &def, &context);
}
