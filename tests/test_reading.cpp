// The reading pattern shared by every reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/roles.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

// Points hostVector at a private copy of the service vector, so a test can replace single
// functions while the others keep working. The destructor puts the old pointer back. The tests
// declare it after their TestHost, so it is undone before that host is destroyed.
struct VectorSwap {
    kavServices copy;
    const kavServices *saved;
    VectorSwap() : copy(*hostVector), saved(hostVector) { hostVector = &copy; }
    ~VectorSwap() { hostVector = saved; }
};

// Any nonzero status from dsCheck is meant to count as an I/O error; this one fails for whatever
// data set it gets.
int failingCheck(kavDataSet *) { return 1; }

// memcpy carries the bit pattern over unchanged and without breaking the aliasing rules, so NaN
// payloads and the sign of zero can be written as hexadecimal constants.
double fromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

TEST(DatasetName, NamesOfTheGenericMessages) {
    // The names in messages are not derived from the slot constants: SLOT_TRVOUT gives
    // TARGET_VIOLATE_OUT, and the last entry is even in mixed case with blanks. The comparison is
    // exact, so a change of spelling fails here.
    const std::pair<int, const char *> cases[] = {
        {SLOT_CONFIG, "CONFIG"},
        {SLOT_CROSSELAST, "CROSS_ELASTICITY"},
        {SLOT_ILTINFO, "ITEM_LOC_TIME_INFO"},
        {SLOT_CANDPRODS, "CANDPRODGROUPS"},
        {SLOT_SPTLEVELS, "SUPPORTLEVEL"},
        {SLOT_TRVOUT, "TARGET_VIOLATE_OUT"},
        {SLOT_VEHCATEGORY, "VEHICLE_CATEGORY"},
        {SLOT_ILDPOUT, "ITEM_LOC_DEMAND_PRICE_OUT"},
        {SLOT_CPPOINTS, "CANDPRODGRIDS"},
        {SLOT_INITASSIGNS, "INITIALASSIGNMENTS"},
        {SLOT_SUPPORTMAP, "VEHICLE_SUPPORT_MAP"},
        {SLOT_COSTRED, "COST_REDUCTION"},
        {SLOT_TIERVENDDEAL, "Tiered Vendor Deal"},
    };
    for (const auto &[slot, name] : cases) EXPECT_STREQ(datasetName(slot), name) << slot;
}

TEST(OpenInput, GenericMessagesAndSuccess) {
    {
        TestHost host;
        planProblem *p = host.problem();
        // A non-null start value that is never dereferenced: finding null afterwards proves that
        // openInput itself cleared the pointer on failure.
        kavDataSet *ds = reinterpret_cast<kavDataSet *>(1);
        int n = 7;
        EXPECT_EQ(openInput(p, SLOT_ITEMS, &ds, &n), 1);
        EXPECT_EQ(ds, nullptr);
        EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: Dataset ITEMS doesn't exist."}));
    }
    {
        TestHost host;
        // An empty text makes a data set that exists but has no variables, which has to give a
        // different message from a data set that was never assigned.
        host.dataset(SLOT_LOCATIONS, host.input(""));
        planProblem *p = host.problem();
        kavDataSet *ds;
        int n;
        EXPECT_EQ(openInput(p, SLOT_LOCATIONS, &ds, &n), 1);
        EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: No variable in data set LOCATIONS."}));
    }
    {
        TestHost host;
        host.dataset(SLOT_VEHCATEGORY, host.input("a,b\n1,2\n"));
        planProblem *p = host.problem();
        VectorSwap swap;
        // Just the check is made to fail, on an otherwise valid data set, so the message can come
        // from no other cause.
        swap.copy.input.dsCheck = failingCheck;
        kavDataSet *ds;
        int n;
        EXPECT_EQ(openInput(p, SLOT_VEHCATEGORY, &ds, &n), 1);
        EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: Dataset VEHICLE_CATEGORY I/O error."}));
    }
    {
        TestHost host;
        // On success the caller receives the very data set that was assigned to the slot, and n is
        // its number of variables, here 3. No reader exists yet, so closeInput gets null for it.
        kavDataSet *in = host.input("a,b,c\n1,2,3\n");
        host.dataset(SLOT_COSTRED, in);
        planProblem *p = host.problem();
        kavDataSet *ds = nullptr;
        int n = 0;
        EXPECT_EQ(openInput(p, SLOT_COSTRED, &ds, &n), 0);
        EXPECT_EQ(ds, in);
        EXPECT_EQ(n, 3);
        EXPECT_TRUE(host.log().empty());
        closeInput(nullptr, ds);
    }
}

TEST(RequireRole, AbsentWrongTypeAndFound) {
    // The leading %1z becomes the "ERROR: " prefix in the log. %*s takes a length and a name,
    // which suits names without a terminator. kByRole has no place for a name, so requireRole has
    // to cope with both kinds of type message.
    static const char kAbsent[] = "%1zLoc id variable is not specified.";
    static const char kNamed[] = "%1zVariable %*s in locations data set should be numeric type.";
    static const char kByRole[] = "%1zThe Item variable in IL must be numeric.";
    struct Case {
        const char *what;
        std::vector<int32_t> varNums; // empty: the role option was not given
        const char *typeMsg;
        int rc;
        std::vector<std::string> log;
        // Compared only when rc is 0; in the failing cases the value is not looked at.
        int32_t varNum;
    };
    // The input has id (1, numeric), locName (2, character) and weight (3, numeric). An absent
    // role and a wrong type both return 2 and differ in the message alone. In the last case {3, 2}
    // succeeds with variable 3; had the second number counted, locName would have been refused as
    // character.
    const std::vector<Case> cases = {
        {"absent", {}, kNamed, 2, {"ERROR: Loc id variable is not specified."}, 0},
        {"character, message by name",
         {2},
         kNamed,
         2,
         {"ERROR: Variable locName in locations data set should be numeric type."},
         2},
        {"character, message by role", {2}, kByRole, 2, {"ERROR: The Item variable in IL must be numeric."}, 2},
        {"numeric", {1}, kNamed, 0, {}, 1},
        {"given twice, the first counts", {3, 2}, kNamed, 0, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        kavDataSet *in = host.input("id,locName,weight\n1,a,2\n");
        host.dataset(SLOT_LOCATIONS, in);
        // Leaving the call out, rather than passing an empty list, is what makes the role absent.
        if (!c.varNums.empty()) host.roleNumbers(56, c.varNums);
        planProblem *p = host.problem();
        kavDataSet *ds;
        int n;
        ASSERT_EQ(openInput(p, SLOT_LOCATIONS, &ds, &n), 0);
        roleVar rv;
        EXPECT_EQ(requireRole(p, ds, 56, KAV_VAR_NUMERIC, kAbsent, c.typeMsg, &rv), c.rc);
        EXPECT_EQ(host.log(), c.log);
        if (c.rc == 0) {
            EXPECT_EQ(rv.varNum, c.varNum);
            EXPECT_EQ(rv.desc.type, KAV_VAR_NUMERIC);
        }
        closeInput(nullptr, ds);
    }
}

// roleVariable reports its finding by status and logs nothing, which leaves the wording to its
// caller. The same variable is ROLE_OK when a character one is wanted and ROLE_BADTYPE when a
// numeric one is; role 77 was never given a variable, hence ROLE_ABSENT.
TEST(RoleVariable, CharacterRoleAndItsName) {
    TestHost host;
    kavDataSet *in = host.input("Name,x\nPRICE,1\n");
    host.dataset(SLOT_SPTLEVELS, in);
    host.roleNumbers(76, {1});
    planProblem *p = host.problem();
    kavDataSet *ds;
    int n;
    ASSERT_EQ(openInput(p, SLOT_SPTLEVELS, &ds, &n), 0);
    roleVar rv;
    EXPECT_EQ(roleVariable(p, ds, 76, KAV_VAR_CHARACTER, &rv), ROLE_OK);
    // The name is cut by its trimmed length instead of being read as a C string, so neither
    // padding nor a missing terminator matters.
    EXPECT_EQ(std::string(rv.desc.name, size_t(trimmedNameLength(rv.desc.name, rv.desc.nameWidth))),
              "Name");
    EXPECT_EQ(roleVariable(p, ds, 76, KAV_VAR_NUMERIC, &rv), ROLE_BADTYPE);
    EXPECT_EQ(roleVariable(p, ds, 77, KAV_VAR_CHARACTER, &rv), ROLE_ABSENT);
    EXPECT_TRUE(host.log().empty());
    closeInput(nullptr, ds);
}

TEST(TrimmedNameLength, Cases) {
    struct Case {
        const char *name;
        int width;
        int length;
    };
    // Trailing blanks and NUL bytes are dropped but inner blanks stay: "A B" in eight bytes has
    // length 3. The width is a hard limit, so "ABCDEFGH" with width 4 gives 4, and a negative
    // width gives 0.
    const Case cases[] = {
        {"ID      ", 8, 2},  {"        ", 8, 0}, {"", 0, 0},      {"ABCDEFGH", 8, 8},
        {"A B     ", 8, 3},  {"AB\0\0\0", 5, 2}, {"XYZ", -1, 0},  {"ABCDEFGH", 4, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trimmedNameLength(c.name, c.width), c.length) << '"' << c.name << "\" " << c.width;
}

// A data set with a header and no rows still opens, since it has variables, and its count is 0.
// That differs from the empty input in the OpenInput test, which is an error.
TEST(ObservationCount, RowsOfTheDataSet) {
    TestHost host;
    kavDataSet *three = host.input("a\n1\n2\n3\n");
    kavDataSet *none = host.input("a,b\n");
    host.dataset(SLOT_ITEMS, three);
    host.dataset(SLOT_LOCATIONS, none);
    planProblem *p = host.problem();
    kavDataSet *ds;
    int n;
    ASSERT_EQ(openInput(p, SLOT_ITEMS, &ds, &n), 0);
    EXPECT_EQ(observationCount(ds), 3);
    closeInput(nullptr, ds);
    ASSERT_EQ(openInput(p, SLOT_LOCATIONS, &ds, &n), 0);
    EXPECT_EQ(observationCount(ds), 0);
    closeInput(nullptr, ds);
}

namespace {
// A snapshot of one callback. It has to copy the values because the next observation is read into
// the same buffers.
struct Seen {
    int obsNum;
    double id;
    std::string name;
    bool missing;
};
// The first three members are the buffers bound to the reader; the others belong to the callback.
// name has no room for a terminator when full, so it is always used together with its width of 8.
struct ReadState {
    double id;
    char name[8];
    double value;
    std::vector<Seen> seen;
    // Observations are numbered from 1, so 0 never matches and the read runs to the end.
    int stopAt = 0;
};
// Returning nonzero ends the read. The value 3 has no meaning of its own; it lets the test see
// that readObservations hands the callback's result back unchanged.
int collect(void *context, int obsNum) {
    ReadState *s = static_cast<ReadState *>(context);
    s->seen.push_back({obsNum, s->id, std::string(s->name, 8), isMissing(s->value)});
    return obsNum == s->stopAt ? 3 : 0;
}
} // namespace

TEST(ReadObservations, BoundBuffersAndNumbering) {
    // Once to the end and once stopped at observation 2. The stopping observation has already been
    // stored when collect returns 3, so the second pass sees two entries.
    for (int stopAt : {0, 2}) {
        SCOPED_TRACE(stopAt);
        TestHost host;
        kavDataSet *in = host.input("id,name:char(5),v\n1,ab,0.5\n2,,\n3,xyz,7\n");
        host.dataset(SLOT_ITEMS, in);
        planProblem *p = host.problem();
        kavDataSet *ds;
        int n;
        ASSERT_EQ(openInput(p, SLOT_ITEMS, &ds, &n), 0);
        kavReader *reader = nullptr;
        // The order counts: create the reader, bind the buffers, end the binding, then read. The
        // binds refer to variables by their number from 1.
        ASSERT_EQ(hostVector->input.dsReaderCreate(ds, n, &reader), 0);
        ReadState s;
        s.stopAt = stopAt;
        ASSERT_EQ(bindNumeric(reader, 1, &s.id, 1), 0);
        ASSERT_EQ(bindCharacter(reader, 2, s.name, 8), 0);
        ASSERT_EQ(bindNumeric(reader, 3, &s.value, 8), 0);
        ASSERT_EQ(hostVector->input.dsBindDone(reader), 0);

        int rc = readObservations(ds, reader, collect, &s);
        if (stopAt == 0) {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(s.seen.size(), 3u);
            EXPECT_EQ(ds->obsCounted, 3);
        } else {
            EXPECT_EQ(rc, 3);
            ASSERT_EQ(s.seen.size(), 2u);
        }
        for (size_t i = 0; i < s.seen.size(); ++i) {
            EXPECT_EQ(s.seen[i].obsNum, int(i + 1));
            EXPECT_EQ(s.seen[i].id, double(i + 1));
        }
        // The variable is five characters wide and the buffer eight; the rest is filled with
        // blanks. In row 2 the empty fields arrive as an all-blank name and a missing number, not
        // as leftovers of row 1.
        EXPECT_EQ(s.seen[0].name, "ab      ");
        EXPECT_FALSE(s.seen[0].missing);
        EXPECT_EQ(s.seen[1].name, "        ");
        EXPECT_TRUE(s.seen[1].missing);
        if (stopAt == 0) {
            EXPECT_EQ(s.seen[2].name, "xyz     ");
        }
        closeInput(reader, ds);
        EXPECT_TRUE(host.errors().empty());
    }
}

namespace {
// A scripted data set: per step, the status of nextObservation, whether a
// condition is pending, and the status of the fetch.
struct Step {
    int status;
    int pending;
    int fetch;
};
// The script and its counters are globals because the host functions they serve have no context
// argument. Each case resets them before reading.
std::vector<Step> gScript;
size_t gStep = 0;
int gIoResult = 1;
std::vector<std::pair<int, int>> gIoCalls;
int gFetches = 0;

// Past the script it keeps answering end of data. Otherwise it sets the pending flag and advances,
// so that gStep afterwards points one beyond the step being processed.
int scriptedNext(kavDataSet *ds) {
    if (gStep >= gScript.size()) return KAV_DS_END;
    ds->pending = gScript[gStep].pending;
    return gScript[gStep++].status;
}
int scriptedFetch(kavReader *, int) {
    ++gFetches;
    // The current step is gStep - 1, since scriptedNext has already moved on; the bounds keep the
    // index valid before the first step.
    return gStep > 0 && gStep <= gScript.size() ? gScript[gStep - 1].fetch : 0;
}
// Records each call and tells the reading loop what to do through the cursor. At the end of data
// the cursor loses its data set whatever the result; for other conditions it does so only when
// gIoResult is nonzero, that is, when the host wants to stop.
int scriptedIoError(kavCursor *cursor, int status, int mode) {
    gIoCalls.push_back({status, mode});
    if (status == KAV_DS_END) {
        cursor->ds = nullptr;
        return gIoResult;
    }
    if (gIoResult) cursor->ds = nullptr;
    return gIoResult;
}
int recordNumbers(void *context, int obsNum) {
    static_cast<std::vector<int> *>(context)->push_back(obsNum);
    return 0;
}
} // namespace

TEST(ReadObservations, IoConditionsAndTheEndOfData) {
    struct Case {
        const char *what;
        std::vector<Step> script; // the data end after the script
        int ioResult;             // what the host's dsIoError returns
        std::vector<int> observations;
        std::vector<std::pair<int, int>> ioCalls;
    };
    const int E = KAV_DS_END;
    // A pending condition that the host lets pass does not cost the observation: 1, 2, 3 are all
    // delivered. A fetch failing with 9 does, but its number is used up, so the callback sees 1
    // and 3. A read status of 5 goes to dsIoError as {5, 1}; the host ends the loop there and no
    // end-of-data call follows.
    const std::vector<Case> cases = {
        {"three observations", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, {1, 2, 3}, {{E, 1}}},
        {"end of data even if the host says go on", {{0, 0, 0}}, 0, {1}, {{E, 1}}},
        {"pending condition, host goes on", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0, {1, 2, 3}, {{0, 1}, {E, 1}}},
        {"pending condition, host ends", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 1, {1}, {{0, 1}}},
        {"read error, host ends", {{0, 0, 0}, {5, 0, 0}, {0, 0, 0}}, 1, {1}, {{5, 1}}},
        {"failed fetch is skipped", {{0, 0, 0}, {0, 0, 9}, {0, 0, 0}}, 0, {1, 3}, {{9, 1}, {E, 1}}},
        {"no observations", {}, 1, {}, {{E, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        VectorSwap swap;
        swap.copy.input.dsFetch = scriptedFetch;
        swap.copy.io.dsIoError = scriptedIoError;
        gScript = c.script;
        gStep = 0;
        gIoResult = c.ioResult;
        gIoCalls.clear();
        gFetches = 0;
        // A zeroed structure on the stack with no real input behind it. Passing a null reader
        // works because dsFetch is replaced and recordNumbers looks at no buffers.
        kavDataSet ds{};
        ds.magic = KAV_DATASET_MAGIC;
        ds.nextObservation = scriptedNext;
        std::vector<int> seen;
        // The result is 0 in all these cases, even after a read error that ended the loop:
        // conditions reach dsIoError and are not returned to the caller.
        EXPECT_EQ(readObservations(&ds, nullptr, recordNumbers, &seen), 0);
        EXPECT_EQ(seen, c.observations);
        EXPECT_EQ(gIoCalls, c.ioCalls);
    }
}

namespace {

// Counts the reader steps that reach the host and refuses the one asked for.
struct ReaderSteps {
    bool refuseCreate = false;
    int refuseBind = 0; // the n-th dsBind call (from 1) is refused; 0: none
    int binds = 0, bindsDone = 0, frees = 0;
    std::vector<std::vector<int>> bound; // varNum, width, mode of each dsBind
    // The vector that was in force before the swap, to which the step functions pass on what they
    // do not refuse.
    const kavServices *real = nullptr;
};
ReaderSteps *gSteps = nullptr;

// A refusal gives both signs of failure, a null reader and a nonzero status.
int stepCreate(kavDataSet *ds, int varCount, kavReader **reader) {
    if (gSteps->refuseCreate) {
        *reader = nullptr;
        return 1;
    }
    return gSteps->real->input.dsReaderCreate(ds, varCount, reader);
}
// The call is recorded and counted before it can be refused, so a refused bind shows up in the
// counts. With refuseBind 0 nothing is refused, since the counter is at least 1 when compared.
int stepBind(kavReader *reader, int varNum, int a, void *buffer, int width, int mode, int b,
             int c) {
    gSteps->bound.push_back({varNum, width, mode});
    if (++gSteps->binds == gSteps->refuseBind) return 1;
    return gSteps->real->input.dsBind(reader, varNum, a, buffer, width, mode, b, c);
}
int stepBindDone(kavReader *reader) {
    ++gSteps->bindsDone;
    return gSteps->real->input.dsBindDone(reader);
}
// Counts and still frees the real reader, so failure cases do not leak it.
void stepFree(kavReader *reader) {
    ++gSteps->frees;
    gSteps->real->input.dsReaderFree(reader);
}

// The member swap is constructed before the constructor's body runs, so swap.saved already holds
// the real vector and hostVector already points at the copy being changed here. The ReaderSteps
// object must outlive this one, as gSteps keeps its address.
struct StepSwap {
    VectorSwap swap;
    explicit StepSwap(ReaderSteps &steps) {
        steps.real = swap.saved;
        gSteps = &steps;
        swap.copy.input.dsReaderCreate = stepCreate;
        swap.copy.input.dsBind = stepBind;
        swap.copy.input.dsBindDone = stepBindDone;
        swap.copy.input.dsReaderFree = stepFree;
    }
    ~StepSwap() { gSteps = nullptr; }
};

struct BoundRow {
    double id;
    char name[8];
    double value;
};
const BoundRow *gRow = nullptr; // the buffers keepRow copies
// Copies the whole bound row at each observation, for the next one overwrites it. gRow has to
// point at the row whose members were bound.
int keepRow(void *context, int) {
    static_cast<std::vector<BoundRow> *>(context)->push_back(*gRow);
    return 0;
}

} // namespace

TEST(CreateBoundReader, BindsInOrderThenEndsTheBinding) {
    TestHost host;
    host.dataset(SLOT_ITEMS, host.input("id,name:char(5),v\n1,ab,0.5\n2,xyz,\n"));
    planProblem *p = host.problem();
    kavDataSet *ds;
    int n;
    ASSERT_EQ(openInput(p, SLOT_ITEMS, &ds, &n), 0);
    ReaderSteps steps;
    StepSwap swap(steps);
    BoundRow row = {};
    // A width of 0 marks a numeric variable, a positive one a character buffer of that many bytes.
    // With mode 1 passed below, the first entry becomes the bind {1, 8, 1} and the second {2, 8,
    // 8}.
    const boundVar vars[] = {{1, &row.id, 0}, {2, row.name, 8}, {3, &row.value, 0}};
    kavReader *reader = nullptr;
    ASSERT_EQ(createBoundReader(SLOT_ITEMS, ds, n, vars, 3, 1, &reader), 0);
    ASSERT_NE(reader, nullptr);
    // Numeric variables as 8-byte doubles with the reader's mode, character
    // ones at their width with mode 8; one end of binding, nothing freed.
    EXPECT_EQ(steps.bound, (std::vector<std::vector<int>>{{1, 8, 1}, {2, 8, 8}, {3, 8, 1}}));
    EXPECT_EQ(steps.bindsDone, 1);
    EXPECT_EQ(steps.frees, 0);

    std::vector<BoundRow> rows;
    gRow = &row;
    EXPECT_EQ(readObservations(ds, reader, keepRow, &rows), 0);
    gRow = nullptr;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 1.0);
    EXPECT_EQ(std::string(rows[0].name, 8), "ab      ");
    EXPECT_EQ(rows[0].value, 0.5);
    EXPECT_EQ(std::string(rows[1].name, 8), "xyz     ");
    EXPECT_TRUE(isMissing(rows[1].value));
    closeInput(reader, ds);
    EXPECT_TRUE(host.log().empty());
}

TEST(CreateBoundReader, ARefusedStepIsAnIoErrorOfTheSlot) {
    struct Case {
        const char *what;
        bool refuseCreate;
        int refuseBind;
        int binds; // dsBind calls made
        int frees; // a created reader is freed
    };
    // Binding stops at the refusal: when the second bind is refused, two calls were made, the
    // third is not tried, and the created reader is freed once. Where no reader was created, there
    // is nothing to free.
    const Case cases[] = {
        {"no reader", true, 0, 0, 0},
        {"first bind", false, 1, 1, 1},
        {"character bind", false, 2, 2, 1},
        {"last bind", false, 3, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.dataset(SLOT_SUPPORTMAP, host.input("a,b:char(4),c\n1,x,2\n"));
        planProblem *p = host.problem();
        kavDataSet *ds;
        int n;
        ASSERT_EQ(openInput(p, SLOT_SUPPORTMAP, &ds, &n), 0);
        ReaderSteps steps;
        steps.refuseCreate = c.refuseCreate;
        steps.refuseBind = c.refuseBind;
        StepSwap swap(steps);
        BoundRow row = {};
        const boundVar vars[] = {{1, &row.id, 0}, {2, row.name, 8}, {3, &row.value, 0}};
        // Starts non-null so that the later check shows the pointer was cleared; a caller must not
        // be left holding a freed reader.
        kavReader *reader = reinterpret_cast<kavReader *>(1);
        EXPECT_EQ(createBoundReader(SLOT_SUPPORTMAP, ds, n, vars, 3, 8, &reader), 1);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(steps.binds, c.binds);
        EXPECT_EQ(steps.frees, c.frees);
        EXPECT_EQ(steps.bindsDone, 0);
        EXPECT_EQ(host.log(),
                  (std::vector<std::string>{"ERROR: Dataset VEHICLE_SUPPORT_MAP I/O error."}));
        // The failed call released its reader but left the data set open, so closing it remains
        // the caller's task.
        closeInput(nullptr, ds);
    }
}

// createReader stops short of binding, so its one failure here is the host's refusal to create. It
// must clear the pointer and log the slot's message just as createBoundReader does.
TEST(CreateReader, NoReaderFromTheHostIsAnIoErrorOfTheSlot) {
    TestHost host;
    host.dataset(SLOT_CPPOINTS, host.input("a\n1\n"));
    planProblem *p = host.problem();
    kavDataSet *ds;
    int n;
    ASSERT_EQ(openInput(p, SLOT_CPPOINTS, &ds, &n), 0);
    ReaderSteps steps;
    steps.refuseCreate = true;
    StepSwap swap(steps);
    kavReader *reader = reinterpret_cast<kavReader *>(1);
    EXPECT_EQ(createReader(SLOT_CPPOINTS, ds, n, &reader), 1);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: Dataset CANDPRODGRIDS I/O error."}));
    closeInput(nullptr, ds);
}

// Every reader that checks its binds names its own data set when the host
// refuses one, and reads nothing.
TEST(CheckedReaders, ARefusedBindEndsTheReaderWithItsDataSetsIoError) {
    struct Case {
        int slot;
        const char *csv;
        // Role number and variable name; host.role looks the name up in the data set, so the names
        // must match the header in csv.
        std::vector<std::pair<int, std::string>> roles;
        int (*reader)(planProblem *);
        const char *message;
    };
    const Case cases[] = {
        {SLOT_ITEMS,
         "item,isorig\n1,1\n",
         {{ROLE_ITEM_ID, "item"}, {ROLE_ITEM_ISORIG, "isorig"}},
         readItems,
         "ERROR: Dataset ITEMS I/O error."},
        {SLOT_LOCATIONS, "loc\n1\n", {{ROLE_LOC_ID, "loc"}}, readLocations,
         "ERROR: Dataset LOCATIONS I/O error."},
        {SLOT_SPTLEVELS, "name:char(40)\nPRICE\n", {{ROLE_SUPPORT_NAME, "name"}}, readSupportLevels,
         "ERROR: Dataset SUPPORTLEVEL I/O error."},
        {SLOT_TSHARE,
         "prod,geo,base,time\n1,1,1,1\n",
         {{126, "prod"}, {127, "geo"}, {128, "base"}, {129, "time"}},
         readTimeShare,
         "ERROR: Dataset TIME_SHARE I/O error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TestHost host;
        kavDataSet *ds = host.input(c.csv);
        host.dataset(c.slot, ds);
        for (const auto &[role, variable] : c.roles) host.role(role, ds, variable);
        planProblem *p = host.problem();
        ReaderSteps steps;
        // Refusing the first bind suffices: one call made, one reader freed, the binding never
        // ended.
        steps.refuseBind = 1;
        StepSwap swap(steps);
        EXPECT_EQ(c.reader(p), 1);
        EXPECT_EQ(steps.binds, 1);
        EXPECT_EQ(steps.frees, 1);
        EXPECT_EQ(steps.bindsDone, 0);
        ASSERT_FALSE(host.log().empty());
        // Only the last line is compared, which leaves a reader free to log something before the
        // error.
        EXPECT_EQ(host.log().back(), c.message);
        EXPECT_EQ(ds->obsCounted, 0);
    }
}

TEST(IsMissing, ExponentBitsDecide) {
    struct Case {
        uint64_t bits;
        bool missing;
    };
    // Missing means that all eleven exponent bits are set, whatever the sign and fraction, so the
    // infinities count as missing too, unlike with std::isnan. The largest double, 0x7FEF..., is
    // one exponent step below and is an ordinary value.
    const Case cases[] = {
        {0x7FF8000000000000ull, true},  // quiet NaN
        {0x7FF0000000000001ull, true},  // signalling NaN
        {0xFFF0000000000A2Eull, true},  // negative NaN payload
        {0x7FF0000000000000ull, true},  // +infinity
        {0xFFF0000000000000ull, true},  // -infinity
        {0x0000000000000000ull, false}, // 0
        {0x8000000000000000ull, false}, // -0
        {0x3FF0000000000000ull, false}, // 1
        {0x7FEFFFFFFFFFFFFFull, false}, // largest double
        {0x0000000000000001ull, false}, // smallest subnormal
        {0xFFEFFFFFFFFFFFFFull, false}, // most negative double
    };
    for (const Case &c : cases) EXPECT_EQ(isMissing(fromBits(c.bits)), c.missing) << std::hex << c.bits;
    // hostVector is read after a TestHost has been created; the missing value it supplies must
    // itself pass the test.
    TestHost host;
    EXPECT_TRUE(isMissing(hostVector->control.missingValue));
}

TEST(WarnCounter, FirstTenThenSummary) {
    struct Case {
        int warnings;
        int atLeast;
        int lines;
        bool summary;
    };
    // At most ten warnings are printed, but all are counted: 15 give ten lines and a summary that
    // says 15. The summary depends on the caller's threshold, not on whether lines were held back:
    // 10 warnings bring it with atLeast 10 and not with 11.
    const Case cases[] = {
        {15, 10, 10, true}, {9, 10, 9, false}, {10, 10, 10, true},
        {10, 11, 10, false}, {11, 11, 10, true}, {0, 10, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.warnings << " warnings, summary from " << c.atLeast);
        TestHost host;
        warnCounter counter{0};
        // Numbering from 1 makes the printed lines show which warnings were kept: the first ten,
        // not the last.
        for (int i = 1; i <= c.warnings; ++i)
            countedWarning(&counter, "%2zSkipped observation %d of %s.", i, "ILT");
        warningSummary(&counter, c.atLeast, "%2zFound %d warning messages in ILT data set.");
        EXPECT_EQ(counter.count, c.warnings);
        std::vector<std::string> expected;
        for (int i = 1; i <= c.lines; ++i)
            expected.push_back("WARNING: Skipped observation " + std::to_string(i) + " of ILT.");
        if (c.summary)
            expected.push_back("WARNING: Found " + std::to_string(c.warnings) +
                               " warning messages in ILT data set.");
        EXPECT_EQ(host.log(), expected);
    }
}

// Truncation goes toward zero, so -12.9 becomes -12 and not -13. Values beyond the int range stop
// at its ends, 3e10 at 2147483647, and NaN gives INT32_MIN. These cases need handling of their own
// because a plain C++ conversion of such values is undefined.
TEST(TruncId, SaturatesOutsideTheRange) {
    EXPECT_EQ(truncId(12.9), 12);
    EXPECT_EQ(truncId(-12.9), -12);
    EXPECT_EQ(truncId(3e10), INT32_MAX);
    EXPECT_EQ(truncId(-3e10), INT32_MIN);
    EXPECT_EQ(truncId(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
}
