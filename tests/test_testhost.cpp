// The test host: a problem as the run driver has it, slots, whole steps with
// the linked-in module, the end of the procedure, memory limits and the log.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "output/writer.h"
#include "input/reading.h"
#include "store/pool.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

// Drives a kavtest::TestHost and checks what it hands to module code and what it gives back.
// Inputs go into numbered slots, problem() yields the planProblem that reads those slots, and
// module code then works on it directly, through callModule() or in a whole run(). Results come
// back as slot contents, the DI_KAV macro, output tables, pool counts and log lines. Each test
// builds its own host, so the pools, memory limit and log of one test do not reach the next.
TEST(TestHostProblem, IsSetUpAsTheDriverHasIt) {
    TestHost h;
    planProblem *p = h.problem();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(h.problem(), p); // one problem per host
    EXPECT_TRUE(h.runtime().poolAlive(p->problemPool));
    EXPECT_TRUE(h.runtime().poolAlive(p->workPool));
    EXPECT_NE(p->problemPool, p->workPool);
    ASSERT_NE(p->parseState, nullptr);
    EXPECT_EQ(stmtResults(p), h.runtime().slots());

    // Message 351, the memory status, is the one recorded message.
    ASSERT_NE(p->messages, nullptr);
    EXPECT_EQ(p->messages->msgID, 351);
    EXPECT_EQ(p->messages->attr1, -1);
    EXPECT_EQ(p->messages->attr2, -1);
    EXPECT_EQ(p->messages->attr3, 1);
    EXPECT_EQ(p->messages->next, nullptr);
    EXPECT_TRUE(h.log().empty());
}

TEST(TestHostProblem, SlotsSetBeforeOrAfterAreSeenByTheReaders) {
    TestHost h;
    kavDataSet *items = h.input("id,isorig:num,UVolume\n1,1,2\n", "ITEMS");
    h.dataset(SLOT_ITEMS, items);
    planProblem *p = h.problem();
    // These roles are set after problem() was called, while the data set went in before it; both
    // must show up below.
    h.role(53, items, "ID");
    h.role(55, items, "uvolume"); // names match without regard to case
    // Takes variable numbers as they stand, without a lookup by name.
    h.roleNumbers(54, {2, 3});
    h.integer(SLOT_DEBUG, 3);

    kavSlot *s = stmtResults(p);
    EXPECT_EQ(s[SLOT_ITEMS].dataset.handle, items);
    EXPECT_EQ(s[SLOT_LOCATIONS].dataset.handle, nullptr);
    ASSERT_EQ(s[53].role.count, 1);
    // Variable numbers count from 1 in column order: id is 1, isorig 2 and UVolume 3.
    EXPECT_EQ(s[53].role.varNums[0], 1);
    ASSERT_EQ(s[55].role.count, 1);
    EXPECT_EQ(s[55].role.varNums[0], 3);
    ASSERT_EQ(s[54].role.count, 2);
    EXPECT_EQ(s[54].role.varNums[0], 2);
    EXPECT_EQ(s[54].role.varNums[1], 3);
    EXPECT_EQ(s[56].role.count, 0);
    // The given flag, not the value, tells an option that was set from one that was left out, such
    // as SLOT_DOUBLECHECK below.
    EXPECT_NE(s[SLOT_DEBUG].integer.given, 0);
    EXPECT_EQ(s[SLOT_DEBUG].integer.value, 3.0);
    EXPECT_EQ(s[SLOT_DOUBLECHECK].integer.given, 0);
}

TEST(TestHostProblem, MisuseThrows) {
    TestHost h;
    kavDataSet *ds = h.input("id\n1\n");
    EXPECT_THROW(h.role(53, ds, "nosuch"), std::runtime_error);
    // The data set is valid, so the slot number alone is what gets refused.
    EXPECT_THROW(h.dataset(142, ds), std::runtime_error);
    EXPECT_THROW(h.integer(-1, 1.0), std::runtime_error);
    EXPECT_THROW(h.roleNumbers(200, {1}), std::runtime_error);
    EXPECT_EQ(h.runtime().slots()[53].role.count, 0); // nothing was stored
}

TEST(TestHostProblem, MemoryLimitsReachTheOutOfMemoryPaths) {
    {
        TestHost h;
        planProblem *p = h.problem();
        // The limit is taken after problem() has made its pools, so exactly 100 bytes are left.
        // The first block uses them up, and then a single byte fails with a null pointer instead
        // of an exception.
        h.setMemoryLimit(h.runtime().bytesInUse() + 100);
        EXPECT_NE(poolBlock(p, p->workPool, 100), nullptr);
        EXPECT_EQ(poolBlock(p, p->workPool, 1), nullptr);
        EXPECT_EQ(p->messages->attr3, -1); // out of memory marked
    }
    {
        TestHost h;
        // The limit must be set before the first problem() call, because that call is what creates
        // the pools.
        h.setMemoryLimit(1); // not even a pool record fits
        EXPECT_THROW(h.problem(), std::runtime_error);
    }
}

TEST(TestHostProblem, FinishRunEndsTheProcedureAndTheHostCleansUpAfterIt) {
    TestHost h;
    planProblem *p = h.problem();
    // The handles are copied first because finishRun ends both pools; p is not read after that.
    kavPool *problemPool = p->problemPool, *workPool = p->workPool;
    // The return value is 0 although the run ends with a data error. The status travels in the
    // DI_KAV macro, not in this result.
    int end = h.callModule([&] { finishRun(p, KAVRC_DATAERROR); });
    EXPECT_EQ(end, 0);
    EXPECT_EQ(h.macro("DI_KAV"), "STATUS=KAVRC_DATAERROR ");
    EXPECT_FALSE(h.runtime().poolAlive(problemPool));
    EXPECT_FALSE(h.runtime().poolAlive(workPool));
    EXPECT_TRUE(h.errors().empty());
    // ~TestHost must not delete the pools a second time.
}

TEST(TestHostOutput, TableGivesBackWhatAWriterWrote) {
    TestHost h;
    kavDataSet *out = h.output("MSGOUT");
    h.dataset(SLOT_MSGOUT, out);
    planProblem *p = h.problem();
    static const outVarDef vars[2] = {{"msgID", "Message ID"}, {"value", "a value"}};
    double values[2];
    outWriter w;
    // The writer is tied to the values array here. Each writeObservation below sends what the
    // array holds at that moment, so both elements are filled before each call.
    ASSERT_EQ(beginOutput(p, SLOT_MSGOUT, nullptr, vars, 2, values, &w), 0);
    ASSERT_NE(w.out, nullptr);
    values[0] = 351;
    values[1] = 0.25;
    writeObservation(&w);
    values[0] = 7;
    // The runtime's missing value comes back from table() as NaN. NaN equals nothing, itself
    // included, so the second row is checked element by element instead of as a vector.
    values[1] = h.runtime().services()->control.missingValue;
    writeObservation(&w);
    ASSERT_EQ(endOutput(&w), 0);

    kavhost::TableContents t = h.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"msgID", "value"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"Message ID", "a value"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<double>{351, 0.25}));
    EXPECT_EQ(t.rows[1][0], 7);
    EXPECT_TRUE(std::isnan(t.rows[1][1]));
}

TEST(TestHostRun, AStepWithoutDataEndsWithTheReadersStatus) {
    TestHost h;
    const size_t poolsBefore = h.runtime().poolCount();
    // The second round shows that a finished run leaves nothing behind that changes the next one.
    // The log is cleared first so that log()[0] is the version line of this round.
    for (int round = 0; round < 2; ++round) {
        h.clearLog();
        EXPECT_EQ(h.run(), 0) << round;
        EXPECT_EQ(h.macro("DI_KAV"), "STATUS=KAVRC_IOERROR ") << round;
        ASSERT_FALSE(h.log().empty());
        EXPECT_EQ(h.log()[0], "PROC version 4.2M2.001.");
        EXPECT_TRUE(h.logged("ERROR: Dataset CONFIG doesn't exist."));
        EXPECT_EQ(h.errors(), std::vector<std::string>{"ERROR: Dataset CONFIG doesn't exist."});
        EXPECT_EQ(h.runtime().poolCount(), poolsBefore); // the run's pools went with it
    }
}

TEST(TestHostLog, HelpersSplitBySeverity) {
    TestHost h;
    h.runtime().logError("one");
    h.runtime().logWarning("two");
    h.runtime().logNote("three");
    h.runtime().logError("four");
    EXPECT_EQ(h.errors(), (std::vector<std::string>{"ERROR: one", "ERROR: four"}));
    EXPECT_EQ(h.warnings(), std::vector<std::string>{"WARNING: two"});
    EXPECT_TRUE(h.logged("three"));
    // A line must match as a whole: "three" is found but its beginning is not. It also shows that
    // notes carry no prefix, unlike errors and warnings.
    EXPECT_FALSE(h.logged("thre"));
    h.clearLog();
    EXPECT_TRUE(h.log().empty());
}

} // namespace
