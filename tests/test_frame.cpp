// The module's entry, the end of a run and the run driver.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "store/messages.h"
#include "frame/entry.h"
#include "store/services.h"
#include "input/reading.h"
#include "store/pool.h"
#include "support/testhost.h"
#include "plan_fixture.h"

using kavtest::TestHost;

namespace {

// Copies sizeof(T) bytes out with memcpy, so the offset needs no alignment for T and no aliasing
// rule is broken. The bound is the caller's job: offset + sizeof(T) must stay inside the object
// behind base.
template <typename T>
T readAt(const void *base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + offset, sizeof v);
    return v;
}

// "Mmm d yyyy" or "Mmm dd yyyy" (the day may be blank-padded).
bool isBuildDate(const std::string &date) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // compare(0, 3, m) copes with a date shorter than three characters, because it compares what
    // there is. The length therefore need not be known before this loop.
    bool month = false;
    for (const char *m : months) month = month || date.compare(0, 3, m) == 0;
    // The shortest form, "Jan 5 2024", has 10 characters. The length is tested before date[3] is
    // read and before the subtractions below, which would wrap around on a shorter text.
    if (!month || date.size() < 10 || date[3] != ' ') return false;
    // The month and its blank take 4 characters, the blank and the year take 5, so the day is what
    // remains of size - 9. "Jan 5 2024" (10) leaves one character and "Jan 15 2024" (11) leaves
    // two.
    std::string day = date.substr(4, date.size() - 9), year = date.substr(date.size() - 4);
    if (date[date.size() - 5] != ' ' || day.empty() || day.size() > 2) return false;
    // The padded form "Jan  5 2024" has 11 characters and yields the day " 5". Its blank must go
    // before the digit check, which would refuse it.
    if (day.size() == 2 && day[0] == ' ') day = day.substr(1);
    for (char c : day + year)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks an image-information record byte by byte, as the host reads it.
void checkImage(const kavImageInfo *info, void (*run)(void)) {
    // The record is read through byte offsets rather than through the members of kavImageInfo, so
    // a change of the struct's layout fails here even if all the module's own code still agrees
    // with itself.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(info);
    // The text has 22 characters; the array fills up to 24 with zero bytes, and comparing all 24
    // also pins down that padding.
    const char marker[24] = "OXL_Image_Information=";
    EXPECT_EQ(std::memcmp(b, marker, 24), 0);
    const uint8_t magic[4] = {0xED, 0xEB, 0xBD, 0xB0}; // little-endian 0xB0BDEBED
    EXPECT_EQ(std::memcmp(b + 24, magic, 4), 0);
    EXPECT_EQ(readAt<uint32_t>(b, 28), 8u);
    // Text fields: NUL-padded, each with some text.
    EXPECT_NE(b[32], 0);
    EXPECT_NE(b[38], 0);
    // The field need not end in a NUL, so the length is capped at 30. That reaches from offset 58
    // to 88, where the list pointer read further down begins.
    std::string date(reinterpret_cast<const char *>(b + 58), strnlen(reinterpret_cast<const char *>(b + 58), 30));
    EXPECT_TRUE(isBuildDate(date)) << date;
    // Eight bytes are compared: the three digits and the five zero bytes after them.
    const char level[8] = "001";
    EXPECT_EQ(std::memcmp(b + 104, level, 8), 0);
    const char *notice = readAt<const char *>(b, 96);
    // An ASSERT in this helper leaves the helper, not the calling test. It is needed here because
    // strlen must not be given a null pointer.
    ASSERT_NE(notice, nullptr);
    EXPECT_GT(std::strlen(notice), 0u);

    // The record points to an array of entry pointers that ends with a null pointer. This module
    // has one entry, so list[0] is set and list[1] is the end mark.
    const kavProcEntry *const *list = readAt<const kavProcEntry *const *>(b, 88);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
    const uint8_t *e = reinterpret_cast<const uint8_t *>(list[0]);
    EXPECT_EQ(readAt<uint16_t>(e, 0), 0);
    EXPECT_EQ(readAt<uint16_t>(e, 2), 0xFFFF);
    EXPECT_EQ(readAt<uint32_t>(e, 4), 1024u);
    EXPECT_EQ(readAt<uint32_t>(e, 8), 1024u);
    // The name is padded with blanks to 8 bytes and has no NUL in the compared range.
    EXPECT_EQ(std::memcmp(e + 12, "oxlkav  ", 8), 0);
    EXPECT_EQ(readAt<uint32_t>(e, 20), 0u);
    void (*entryRun)(void) = readAt<void (*)(void)>(e, 24);
    // A caller that cannot name the expected routine passes null, and then the entry must merely
    // hold some address. The shared library's copy is checked this way, since its routine lies at
    // another address than the one linked into the tests.
    if (run) {
        EXPECT_EQ(entryRun, run);
    } else {
        EXPECT_NE(entryRun, nullptr);
    }
    EXPECT_EQ(readAt<uint32_t>(e, 32), 3u);
    EXPECT_EQ(readAt<uint32_t>(e, 44), 15u);
}

// Puts a changeable copy of the service vector in place of the host's for one scope. A test
// replaces single entries in copy and the module picks them up through hostVector, while saved
// keeps the untouched vector. Declare it after the TestHost, so that it is destroyed first and the
// host gets its own vector back before its teardown.
struct VectorSwap {
    kavServices copy;
    const kavServices *saved;
    // Both members are initialised from hostVector before the body redirects it. Reading saved
    // after the redirection would make the destructor restore the address of the copy.
    VectorSwap() : copy(*hostVector), saved(hostVector) { hostVector = &copy; }
    ~VectorSwap() { hostVector = saved; }
};

// Ends the run of a test host's problem with finishRun.
int finish(TestHost &host, planProblem *p, int rc) {
    // finishRun hands nothing back itself; the value returned is the code callModule reports for
    // the ended run, which the tests compare with the expected end code.
    return host.callModule([&] { finishRun(p, rc); });
}

} // namespace

// Checks the record in the copy of the module that is linked into the tests. Here runProcedure is
// at hand, so the entry's routine can be compared exactly.
TEST(ModuleEntry, ImageRecordAndProcedureEntry) {
    TestHost host; // has called mcn_main
    checkImage(&imageInfo, runProcedure);
    EXPECT_EQ(imageInfo.procList[0], &procEntry);

    // The module's data ahead of the record.
    const uint8_t *lead = reinterpret_cast<const uint8_t *>(&imageInfo) - 24;
    void (*empty)(void) = readAt<void (*)(void)>(lead, 0);
    ASSERT_NE(empty, nullptr);
    // The routine is really called, which shows that the pointer leads to a function that takes
    // nothing and returns.
    empty();
    EXPECT_EQ(readAt<uint32_t>(lead, 8), 0xFFFFu);
    EXPECT_EQ(readAt<uint32_t>(lead, 12), 0x1372u);
    EXPECT_EQ(readAt<uint32_t>(lead, 16), 0x1B72u);
    EXPECT_EQ(readAt<uint32_t>(lead, 20), 0x1772u);
}

// mcn_main is called again with the same vector but another context. Both globals must follow the
// latest call, and the returned record is the same one.
TEST(ModuleEntry, McnMainKeepsItsArguments) {
    TestHost host;
    const kavServices *vector = hostVector;
    void *context = hostContext;
    int other = 0;
    EXPECT_EQ(mcn_main(vector, &other), &imageInfo);
    EXPECT_EQ(hostVector, vector);
    EXPECT_EQ(hostContext, &other);
    // The host's own context is put back before other leaves the scope, since hostContext would
    // otherwise keep pointing to a dead local variable.
    mcn_main(vector, context);
    EXPECT_EQ(hostContext, context);
}

TEST(ModuleEntry, SharedLibraryExportsOnlyMcnMain) {
    // RTLD_NOW makes unresolved symbols fail right here instead of at a first call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references of libraries loaded later.
    void *lib = dlopen(KAV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<kavMcnMain>(dlsym(lib, KAV_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    // The last name is the mangled form of finishRun(planProblem *, int), because a C++ function
    // is found by dlsym under that name. The name must be changed along with the function's
    // signature, or the check passes without testing anything.
    for (const char *hidden : {"runProcedure", "hostVector", "hostContext", "imageInfo", "procEntry",
                               "_Z9finishRunP11planProblemi"})
        EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;
    // The library's own copy: its globals are its own.
    kavServices dummy{};
    // The empty vector goes into the library's own hostVector, so the one used by the other tests
    // keeps its value. The record lies inside the library and must be checked before dlclose.
    checkImage(entry(&dummy, nullptr), nullptr);
    dlclose(lib);
}

// The texts end in a blank that belongs to them. Codes outside 0 to 5 share one text; 1012, which
// is an end code of the procedure and not a return code, is among them.
TEST(StatusText, EveryReturnCode) {
    const std::pair<int, const char *> cases[] = {
        {0, "KAVRC_SUCCESSFUL "},   {1, "KAVRC_IOERROR "},     {2, "KAVRC_SYNTAXERROR "},
        {3, "KAVRC_DATAERROR "},    {4, "KAVRC_OUTOFMEMORY "}, {5, "KAVRC_RUNTIMEERROR "},
        {6, "UNKNOWN_ERROR "},      {-1, "UNKNOWN_ERROR "},    {1012, "UNKNOWN_ERROR "},
    };
    for (const auto &[code, text] : cases) EXPECT_STREQ(statusText(code), text) << code;
}

// The codes 0 to 5 end the procedure with 0 and are told apart by DI_KAV alone. A code outside
// that range ends it with 1012, and DI_KAV still gets a value.
TEST(FinishRun, StatusEndCodeAndRelease) {
    const struct {
        int rc;
        const char *value;
        int endCode;
    } cases[] = {
        {0, "STATUS=KAVRC_SUCCESSFUL ", 0},  {1, "STATUS=KAVRC_IOERROR ", 0},
        {2, "STATUS=KAVRC_SYNTAXERROR ", 0}, {3, "STATUS=KAVRC_DATAERROR ", 0},
        {4, "STATUS=KAVRC_OUTOFMEMORY ", 0}, {5, "STATUS=KAVRC_RUNTIMEERROR ", 0},
        {6, "STATUS=UNKNOWN_ERROR ", 1012},  {-2, "STATUS=UNKNOWN_ERROR ", 1012},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rc);
        // Each case needs a fresh host, because finishRun deletes the pools of the problem.
        TestHost host;
        planProblem *p = host.problem();
        // The pool addresses are taken before the run ends, for the questions asked after
        // finishRun has deleted the pools.
        kavPool *work = p->workPool, *prob = p->problemPool;
        kavPool *heap = hostVector->memory.hostHeap;
        // Counted before the decision array is allocated. An equal count afterwards shows that
        // finishRun gave that block back; it lives in the host's heap, so deleting the two pools
        // would not release it.
        size_t heapBlocks = host.runtime().poolBlockCount(heap);
        p->decision = static_cast<double *>(hostAlloc(heap, 64, KAV_ALLOC_PLAIN));

        EXPECT_EQ(finish(host, p, c.rc), c.endCode);
        EXPECT_EQ(host.macro("DI_KAV"), c.value);
        EXPECT_FALSE(host.runtime().poolAlive(work));
        EXPECT_FALSE(host.runtime().poolAlive(prob));
        EXPECT_EQ(host.runtime().poolBlockCount(heap), heapBlocks);
        // Without MSGOUT= the only line is the writer's warning.
        EXPECT_EQ(host.log(), (std::vector<std::string>{"WARNING: No message output data set is specified."}));
    }
    TestHost host;
    finish(host, host.problem(), 0);
    // "STATUS=" has 7 characters, "KAVRC_SUCCESSFUL" 16, and the blank makes 24. The size shows
    // that the trailing blank reaches the macro variable and is not trimmed on the way.
    EXPECT_EQ(host.macro("DI_KAV").size(), 24u);
}

// A memory failure must not keep the message output from being written. The one row expected is
// the record that markOutOfMemory left, and with MSGOUT= given the writer's warning is gone.
TEST(FinishRun, MessageOutputAfterAMemoryFailure) {
    TestHost host;
    kavDataSet *msgs = host.output("MSGS");
    host.dataset(SLOT_MSGOUT, msgs);
    planProblem *p = host.problem();
    markOutOfMemory(p);
    EXPECT_EQ(finish(host, p, KAVRC_OUTOFMEMORY), 0);
    EXPECT_EQ(host.macro("DI_KAV"), "STATUS=KAVRC_OUTOFMEMORY ");
    kavhost::TableContents t = host.table(msgs);
    EXPECT_EQ(t.rows, (std::vector<std::vector<double>>{{351, -1, -1, -1}}));
    EXPECT_TRUE(host.log().empty());
}

TEST(RunProcedure, NoMemoryForTheFirstRecordIsReported) {
    // Enough for the pools and the parser's records, not for the first chunk
    // of the problem pool that the memory-status record needs.
    TestHost host;
    // The limit is set after the host is built, so it applies to the run alone. The run still gets
    // its pools and can therefore end through the normal status with code 0, unlike a run without
    // a pool, which ends with 1016.
    host.setMemoryLimit(1500);
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(host.macro("DI_KAV"), "STATUS=KAVRC_OUTOFMEMORY ");
    EXPECT_TRUE(host.logged("ERROR: Insufficient memory for starting the procedure."));
}

// The dispatch and the chosen plan's outputs on a problem without any output
// data set: the result writers report their missing outputs and return 1,
// the evaluation runs report a missing SOLOUT= and return 0, and a search
// under SPLIT_PROBLEM writes none of the chosen plan's outputs.
TEST(RunAlgorithm, Dispatch) {
    const std::string dec = "ERROR: No DECOUT data set is specified.";
    const std::string kpi = "ERROR: No KPIOUT data set is specified.";
    const std::string ildp = "ERROR: No ILDPOUT data set is specified.";
    const std::string trv = "ERROR: No target rule violation data set is specified.";
    const std::string sol = "ERROR: No SOLOUT data set is specified, so no solution output.";
    const std::string unknown = "Unknown algorithm.";
    const std::string slp = "SLP algorithm not available yet.";
    // The order is the order in which the writers run for a chosen plan. All four lines are
    // expected together, so one writer's failure does not stop those after it.
    const std::vector<std::string> planOutputs = {dec, kpi, ildp, trv};
    struct Case {
        const char *what;
        int algorithm, optType, splitProblem, outputKpis, nCandGroups;
        const char *status;
        std::vector<std::string> lines; // the notes and the messages above, in order
        int compactAfter;               // COMPACTCROSSEFFECT after the run (1 before)
    };
    // Takes head by value and appends tail to that copy, so planOutputs stays unchanged for the
    // next case.
    auto with = [](std::vector<std::string> head, const std::vector<std::string> &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The status follows from the lines. Any case with kpi or another missing plan output ends as
    // IOERROR, and one with sol or a note alone ends as SUCCESSFUL. "One spot split with KPIs" has
    // both kinds and ends as IOERROR. The pair with 11 and 10 groups marks the limit: with split
    // 2, more than 10 groups set compactCrossEffect to 0.
    const std::vector<Case> cases = {
        {"no algorithm", 0, 0, 0, 0, 0, "STATUS=KAVRC_IOERROR ", with({unknown}, planOutputs), 1},
        {"other algorithm", 3, 1, 0, 0, 0, "STATUS=KAVRC_IOERROR ", with({unknown}, planOutputs), 1},
        {"SLP", 5, 1, 0, 0, 0, "STATUS=KAVRC_IOERROR ", with({slp}, planOutputs), 1},
        {"SLP with a split", 5, 1, 1, 0, 0, "STATUS=KAVRC_SUCCESSFUL ", {slp}, 1},
        {"unknown with a split", 9, 0, 3, 0, 0, "STATUS=KAVRC_SUCCESSFUL ", {unknown}, 1},
        {"enumerate, no OPT_TYPE", 7, 0, 0, 0, 0, "STATUS=KAVRC_IOERROR ", planOutputs, 1},
        {"enumerate, no OPT_TYPE, split", 7, 0, 2, 0, 0, "STATUS=KAVRC_SUCCESSFUL ", {}, 1},
        {"one spot split 2, 11 groups", 7, 1, 2, 0, 11, "STATUS=KAVRC_SUCCESSFUL ", {sol}, 0},
        {"one spot split 2, 10 groups", 7, 1, 2, 0, 10, "STATUS=KAVRC_SUCCESSFUL ", {sol}, 1},
        {"one spot split 1, 11 groups", 7, 1, 1, 0, 11, "STATUS=KAVRC_SUCCESSFUL ", {sol}, 1},
        {"one spot split with KPIs", 7, 1, 1, 1, 0, "STATUS=KAVRC_IOERROR ", {sol, kpi, ildp}, 1},
        {"S of P split 1", 7, 3, 1, 1, 0, "STATUS=KAVRC_SUCCESSFUL ", {sol}, 1},
        // Only 2 drops the cross effects, and only with ONE_SPOT.
        {"one spot split 3, 11 groups", 7, 1, 3, 0, 11, "STATUS=KAVRC_SUCCESSFUL ", {sol}, 1},
        // S_OF_P evaluates every plan only with 1; with 2 the search runs.
        {"S of P, no split", 7, 3, 0, 0, 0, "STATUS=KAVRC_IOERROR ", planOutputs, 1},
        {"S of P split 2", 7, 3, 2, 1, 0, "STATUS=KAVRC_SUCCESSFUL ", {}, 1},
    };
    // The log is reduced to these lines before the comparison, so other notes of a run do not
    // matter, while a missing, repeated or misplaced watched line still fails.
    const std::vector<std::string> watched = {dec, kpi, ildp, trv, sol, unknown, slp};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        planProblem *p = host.problem();
        p->algorithm = c.algorithm;
        p->optType = c.optType;
        p->splitProblem = c.splitProblem;
        p->outputKpis = c.outputKpis;
        p->nCandGroups = c.nCandGroups;
        // Starts at 1 in every case, so a 0 afterwards can come from the run alone.
        p->compactCrossEffect = 1;
        EXPECT_EQ(host.callModule([&] { runAlgorithm(p); }), 0);
        EXPECT_EQ(host.macro("DI_KAV"), c.status);
        std::vector<std::string> lines;
        for (const std::string &line : host.log())
            if (std::find(watched.begin(), watched.end(), line) != watched.end()) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(p->compactCrossEffect, c.compactAfter);
        // Every path ends with the message output (here: its warning).
        EXPECT_EQ(host.log().back(), "WARNING: No message output data set is specified.");
    }
}

namespace {
// The replacement services are plain function pointers and cannot capture anything, so what they
// count and the real services they pass on to are kept at namespace scope. A test must set them
// before its run.
int gPoolCreates = 0;
std::vector<kavPool *> gPoolDeletes;
int (*gRealPoolCreate)(kavPool **, int, int, int, int) = nullptr;
void (*gRealPoolDelete)(kavPool *) = nullptr;
// Lets the first request through and refuses the second with 1, leaving *pool untouched. It relies
// on gPoolCreates being 0 at the start of the run.
int secondPoolFails(kavPool **pool, int a, int b, int c, int d) {
    if (++gPoolCreates == 2) return 1;
    return gRealPoolCreate(pool, a, b, c, d);
}
void recordPoolDelete(kavPool *pool) {
    gPoolDeletes.push_back(pool);
    gRealPoolDelete(pool);
}
int (*gRealParse)(void *, void *, int, int, int, int) = nullptr;
// The real parser runs first, so the state is filled as usual; then the 16-bit status in it is
// overwritten with 22. The return code is passed on unchanged, so the error shows in the state
// alone.
int failingParse(void *block, void *state, int trace, int a, int b, int c) {
    int rc = gRealParse(block, state, trace, a, b, c);
    uint16_t status = 22;
    std::memcpy(static_cast<uint8_t *>(state) + KAV_PARSE_STATUS_OFFSET, &status, sizeof status);
    return rc;
}
} // namespace

TEST(RunProcedure, MissingConfigEndsWithIoErrorAndRunsAgain) {
    TestHost host;
    // The second run in the same process shows that the first left nothing behind that changes the
    // result. The pool count taken before each run must be reached again after it.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Without this the first line of the log would still be that of the earlier run.
        host.clearLog();
        size_t pools = host.runtime().poolCount();
        EXPECT_EQ(host.run(), 0);
        EXPECT_EQ(host.macro("DI_KAV"), "STATUS=KAVRC_IOERROR ");
        ASSERT_FALSE(host.log().empty());
        EXPECT_EQ(host.log().front(), "PROC version 4.2M2.001.");
        EXPECT_TRUE(host.logged("ERROR: Dataset CONFIG doesn't exist."));
        EXPECT_EQ(host.log().back(), "WARNING: No message output data set is specified.");
        EXPECT_EQ(host.runtime().poolCount(), pools);
    }
}

TEST(RunProcedure, ParseErrorEndsWithTheParserStatusSilently) {
    TestHost host;
    VectorSwap swap;
    // The real routine has to be saved before the entry is replaced; in the other order
    // failingParse would call itself without end.
    gRealParse = swap.copy.parser.hostParse;
    swap.copy.parser.hostParse = failingParse;
    // The 22 is the status that failingParse wrote. The empty log shows that the run ends before
    // the version line is written.
    EXPECT_EQ(host.run(), 22);
    EXPECT_TRUE(host.log().empty());
    EXPECT_EQ(host.macro("DI_KAV"), "");
}

TEST(RunProcedure, NoPoolEndsWith1016) {
    TestHost host;
    VectorSwap swap;
    gRealPoolCreate = swap.copy.memory.hostPoolCreate;
    gRealPoolDelete = swap.copy.memory.hostPoolDelete;
    swap.copy.memory.hostPoolCreate = secondPoolFails;
    swap.copy.memory.hostPoolDelete = recordPoolDelete;
    gPoolCreates = 0;
    gPoolDeletes.clear();
    // Without its second pool the run cannot go on to a status: it ends with 1016 and leaves
    // DI_KAV unset. The version line is already logged by then.
    EXPECT_EQ(host.run(), 1016);
    EXPECT_EQ(gPoolCreates, 2);
    EXPECT_EQ(gPoolDeletes.size(), 1u); // the problem pool made before
    EXPECT_EQ(host.macro("DI_KAV"), "");
    EXPECT_EQ(host.log(), (std::vector<std::string>{"PROC version 4.2M2.001."}));
}

namespace {
// The input data sets a phase opens, in the order it opens them.
std::vector<kavDataSet *> gOpened;
int (*gRealOpen)(kavDataSet *, int *) = nullptr;
int recordOpen(kavDataSet *ds, int *varCount) {
    // Recorded before the real open, so an attempt that fails is seen as well.
    gOpened.push_back(ds);
    return gRealOpen(ds, varCount);
}
// The slots whose data sets were opened, in order.
std::vector<int> openedSlots(planProblem *p) {
    // Finds the slot by comparing data set handles. The outer loop goes through the opened data
    // sets, which keeps their order; an opened data set that belongs to no slot is left out.
    std::vector<int> slots;
    for (kavDataSet *ds : gOpened)
        for (int slot = 1; slot <= SLOT_TGTOUT; ++slot)
            if (stmtResults(p)[slot].dataset.handle == ds) slots.push_back(slot);
    return slots;
}
} // namespace

// Every data set of both phases is given; which are read, and in which order,
// is seen from the data sets opened.
TEST(ReadPhases, ReadersInOrderAndTheOptionalOnesBySetting) {
    struct Case {
        const char *what;
        int tieredVendDeal, vehicleType, costByTime;
        std::vector<int> plan;
    };
    // These four are read whatever the settings are. The optional readers follow them in a fixed
    // order, which the last case shows with all of them switched on.
    const std::vector<int> base = {SLOT_ILINFO, SLOT_ILTINFO, SLOT_INITASSIGNS, SLOT_PLANPRICE};
    auto with = [&](std::vector<int> tail) {
        std::vector<int> all = base;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // costByTime counts as on for 1 alone, so 2 reads no more than the base. The vehicleType
    // values 1 and 2 both bring in the same two data sets.
    const std::vector<Case> cases = {
        {"support only, nothing switched on", 0, 0, 0, base},
        {"vendor deal on", 1, 0, 0, with({SLOT_TIERVENDDEAL})},
        {"price and discount", 0, 1, 0, with({SLOT_MISCRULE, SLOT_CPPOINTS})},
        {"price and support", 0, 2, 0, with({SLOT_MISCRULE, SLOT_CPPOINTS})},
        {"cost by time", 0, 0, 1, with({SLOT_COSTRED})},
        {"cost by time 2 is off", 0, 0, 2, base},
        {"everything", 1, 1, 1,
         with({SLOT_TIERVENDDEAL, SLOT_MISCRULE, SLOT_CPPOINTS, SLOT_COSTRED})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plantest::PlanHost h;
        plantest::Catalog cat;
        // In these texts the first line names the columns, with a type after a colon where one is
        // given, and each further line is a row. Quotes keep "1,2" together as one value.
        cat.candprods = "group,item\n100,1\n";
        cat.itemgroups = "group,item\n6,2\n";
        cat.locgroups = "group,loc\n8,20\n";
        cat.sptlevels = "name:char(40)\nPRICE\nDISPLAY\n";
        cat.vehcats = "catsk,vgflag,weeks:char,locgp\n31,1,\"1,2\",8\n";
        cat.sptmap = "catsk,mapnum,support:char(40)\n31,1,DISPLAY\n";
        h.catalog(cat);
        h.il("item,loc,curprice,refprice,cost\n1,10,10,10,5\n2,20,8,8,4\n");
        h.ilt("item,loc,time,basefcst,discount\n1,10,1,5,0\n2,20,1,5,0\n");
        // A heading without rows gives a data set that exists but is empty. It is still opened,
        // which is all this test looks at.
        h.assigns("item,loc,time,catsk\n");
        h.planPrices("item,loc,price\n");
        h.vendorDeal("tierbd,value,type\n");
        h.miscRules("candprod,bnd,type\n");
        h.gridPoints("group,points:char(200),prvaltype,assoccp\n100,5,2,\n");
        h.costReductions("itemgroup,locgroup,stperiod,endperiod,costtype,costval\n");
        planProblem *p = h.host.problem();

        VectorSwap swap;
        gRealOpen = swap.copy.input.dsOpen;
        swap.copy.input.dsOpen = recordOpen;
        gOpened.clear();
        ASSERT_EQ(readCatalogPhase(p), 0);
        EXPECT_EQ(openedSlots(p),
                  (std::vector<int>{SLOT_CONFIG, SLOT_ITEMS, SLOT_CANDPRODS, SLOT_LOCATIONS,
                                    SLOT_ITEMGROUPS, SLOT_SPTLEVELS, SLOT_LOCGROUPS,
                                    SLOT_VEHCATEGORY, SLOT_SUPPORTMAP}));

        // Set after the catalog phase has run, so these switches act on the plan phase alone.
        p->tieredVendDeal = c.tieredVendDeal;
        p->vehicleType = c.vehicleType;
        p->costByTime = c.costByTime;
        // Drops the catalog phase's entries, so that the next comparison sees the plan phase
        // alone.
        gOpened.clear();
        EXPECT_EQ(readPlanPhase(p), 0);
        EXPECT_EQ(openedSlots(p), c.plan);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(h.errors().empty()) << h.errors().front();
    }
}

// A phase stops at its first failing reader and returns that reader's code.
TEST(ReadPhases, FirstFailingReaderEndsThePhase) {
    plantest::PlanHost h;
    plantest::Catalog cat;
    cat.sptlevels = "name:char(40)\nPRICE\n";
    cat.vehcats = "catsk,vgflag,weeks:char,locgp\n31,1,\"1\",\n";
    h.catalog(cat);
    // ILINFO= is not given; ILTINFO= would fail as well.
    h.ilt("item,loc,time\n");
    planProblem *p = h.host.problem();
    ASSERT_EQ(readCatalogPhase(p), 0);
    h.host.clearLog();
    EXPECT_EQ(readPlanPhase(p), 1);
    // Exactly one error shows that the second reader was not reached, because its own failure
    // would have added a line.
    EXPECT_EQ(h.errors(), (std::vector<std::string>{"ERROR: Dataset ITEM_LOCATION_INFO doesn't exist."}));
}

namespace {
// The host calls of the end of a run, in the order they reach the host.
std::vector<std::string> gEvents;
// Pools are named by their place in this list: the first one created is pool 1. That keeps
// addresses, which differ from run to run, out of the expected events.
std::vector<kavPool *> gCreated;
const kavServices *gReal = nullptr;
int eventPoolCreate(kavPool **pool, int a, int b, int c, int d) {
    // The real call goes first because it fills in *pool, which is needed for the list.
    int rc = gReal->memory.hostPoolCreate(pool, a, b, c, d);
    gCreated.push_back(*pool);
    gEvents.push_back("create " + std::to_string(a) + "," + std::to_string(b) + "," +
                      std::to_string(c) + "," + std::to_string(d));
    return rc;
}
// The event is recorded before the pool is really deleted. A pool that was not created through
// eventPoolCreate is deleted without an event.
void eventPoolDelete(kavPool *pool) {
    for (size_t k = 0; k < gCreated.size(); ++k)
        if (gCreated[k] == pool) gEvents.push_back("delete pool " + std::to_string(k + 1));
    gReal->memory.hostPoolDelete(pool);
}
int eventCloseOut(kavOutput *out) {
    gEvents.push_back("close output");
    return gReal->output.dsCloseOut(out);
}
int eventSetMacro(kavMacroTable *table, const char *name, int nameLength, const char *value,
                  int valueLength, int a, int b) {
    // Name and value come with their lengths, so the strings are built from these and no ending
    // NUL is assumed. That also keeps the value's trailing blank visible.
    gEvents.push_back("macro " + std::string(name, size_t(nameLength)) + "=" +
                      std::string(value, size_t(valueLength)) + "|" + std::to_string(a) + "," +
                      std::to_string(b));
    return gReal->macro.hostSetMacro(table, name, nameLength, value, valueLength, a, b);
}
void eventEndProc(int code, int zero) {
    // Recorded before the call is passed on, since hostEndProc ends the procedure and code after
    // it cannot be counted on to run.
    gEvents.push_back("end " + std::to_string(code) + "," + std::to_string(zero));
    gReal->control.hostEndProc(code, zero);
}
} // namespace

// The host calls of a run from its pools to its end: the problem pool and then
// the work pool, the message output before DI_KAV, the work pool deleted before
// the problem pool, the end of the procedure last.
TEST(RunProcedure, HostCallsOfTheRunsFrameInOrder) {
    TestHost host;
    kavDataSet *msgs = host.output("MSGS");
    host.dataset(SLOT_MSGOUT, msgs);
    VectorSwap swap;
    // This must be the untouched vector. If it were the copy, each event function would find
    // itself behind gReal and call itself without end.
    gReal = swap.saved;
    swap.copy.memory.hostPoolCreate = eventPoolCreate;
    swap.copy.memory.hostPoolDelete = eventPoolDelete;
    swap.copy.output.dsCloseOut = eventCloseOut;
    swap.copy.macro.hostSetMacro = eventSetMacro;
    swap.copy.control.hostEndProc = eventEndProc;
    gEvents.clear();
    gCreated.clear();
    EXPECT_EQ(host.run(), 0); // CONFIG= is not given
    // Pool 2 is the work pool, as it is created second. "close output" appears because MSGOUT= is
    // given, and the IOERROR in the macro value comes from the missing CONFIG=.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"create 0,1024,6,1", "create 0,1024,6,1",
                                                 "close output",
                                                 "macro DI_KAV=STATUS=KAVRC_IOERROR |70,0",
                                                 "delete pool 2", "delete pool 1", "end 0,0"}));
    EXPECT_TRUE(host.logged("ERROR: Dataset CONFIG doesn't exist."));
}
