// The reader skeleton: a reader stated as a role table and its own steps.
// Every exit closes what was opened, the steps run in their order, the
// roles are checked in table order and bound in binding order, and the
// record block is gone before the reader's finish step.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "input/readers.h"
#include "input/skeleton.h"
#include "store/services.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

// Roles are bound to these fields by offsetof, so the reader writes straight into a row. The name
// is padded with blanks to its 8 bytes and has no terminating zero; build a string from it with
// the length given.
struct toyRow {
    double id;
    char name[8];
    double extra;
};

// A reader whose steps write what they see.
struct Toy {
    int prepareRc = 0;  // returned by prepare (READ_NOTHING: nothing to read)
    int readyRc = 0;    // returned by ready
    int stopAt = 0;     // the observation whose rule returns 3; 0: none
    bool takeRecord = false; // prepare takes its record with readerRecord
    std::vector<std::string> events;
    std::vector<toyRow> rows;
    // Starts as zeros, which lets a test see that an unbound field was left alone.
    toyRow row = {};
    // Null unless takeRecord is set. The block is freed before the finish step, so it may be read
    // only up to the last observation.
    toyRow *record = nullptr; // the block readerRecord gave
};

// Runs once the data set is open and its variable count accepted, but before the roles are
// checked: a missing required role still leaves this event.
int toyOpened(void *context, inputRun *) {
    ((Toy *)context)->events.push_back("opened");
    return KAVRC_SUCCESSFUL;
}
// Has to set run->record, because the binds that follow use it as the base for the roles' offsets.
int toyPrepare(void *context, inputRun *run) {
    Toy *t = (Toy *)context;
    t->events.push_back("prepare");
    if (t->takeRecord) {
        t->record = (toyRow *)readerRecord(run, sizeof(toyRow), "%1zNo room.", NOMEM_MARK);
        if (!t->record) return KAVRC_OUTOFMEMORY;
    } else {
        run->record = &t->row;
    }
    // Returned after the record is set, so a failing prepare differs from a good one in its code
    // alone.
    return t->prepareRc;
}
// Runs between the last bind and the first row; a nonzero code ends the reader with no row read.
int toyReady(void *context, inputRun *) {
    Toy *t = (Toy *)context;
    t->events.push_back("ready");
    return t->readyRc;
}
int toyObservation(void *context, int obsNum) {
    Toy *t = (Toy *)context;
    t->events.push_back("obs " + std::to_string(obsNum));
    // Copied, because the next row is read into the same buffer.
    t->rows.push_back(t->record ? *t->record : t->row);
    // A nonzero code stops the reading after this row and becomes the reader's result.
    return obsNum == t->stopAt ? KAVRC_RUNTIMEERROR : KAVRC_SUCCESSFUL;
}
// Notes the code it is handed and whether the record block still exists. It returns the code
// unchanged, so the result seen by a test is that of the step that failed.
int toyFinish(void *context, inputRun *run, int rc) {
    Toy *t = (Toy *)context;
    t->events.push_back("finish " + std::to_string(rc) +
                        (run->recordBlock ? " with record" : ""));
    return rc;
}
// Runs on every exit after prepare was called, even if prepare failed; finish runs only if the
// host reader was made.
void toyRelease(void *context, inputRun *) { ((Toy *)context)->events.push_back("release"); }

// What reaches the host: the binds, the frees of host readers, the closes.
struct HostCalls {
    // The refused call is listed in bound as well, since it is noted before it is refused.
    int refuseBind = 0; // the n-th dsBind (from 1) is refused; 0: none
    std::vector<std::vector<int>> bound; // varNum, width, mode
    int frees = 0, closes = 0;
    const kavServices *real = nullptr;
};
// The host services are plain functions without a context argument, so the counters are reached
// through this pointer. It is set only while a CallSwap lives.
HostCalls *gCalls = nullptr;

int countBind(kavReader *reader, int varNum, int a, void *buffer, int width, int mode, int b,
              int c) {
    gCalls->bound.push_back({varNum, width, mode});
    // The size is at least 1 here, so a refuseBind of 0 never matches.
    if ((int)gCalls->bound.size() == gCalls->refuseBind) return 1;
    return gCalls->real->input.dsBind(reader, varNum, a, buffer, width, mode, b, c);
}
// Counts and then passes the call on, so the real reader is still freed; countClose does the same
// for the data set.
void countFree(kavReader *reader) {
    ++gCalls->frees;
    gCalls->real->input.dsReaderFree(reader);
}
void countClose(kavDataSet *ds, int a) {
    ++gCalls->closes;
    gCalls->real->input.dsClose(ds, a);
}

// Puts the counting functions in place of three host services for the length of a scope. Swaps
// must not be nested: the inner one would take the outer's counting functions for the real ones,
// and these would call themselves without end.
struct CallSwap {
    kavServices copy;
    const kavServices *saved;
    explicit CallSwap(HostCalls &calls) : copy(*hostVector), saved(hostVector) {
        calls.real = saved;
        gCalls = &calls;
        copy.input.dsBind = countBind;
        copy.input.dsReaderFree = countFree;
        copy.input.dsClose = countClose;
        // hostVector points into this object, so it must stay where it is until its destructor has
        // put the saved table back.
        hostVector = &copy;
    }
    ~CallSwap() {
        hostVector = saved;
        gCalls = nullptr;
    }
};

const char kCountMsg[] = "%1zToy data set should have 2 or 3 variables.";

// Three roles: a numeric id, a character name bound first, and an optional
// numeric extra bound with mode 1.
struct ToyReader {
    // The table order is the order of the checks. A width of 0, as the numeric roles have, is
    // bound as 8 bytes, the size of a double; the character role states its own width.
    readerRole roles[3] = {
        {ROLE_LOC_ID, KAV_VAR_NUMERIC, ROLE_REQUIRED, "%1zToy id is not specified.",
         "%1zVariable %*s in toy data set should be numeric type.", offsetof(toyRow, id)},
        {ROLE_ITEM_ID, KAV_VAR_CHARACTER, ROLE_REQUIRED, "%1zToy name is not specified.",
         "%1zVariable %*s in toy data set should be character type.", offsetof(toyRow, name), 8},
        {ROLE_ITEM_UVOLUME, KAV_VAR_NUMERIC, ROLE_OPTIONAL, "%2zToy extra is not specified.",
         "%1zVariable %*s in toy data set should be numeric type.", offsetof(toyRow, extra), 0,
         BIND_MODE_CATALOG},
    };
    // Positions in roles, not variable numbers. It differs from the table order, so a test can
    // tell checking order from binding order.
    const int bindOrder[3] = {1, 0, 2};
    readerDef def = {};
    // def points to the roles and bindOrder of this same object, so a ToyReader must not be copied
    // and must outlive the run.
    ToyReader() {
        def.slot = SLOT_LOCATIONS;
        def.minVars = 2;
        def.maxVars = 3;
        def.countMsg = kCountMsg;
        def.roles = roles;
        def.nRoles = 3;
        def.bindOrder = bindOrder;
        // Used for the id, which names no mode; extra has its own and keeps it.
        def.numericMode = BIND_MODE_DEFAULT;
        def.onObservation = toyObservation;
        def.opened = toyOpened;
        def.prepare = toyPrepare;
        def.ready = toyReady;
        def.finish = toyFinish;
        def.release = toyRelease;
    }
};

} // namespace

TEST(RunReader, EveryExitClosesWhatWasOpened) {
    using Events = std::vector<std::string>;
    const Events opened = {"opened", "prepare"};
    // An expected result is the return code, the steps that ran, the host calls made and the
    // errors logged. The four ints after nameRole choose the step that fails; 0 lets it pass.
    struct Case {
        const char *what;
        const char *csv;     // NULL: no data set given
        bool nameRole;       // the name role is given
        int prepareRc, readyRc, stopAt, refuseBind;
        int rc;
        Events events;
        int frees, closes;
        std::vector<std::string> errors;
    };
    const char *csv = "id,name:char(5),extra\n1,ab,0.5\n2,cd,1.5\n";
    // The cases go through the exits in the order the reader meets them, each getting further than
    // the one before. Closes turn to 1 once the data set is open, frees to 1 once the host reader
    // exists. READ_NOTHING is no failure: the reader returns 0, skipping binds, rows and finish.
    const Case cases[] = {
        {"no data set", nullptr, true, 0, 0, 0, 0, 1, {}, 0, 0,
         {"ERROR: Dataset LOCATIONS doesn't exist."}},
        {"too many variables", "a,b,c,d\n1,2,3,4\n", true, 0, 0, 0, 0, 2, {}, 0, 1,
         {"ERROR: Toy data set should have 2 or 3 variables."}},
        {"a required role absent", csv, false, 0, 0, 0, 0, 2, {"opened"}, 0, 1,
         {"ERROR: Toy name is not specified."}},
        {"prepare fails", csv, true, KAVRC_OUTOFMEMORY, 0, 0, 0, 4,
         {"opened", "prepare", "release"}, 0, 1, {}},
        {"nothing to read", csv, true, READ_NOTHING, 0, 0, 0, 0,
         {"opened", "prepare", "release"}, 0, 1, {}},
        {"a bind refused", csv, true, 0, 0, 0, 2, 1,
         {"opened", "prepare", "finish 1", "release"}, 1, 1,
         {"ERROR: Dataset LOCATIONS I/O error."}},
        {"ready fails", csv, true, 0, KAVRC_DATAERROR, 0, 0, 3,
         {"opened", "prepare", "ready", "finish 3", "release"}, 1, 1, {}},
        {"the observation rule stops", csv, true, 0, 0, 1, 0, 5,
         {"opened", "prepare", "ready", "obs 1", "finish 5", "release"}, 1, 1, {}},
        {"every row read", csv, true, 0, 0, 0, 0, 0,
         {"opened", "prepare", "ready", "obs 1", "obs 2", "finish 0", "release"}, 1, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        if (c.csv) {
            kavDataSet *in = host.input(c.csv);
            host.dataset(SLOT_LOCATIONS, in);
            host.roleNumbers(ROLE_LOC_ID, {1});
            if (c.nameRole) host.roleNumbers(ROLE_ITEM_ID, {2});
            host.roleNumbers(ROLE_ITEM_UVOLUME, {3});
        }
        planProblem *p = host.problem();
        // Cleared after the problem is made, so that only the reader's own messages are compared.
        host.clearLog();
        ToyReader toy;
        Toy t;
        t.prepareRc = c.prepareRc;
        t.readyRc = c.readyRc;
        t.stopAt = c.stopAt;
        HostCalls calls;
        calls.refuseBind = c.refuseBind;
        int rc;
        {
            // The block ends the swap right after the run, so the host works with its real
            // services again in the checks and in its destructor.
            CallSwap swap(calls);
            rc = runReader(p, &toy.def, &t);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(t.events, c.events);
        EXPECT_EQ(calls.frees, c.frees);
        EXPECT_EQ(calls.closes, c.closes);
        // When prepare or ready fails, the skeleton adds no message: reporting is left to the step
        // itself.
        EXPECT_EQ(host.errors(), c.errors);
    }
}

TEST(RunReader, RolesCheckInTableOrderAndBindInBindingOrder) {
    const char *csv = "id,name:char(5),extra\n1,ab,0.5\n2,cd,\n";
    struct Case {
        const char *what;
        std::vector<int32_t> extra; // the optional role's variable; empty: not given
        int rc;
        std::vector<std::vector<int>> bound;
        std::vector<std::string> log;
    };
    // bound holds variable number, width and mode. In the last case extra points at variable 2,
    // the character name: being optional excuses a role from being given, not from having the
    // right type. Nothing is bound there, because all roles are checked before the first bind.
    const Case cases[] = {
        // The name first, then the id with the reader's mode, the extra with its own.
        {"optional role given", {3}, 0, {{2, 8, 8}, {1, 8, 8}, {3, 8, 1}}, {}},
        {"optional role absent: a warning, and it is not bound", {}, 0,
         {{2, 8, 8}, {1, 8, 8}},
         {"WARNING: Toy extra is not specified."}},
        {"optional role of another type: its type message names the variable", {2}, 2, {},
         {"ERROR: Variable name in toy data set should be numeric type."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.dataset(SLOT_LOCATIONS, host.input(csv));
        host.roleNumbers(ROLE_LOC_ID, {1});
        host.roleNumbers(ROLE_ITEM_ID, {2});
        if (!c.extra.empty()) host.roleNumbers(ROLE_ITEM_UVOLUME, c.extra);
        planProblem *p = host.problem();
        host.clearLog();
        ToyReader toy;
        Toy t;
        HostCalls calls;
        int rc;
        {
            CallSwap swap(calls);
            rc = runReader(p, &toy.def, &t);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(calls.bound, c.bound);
        EXPECT_EQ(host.log(), c.log);
        // A refused table has no rows to look at.
        if (rc != 0) continue;
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_EQ(t.rows[1].id, 2.0);
        EXPECT_EQ(std::string(t.rows[1].name, 8), "cd      ");
        // An unbound role leaves its buffer alone.
        if (c.extra.empty()) EXPECT_EQ(t.rows[0].extra, 0.0);
        else EXPECT_EQ(t.rows[0].extra, 0.5);
    }
}

TEST(RunReader, TheRecordBlockIsBoundAndGoneBeforeTheFinishStep) {
    TestHost host;
    // Two variables are the fewest the toy takes; extra is left out, hence the warning expected at
    // the end.
    host.dataset(SLOT_LOCATIONS, host.input("id,name:char(5)\n7,xy\n"));
    host.roleNumbers(ROLE_LOC_ID, {1});
    host.roleNumbers(ROLE_ITEM_ID, {2});
    planProblem *p = host.problem();
    host.clearLog();
    ToyReader toy;
    Toy t;
    // Makes prepare ask the skeleton for its record, in place of pointing to t.row.
    t.takeRecord = true;
    EXPECT_EQ(runReader(p, &toy.def, &t), 0);
    ASSERT_EQ(t.rows.size(), 1u);
    // The rows were read into the block, not into the context's own row.
    EXPECT_EQ(t.rows[0].id, 7.0);
    EXPECT_EQ(std::string(t.rows[0].name, 8), "xy      ");
    EXPECT_EQ(t.row.id, 0.0);
    EXPECT_EQ(t.events.back(), "release");
    // The event would read "finish 0 with record" if the block were still there, so the plain text
    // shows that it is gone by then.
    EXPECT_EQ(t.events[t.events.size() - 2], "finish 0");
    EXPECT_EQ(host.warnings(), (std::vector<std::string>{"WARNING: Toy extra is not specified."}));
}

TEST(RunReader, ATableLargerThanTheSkeletonHoldsIsRefusedBeforeOpening) {
    TestHost host;
    host.dataset(SLOT_LOCATIONS, host.input("id\n1\n"));
    planProblem *p = host.problem();
    host.clearLog();
    ToyReader toy;
    readerRole many[READER_MAX_ROLES + 1];
    // Copies of a valid role, so the length of the table is the only thing to refuse.
    for (readerRole &r : many) r = toy.roles[0];
    toy.def.roles = many;
    toy.def.nRoles = READER_MAX_ROLES + 1;
    // The toy's own binding order covers three roles and does not fit this table.
    toy.def.bindOrder = nullptr;
    Toy t;
    HostCalls calls;
    int rc;
    {
        CallSwap swap(calls);
        rc = runReader(p, &toy.def, &t);
    }
    EXPECT_EQ(rc, KAVRC_RUNTIMEERROR);
    EXPECT_TRUE(t.events.empty());
    // The table is checked before the data set is opened, so there is nothing to close and no step
    // runs, not even release.
    EXPECT_EQ(calls.closes, 0);
    EXPECT_EQ(host.errors(),
              (std::vector<std::string>{
                  "ERROR: The role table of data set LOCATIONS has 9 roles; at most 8 are bound."}));
}

namespace {
int noBaseValues(planProblem *, int32_t) { return KAVRC_SUCCESSFUL; }
// Gives readKpiTargets, which also takes a function for the base values, the one-argument form
// that the case table needs.
int targetsWithoutBaseValues(planProblem *p) { return readKpiTargets(p, noBaseValues); }
} // namespace

// A data set the reader refuses (a variable count it does not take, or no
// role given) ends the reader with a syntax error, and the data set it
// opened is closed on that exit too.
TEST(RunReader, EveryReaderClosesTheDataSetItRefuses) {
    struct Case {
        int (*reader)(planProblem *);
        int slot;
    };
    // Pairs a reader with the slot it opens; with a wrong slot it would find no data set and fail
    // with another code than the one expected.
    const Case cases[] = {
        {readConfig, SLOT_CONFIG},
        {readItems, SLOT_ITEMS},
        {readLocations, SLOT_LOCATIONS},
        {readCandProds, SLOT_CANDPRODS},
        {readItemGroups, SLOT_ITEMGROUPS},
        {readLocGroups, SLOT_LOCGROUPS},
        {readSupportLevels, SLOT_SPTLEVELS},
        {readAttributes, SLOT_ATTRIBUTES},
        {readVehCategories, SLOT_VEHCATEGORY},
        {readSupportMap, SLOT_SUPPORTMAP},
        {readILInfo, SLOT_ILINFO},
        {readILTInfo, SLOT_ILTINFO},
        {readInitialAssignments, SLOT_INITASSIGNS},
        {readPlanPrices, SLOT_PLANPRICE},
        {readMiscRules, SLOT_MISCRULE},
        {readGridPoints, SLOT_CPPOINTS},
        {readCostReductions, SLOT_COSTRED},
        {readTieredVendorDeal, SLOT_TIERVENDDEAL},
        {targetsWithoutBaseValues, SLOT_TARGETRULE},
        {readModelGroups, SLOT_MODELGROUPS},
        {readOwnElasticities, SLOT_OWNELAST},
        {readCrossElasticities, SLOT_CROSSELAST},
        {readShareModel, SLOT_SHAREMODEL},
        {readTimeShare, SLOT_TSHARE},
    };
    for (const Case &c : cases) {
        // Nine variables, none of them given for a role: readers of a fixed
        // count refuse the count, the others their first role.
        for (const char *csv : {"a,b,c,d,e,f,g,h,i\n1,2,3,4,5,6,7,8,9\n", "a\n1\n"}) {
            SCOPED_TRACE(testing::Message() << datasetName(c.slot) << ", " << csv);
            TestHost host;
            host.dataset(c.slot, host.input(csv));
            planProblem *p = host.problem();
            host.clearLog();
            HostCalls calls;
            int rc;
            {
                CallSwap swap(calls);
                rc = c.reader(p);
            }
            EXPECT_EQ(rc, KAVRC_SYNTAXERROR);
            // One error and no more: the reader stops at the first thing it refuses.
            EXPECT_EQ(host.errors().size(), 1u);
            EXPECT_EQ(calls.closes, 1);
            // The refusal comes before a host reader is made, so there is none to free and nothing
            // has been bound; only the data set has to be closed.
            EXPECT_EQ(calls.frees, 0);
            EXPECT_TRUE(calls.bound.empty());
        }
    }
}
