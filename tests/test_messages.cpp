// Recorded messages, the message output and the output-writing pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "store/messages.h"
#include "output/messages.h"
#include "output/writer.h"
#include "store/services.h"
#include "input/reading.h"
#include "store/pool.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

using Row = std::vector<double>;

// The rows come out in list order, so comparing them also checks the order. The fields are widened
// to double so that they use the same row type as the rows read back from a table.
std::vector<Row> messageList(const planProblem *p) {
    std::vector<Row> out;
    for (const msgRecord *m = p->messages; m; m = m->next)
        out.push_back({double(m->msgID), double(m->attr1), double(m->attr2), double(m->attr3)});
    return out;
}

// Runs the module's message writer with MSGOUT= set to a memory output and
// returns what was written.
kavhost::TableContents writeMessageOutput(TestHost &host, planProblem *p) {
    kavDataSet *out = host.output("MSGS");
    host.dataset(SLOT_MSGOUT, out);
    // Starts at -1 so that a module call that ends before the assignment cannot pass for a return
    // of 0.
    int rc = -1;
    EXPECT_EQ(host.callModule([&] { rc = writeMessages(p); }), kavhost::kNoEndCode);
    EXPECT_EQ(rc, 0);
    return host.table(out);
}

// Points the module at a copy of the host's vector for the life of the
// object, so that single services can be replaced.
struct VectorSwap {
    // Tests replace functions in this copy, so the host's own vector keeps its entries. The module
    // reads through `hostVector`, which points into this object, so a swap is declared after its
    // TestHost and is undone before the host goes away.
    kavServices copy;
    const kavServices *saved;
    // Both members read `hostVector` before the body redirects it, so `saved` holds the host's
    // vector and not the copy.
    VectorSwap() : copy(*hostVector), saved(hostVector) { hostVector = &copy; }
    ~VectorSwap() { hostVector = saved; }
};

} // namespace

TEST(RecordMessage, NewestFirstAndMemoryStatusUpdatedInPlace) {
    TestHost host;
    planProblem *p = host.problem(); // the driver's (351, -1, -1, 1)
    EXPECT_EQ(recordMessage(p, 2002, 17, -1, -1), 0);
    EXPECT_EQ(recordMessage(p, 353, 4, 9, -1), 0);
    EXPECT_EQ(messageList(p), (std::vector<Row>{{353, 4, 9, -1}, {2002, 17, -1, -1}, {351, -1, -1, 1}}));

    // (351, ..., -1) adds nothing: it marks the existing memory status.
    EXPECT_EQ(recordMessage(p, 351, 8, 8, -1), 0);
    // The 8s passed in are dropped: the record keeps its place at the end and its two -1
    // attributes, and only the third goes from 1 to -1.
    EXPECT_EQ(messageList(p), (std::vector<Row>{{353, 4, 9, -1}, {2002, 17, -1, -1}, {351, -1, -1, -1}}));
}

TEST(RecordMessage, NoMemoryForTheRecordReturns4) {
    TestHost host;
    planProblem *p = host.problem();
    // Fill the current chunk so that the next record needs a new one.
    while (p->problemFill + int32_t(sizeof(msgRecord)) < 4000) ASSERT_NE(problemAlloc(p, 8), nullptr);
    // Eight bytes of room are too few for the new chunk, so the allocation is refused. Without the
    // filling above, the record would fit in the current chunk and no memory would be requested.
    host.setMemoryLimit(host.runtime().bytesInUse() + 8);
    EXPECT_EQ(recordMessage(p, 2000, 1, -1, -1), 4);
    // The refused 2000 record is not linked in, and the failure itself turns the driver's memory
    // status from 1 to -1. That needs no new record, so it works with no memory left.
    EXPECT_EQ(messageList(p), (std::vector<Row>{{351, -1, -1, -1}}));
}

TEST(WriteMessages, OutputCases) {
    struct Case {
        const char *what;
        std::vector<std::vector<int32_t>> record; // after the driver's 351 record
        bool outOfMemory;
        std::vector<Row> rows;
    };
    // The 351 record becomes a row only once its third attribute is -1. That is why the first case
    // expects no rows and the third only its 2002 row, while the other two end with {351, -1, -1,
    // -1}.
    const std::vector<Case> cases = {
        {"only the memory status", {}, false, {}},
        {"after a memory failure", {}, true, {{351, -1, -1, -1}}},
        {"a duplicate location", {{2002, 17, -1, -1}}, false, {{2002, 17, -1, -1}}},
        {"newest first",
         {{2000, 5, -1, -1}, {353, 12, 3, -1}, {212, -1, -1, -1}},
         true,
         {{212, -1, -1, -1}, {353, 12, 3, -1}, {2000, 5, -1, -1}, {351, -1, -1, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        planProblem *p = host.problem();
        for (const auto &r : c.record) ASSERT_EQ(recordMessage(p, r[0], r[1], r[2], r[3]), 0);
        // Marked after the other records, yet its row is still expected last: the status changes
        // in the oldest record instead of adding a new one.
        if (c.outOfMemory) markOutOfMemory(p);
        kavhost::TableContents t = writeMessageOutput(host, p);
        // Checked for every case, including the one with no rows: the table is still created with
        // its four columns.
        EXPECT_EQ(t.names, (std::vector<std::string>{"msgID", "attr_1", "attr_2", "attr_3"}));
        EXPECT_EQ(t.labels, (std::vector<std::string>{"Message ID", "attr_1", "attr_2", "attr_3"}));
        EXPECT_EQ(t.rows, c.rows);
        EXPECT_TRUE(host.errors().empty());
        EXPECT_TRUE(host.warnings().empty());
    }
}

TEST(WriteMessages, WithoutMessageOutputWarnsAndReturns0) {
    TestHost host;
    planProblem *p = host.problem();
    ASSERT_EQ(recordMessage(p, 2001, -1, -1, -1), 0);
    int rc = -1;
    // No data set is put in SLOT_MSGOUT here. The recorded message then goes nowhere, which counts
    // as a warning and not as a failure.
    EXPECT_EQ(host.callModule([&] { rc = writeMessages(p); }), kavhost::kNoEndCode);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(host.warnings(), (std::vector<std::string>{"WARNING: No message output data set is specified."}));
}

TEST(OutputPattern, DefinesWritesAndCloses) {
    TestHost host;
    planProblem *p = host.problem();
    kavDataSet *out = host.output("KPI");
    host.dataset(SLOT_KPIOUT, out);
    const outVarDef vars[3] = {{"a", "First value"}, {"bb", "bb"}, {"c", ""}};
    // The writer is given this array once, and `writeObservation` takes no values of its own. Each
    // row is whatever the array holds at that call, so it must outlive the last write.
    double values[3];
    outWriter w;
    ASSERT_EQ(beginOutput(p, SLOT_KPIOUT, "%1zshould not be logged", vars, 3, values, &w), 0);
    ASSERT_NE(w.out, nullptr);
    values[0] = 1.5, values[1] = -2, values[2] = hostVector->control.missingValue;
    writeObservation(&w);
    values[0] = 3, values[1] = 1e300, values[2] = 0;
    writeObservation(&w);
    EXPECT_EQ(endOutput(&w), 0);

    kavhost::TableContents t = host.table(out);
    EXPECT_EQ(t.names, (std::vector<std::string>{"a", "bb", "c"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"First value", "bb", ""}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0], 1.5);
    EXPECT_EQ(t.rows[0][1], -2);
    // The missing value reads back as NaN, which is unequal even to itself. The first row is
    // therefore checked cell by cell, while the second can be compared whole.
    EXPECT_TRUE(std::isnan(t.rows[0][2]));
    EXPECT_EQ(t.rows[1], (Row{3, 1e300, 0}));
    EXPECT_TRUE(host.errors().empty());
}

TEST(OutputPattern, AbsentSlotLogsTheWritersNoteOnly) {
    TestHost host;
    planProblem *p = host.problem();
    const outVarDef vars[1] = {{"x", "x"}};
    double values[1] = {1};
    outWriter w;
    // An absent slot is no failure: the call returns 0 with a null `out`, and the write and the
    // end that follow accept such a writer. The leading %1z of the note shows up in the log as
    // "ERROR: ".
    EXPECT_EQ(beginOutput(p, SLOT_DECOUT, "%1zNo DECOUT given.", vars, 1, values, &w), 0);
    EXPECT_EQ(w.out, nullptr);
    writeObservation(&w);
    EXPECT_EQ(endOutput(&w), 0);
    EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: No DECOUT given."}));

    host.clearLog();
    // With a null note, the same absent slot leaves no trace in the log.
    EXPECT_EQ(beginOutput(p, SLOT_DECOUT, nullptr, vars, 1, values, &w), 0);
    EXPECT_TRUE(host.log().empty());
}

namespace {
int gWrites = 0;
int gCommits = 0;
// Counted from 1. `gCommits` is raised before the comparison, so 0 never matches and no commit
// fails.
int gFailCommitAt = 0;
std::vector<std::pair<int, int>> gIoErrors; // (status, mode)
int (*gRealWrite)(kavOutput *, int) = nullptr;
int (*gRealCommit)(kavDataSet *) = nullptr;

int countingWrite(kavOutput *out, int a) {
    ++gWrites;
    return gRealWrite(out, a);
}
int failingCommit(kavDataSet *ds) {
    ++gCommits;
    // The failing commit does not reach the real function; its 7 is the status expected later in
    // `gIoErrors`.
    if (gCommits == gFailCommitAt) return 7;
    return gRealCommit(ds);
}
// Plays a host that gives up the output: it clears the cursor's data set and returns 1.
// `keepingIoError` records the same pair but leaves the cursor alone and returns 0.
int endingIoError(kavCursor *cursor, int status, int mode) {
    gIoErrors.push_back({status, mode});
    cursor->ds = nullptr;
    return 1;
}
int keepingIoError(kavCursor *, int status, int mode) {
    gIoErrors.push_back({status, mode});
    return 0;
}
} // namespace

TEST(OutputPattern, IoConditionsGoToTheHost) {
    struct Case {
        const char *what;
        int failCommitAt;        // 0: none
        int pendingAfter;        // set ds->pending after this many writes (0: never)
        bool ending;             // the host ends the output
        int writes;              // dsWrite calls out of 4 observations
        std::vector<std::pair<int, int>> ioErrors;
    };
    // In the first case commit 2 returns 7 and the host ends the output, so observations 3 and 4
    // never reach dsWrite: 2 writes. If the host goes on, all 4 are written. In the last,
    // `pending` is set after write 2 and noticed only during observation 3, which still writes: 3
    // writes, reported with status 0.
    const std::vector<Case> cases = {
        {"commit fails, host ends the output", 2, 0, true, 2, {{7, 4}}},
        {"commit fails, host goes on", 2, 0, false, 4, {{7, 4}}},
        {"pending condition", 0, 2, true, 3, {{0, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        planProblem *p = host.problem();
        kavDataSet *out = host.output("O");
        host.dataset(SLOT_TGTOUT, out);
        VectorSwap swap;
        // Saved before the entry is replaced; the other way round, `countingWrite` would call
        // itself.
        gRealWrite = swap.copy.output.dsWrite;
        swap.copy.output.dsWrite = countingWrite;
        swap.copy.io.dsIoError = c.ending ? endingIoError : keepingIoError;
        gWrites = gCommits = 0;
        gFailCommitAt = c.failCommitAt;
        gIoErrors.clear();

        const outVarDef vars[1] = {{"v", "v"}};
        double values[1];
        outWriter w;
        ASSERT_EQ(beginOutput(p, SLOT_TGTOUT, nullptr, vars, 1, values, &w), 0);
        // This function belongs to the data set and not to the vector, so `VectorSwap` does not
        // restore it. It is put back by hand below, before `endOutput`.
        gRealCommit = out->commitObservation;
        out->commitObservation = failingCommit;
        for (int i = 0; i < 4; ++i) {
            values[0] = i;
            writeObservation(&w);
            if (c.pendingAfter && gWrites == c.pendingAfter) out->pending = 1;
        }
        // Cleared so that the condition set by the test is not still there when the output is
        // closed.
        out->pending = 0;
        out->commitObservation = gRealCommit;
        endOutput(&w);
        EXPECT_EQ(gWrites, c.writes);
        EXPECT_EQ(gIoErrors, c.ioErrors);
    }
}

namespace {
int gCloses = 0;
int (*gRealCloseOut)(kavOutput *) = nullptr;
int refuseCreate(kavDataSet *, int, int, kavOutput **out) {
    *out = nullptr;
    return 1;
}
// Unlike `refuseCreate`, this fails once an output exists, so there is something left to close.
int refuseOpen(kavOutput *) { return 1; }
int countingClose(kavOutput *out) {
    ++gCloses;
    return gRealCloseOut(out);
}
int failingClose(kavOutput *out) {
    // The output is really closed first, and only the result is turned into a failure.
    gRealCloseOut(out);
    return 1;
}
} // namespace

TEST(OutputPattern, HostFailuresReturn1) {
    const outVarDef vars[1] = {{"v", "v"}};
    double values[1] = {0};
    // 0 refuses the create, 1 the open and 2 the close. The first two show up in `beginOutput`,
    // the last only in `endOutput`.
    for (int failure = 0; failure < 3; ++failure) {
        SCOPED_TRACE(failure);
        TestHost host;
        planProblem *p = host.problem();
        host.dataset(SLOT_DECOUT, host.output("D"));
        VectorSwap swap;
        gRealCloseOut = swap.copy.output.dsCloseOut;
        gCloses = 0;
        swap.copy.output.dsCloseOut = countingClose;
        if (failure == 0) swap.copy.output.dsCreate = refuseCreate;
        if (failure == 1) swap.copy.output.dsOpenOut = refuseOpen;
        // Takes the place of `countingClose`, so `gCloses` stays 0 in this round and is not
        // checked.
        if (failure == 2) swap.copy.output.dsCloseOut = failingClose;
        outWriter w;
        int rc = beginOutput(p, SLOT_DECOUT, nullptr, vars, 1, values, &w);
        if (failure < 2) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(w.out, nullptr);
            writeObservation(&w); // nothing to write into
            // The failure was already reported by `beginOutput`; ending the empty writer returns 0
            // and does not report it again.
            EXPECT_EQ(endOutput(&w), 0);
            // A created output is closed again, a refused one is not touched.
            EXPECT_EQ(gCloses, failure == 1 ? 1 : 0);
        } else {
            ASSERT_EQ(rc, 0);
            writeObservation(&w);
            EXPECT_EQ(endOutput(&w), 1);
        }
    }
}
