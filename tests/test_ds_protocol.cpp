// The protocol of the data-set services is one for every engine: the same
// misuse of an input or an output gets the same answer and the same words
// from the CSV engines and from the column engine, and a step's outputs that
// are not committed are named together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "datasets_support.h"
#include "host/datasets.h"
#include "host/frame_engine.h"

namespace {

namespace fs = std::filesystem;

// An engine's input of two numeric variables (a, b; two observations) and
// an output, with the words its messages put after the data set's name.
struct Engine {
    // The name ends up in the generated test names, so it must be unique among the engines and
    // hold only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // These are factories, not data sets, because the parameters are made when the tests are
    // registered; calling one in the test body gives that test a data set of its own.
    std::function<kavDataSet *()> input;  // named WORK.ITEMS
    std::function<kavDataSet *()> output; // named OUT.KPIOUT
    // This is the part where the engines' words differ: the column engine adds "(a DataFrame)" in
    // its binding messages. The refusals to write an input use the plain name in both engines.
    std::string inputWhere;               // "Data set WORK.ITEMS (...)"
};

// GoogleTest finds this function through the namespace of Engine, so it has to stay beside the
// struct. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Engine &e, std::ostream *os) { *os << e.name; }

// Both inputs hold the same table, so one set of expectations serves both: the rows are (1, 2) and
// (3, 4).
std::vector<Engine> engines() {
    return {
        {"csv",
         [] { return kavhost::memoryInput("a,b\n1,2\n3,4\n", "WORK.ITEMS"); },
         [] { return kavhost::memoryOutput("OUT.KPIOUT"); }, "Data set WORK.ITEMS"},
        {"columns",
         [] {
             auto frame = std::make_shared<kavhost::frames::Frame>();
             // The row count is given apart from the values and must agree with the length of each
             // column. The values run down the column: a holds 1 and 3 where the CSV text has them
             // in two lines.
             frame->rows = 2;
             frame->columns.push_back({"a", false, {1, 3}, {}, 0});
             frame->columns.push_back({"b", false, {2, 4}, {}, 0});
             return kavhost::frames::input(frame, "WORK.ITEMS");
         },
         [] { return kavhost::frames::output("OUT.KPIOUT"); }, "Data set WORK.ITEMS (a DataFrame)"},
    };
}

class Protocol : public dstest::DataSetTest, public ::testing::WithParamInterface<Engine> {
protected:
    // Builds the descriptor of a numeric variable. The name is padded with blanks and has no
    // terminator, so nameWidth carries its length; an empty name gives width 0. The name must fit
    // into d.name, since the copy does not check it. Clearing the whole record has to come first,
    // or it would wipe out the blanks.
    static kavVarDesc numeric(const std::string &name) {
        kavVarDesc d;
        std::memset(&d, 0, sizeof d);
        std::memset(d.name, ' ', sizeof d.name);
        std::memset(d.label, ' ', sizeof d.label);
        d.type = KAV_VAR_NUMERIC;
        std::memcpy(d.name, name.data(), name.size());
        d.nameWidth = static_cast<int32_t>(name.size());
        d.length = 8;
        return d;
    }
};

// Tries each way of writing to an input: creating an output on it, committing an observation and
// ending an output step. Four refusals leave just two lines in the log.
TEST_P(Protocol, AnInputRefusesToBeWrittenOrCommitted) {
    kavDataSet *in = GetParam().input();
    // The address is just a value other than null and is never dereferenced. Starting from
    // nullptr, the check after the call would pass even if dsCreate did not touch the pointer.
    kavOutput *out = reinterpret_cast<kavOutput *>(&lines); // not left as it was
    EXPECT_EQ(v.output.dsCreate(in, 1, 0, &out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(v.output.dsCreate(in, 1, 0, nullptr), 1); // nothing to say without a record to give
    EXPECT_EQ(in->commitObservation(in), kavhost::DS_STATUS_NOTOPEN);
    kavCursor cursor{in, 0, 0};
    EXPECT_EQ(v.io.dsIoError(&cursor, 0, KAV_IO_OUTPUT), 1);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "ERROR: Data set WORK.ITEMS is an input data set and cannot be written.",
                            "ERROR: Data set WORK.ITEMS cannot be written: it was not created as an output."}));
    // Refusing to write an input does not count as a failed output, unlike a variable that cannot
    // be defined.
    EXPECT_EQ(outputFailures, 0);
}

TEST_P(Protocol, AnOutputHasNoObservationsToRead) {
    kavDataSet *o = GetParam().output();
    // The start value -1 shows that dsOpen sets the count to 0 even when it returns 1.
    int count = -1;
    EXPECT_EQ(v.input.dsOpen(o, &count), 1);
    EXPECT_EQ(count, 0);
    kavReader *reader = nullptr;
    EXPECT_EQ(v.input.dsReaderCreate(o, 1, &reader), 1);
    EXPECT_EQ(o->nextObservation(o), kavhost::DS_STATUS_NOTOPEN);
    EXPECT_EQ(o->pending, 1);
    // A read loop over it ends without a word about reading.
    kavCursor cursor{o, 0, 0};
    // The status of the failed read is handed on as a read loop would do. The answer 1 ends the
    // loop, and the cursor lets go of the data set.
    EXPECT_EQ(v.io.dsIoError(&cursor, kavhost::DS_STATUS_NOTOPEN, KAV_IO_INPUT), 1);
    EXPECT_EQ(cursor.ds, nullptr);
    EXPECT_TRUE(errors().empty());
}

// Variable numbers start at 1, so with two variables both 0 and 3 are out of range. A refused
// binding leaves the reader usable: after five refusals b is bound and fetched through the same
// reader.
TEST_P(Protocol, BindingsThatDoNotFitAreRefusedAndNamed) {
    kavDataSet *in = GetParam().input();
    const std::string where = GetParam().inputWhere;
    int count = 0;
    ASSERT_EQ(v.input.dsOpen(in, &count), 0);
    ASSERT_EQ(count, 2);
    kavReader *reader = nullptr;
    ASSERT_EQ(v.input.dsReaderCreate(in, 2, &reader), 0);
    double value = 0;
    char text[4];
    EXPECT_EQ(v.input.dsBind(reader, 3, 0, &value, 8, 8, 0, 0), 1);
    EXPECT_EQ(v.input.dsBind(reader, 0, 0, &value, 8, 8, 0, 0), 1);
    EXPECT_EQ(v.input.dsBind(reader, 1, 0, text, 4, 8, 0, 0), 1);   // a number into 4 bytes
    // Width 8 and mode 8 are accepted for b further down, so here the null buffer alone causes the
    // refusal, although the message names just width and mode.
    EXPECT_EQ(v.input.dsBind(reader, 1, 0, nullptr, 8, 8, 0, 0), 1); // no buffer
    EXPECT_EQ(v.input.dsBind(reader, 2, 0, &value, 8, 2, 0, 0), 1);  // no such mode
    EXPECT_EQ(v.input.dsBind(reader, 2, 0, &value, 8, 8, 0, 0), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "ERROR: " + where + ": variable number 3 cannot be bound; the data set has 2 variables.",
                            "ERROR: " + where + ": variable number 0 cannot be bound; the data set has 2 variables.",
                            "ERROR: " + where + ": variable a cannot be bound with width 4 and mode 8.",
                            "ERROR: " + where + ": variable a cannot be bound with width 8 and mode 8.",
                            "ERROR: " + where + ": variable b cannot be bound with width 8 and mode 2."}));
    // Before the first observation nothing is fetched.
    EXPECT_EQ(v.input.dsFetch(reader, 0), 1);
    // The reader has no row until the data set has moved to one. The first row is (1, 2) and just
    // variable 2 is bound, so the fetch puts 2 into the buffer.
    ASSERT_EQ(in->nextObservation(in), 0);
    EXPECT_EQ(v.input.dsFetch(reader, 0), 0);
    EXPECT_EQ(value, 2);
    v.input.dsReaderFree(reader);
}

// The first bad definition puts the output into a failed state that lasts: later definitions, the
// write and the close all return the same status without a further message or a second count.
TEST_P(Protocol, VariablesThatCannotBeDefinedFailTheOutputOnce) {
    struct Case {
        const char *what;
        std::vector<std::string> names; // defined one after the other
        bool openFirst;                 // the last one after dsOpenOut
        std::string reason;
    };
    // Names are compared without regard to case, so price and PRICE clash, and the message takes
    // the spelling of the later one.
    const std::vector<Case> cases = {
        {"a repeated name", {"price", "PRICE"}, false, "two variables are named PRICE."},
        {"no name", {"price", ""}, false, "a variable has no name."},
        {"after the opening", {"price", "cost"}, true, "variable cost is defined after the output was opened."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run inside one test and share the fixture's log and counter. Without the reset
        // the second case would also see the error of the first and count two failures.
        lines.clear();
        outputFailures = 0;
        kavDataSet *o = GetParam().output();
        kavOutput *out = nullptr;
        ASSERT_EQ(v.output.dsCreate(o, 2, 0, &out), 0);
        // The buffers get their full size before the loop, because dsDefine receives their
        // addresses and a growing vector could move them.
        std::vector<double> buffers(c.names.size());
        int last = 0;
        for (size_t i = 0; i < c.names.size(); ++i) {
            // With the names price and cost this is true at i = 1: price is defined, the output is
            // opened, and then cost comes too late.
            if (c.openFirst && i + 1 == c.names.size()) {
                EXPECT_EQ(v.output.dsOpenOut(out), 0);
            }
            kavVarDesc d = numeric(c.names[i]);
            // Each turn overwrites the status, so the check after the loop sees that of the last
            // definition, the one meant to fail.
            last = v.output.dsDefine(out, &d, 0, &buffers[i], 8, 0, 0);
        }
        EXPECT_EQ(last, kavhost::DS_STATUS_FAILED);
        kavVarDesc d = numeric("later");
        EXPECT_EQ(v.output.dsDefine(out, &d, 0, &buffers[0], 8, 0, 0), kavhost::DS_STATUS_FAILED);
        EXPECT_EQ(v.output.dsWrite(out, 0), kavhost::DS_STATUS_FAILED);
        EXPECT_EQ(v.output.dsCloseOut(out), kavhost::DS_STATUS_FAILED);
        EXPECT_EQ(errors(), (std::vector<std::string>{"ERROR: The data set OUT.KPIOUT cannot be written: " +
                                                      c.reason}));
        EXPECT_EQ(outputFailures, 1);
        EXPECT_TRUE(kavhost::outputFailed(o));
    }
}

TEST_P(Protocol, WrittenRowsAreReadBackAndACommitAfterTheCloseIsRefused) {
    kavDataSet *o = GetParam().output();
    writeAll(o, {{"a", ""}, {"b", ""}}, {{1, 2}, {3, 4}});
    EXPECT_TRUE(errors().empty());
    kavhost::TableContents t;
    ASSERT_TRUE(kavhost::outputContents(o, &t));
    EXPECT_EQ(t.rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
    kavhost::DataSetInfo info;
    ASSERT_TRUE(kavhost::dataSetInfo(o, &info));
    EXPECT_TRUE(info.output);
    EXPECT_TRUE(info.written);
    EXPECT_EQ(info.observations, 2);
    EXPECT_EQ(info.variables, 2u);
    // The close ends the writing, so a further commit gets the same status as a commit on an
    // input.
    EXPECT_EQ(o->commitObservation(o), kavhost::DS_STATUS_NOTOPEN);
}

// The generator puts the engine's name at the end of each test name in place of an index, so a
// failure shows which engine broke the protocol.
INSTANTIATE_TEST_SUITE_P(Engines, Protocol, ::testing::ValuesIn(engines()),
                         [](const ::testing::TestParamInfo<Engine> &p) { return std::string(p.param.name); });

// --- a step's outputs not committed ------------------------------------------------

class StepOutputs : public dstest::DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        // mkdtemp writes the chosen name into its argument, so the template must be a writable
        // array. Each test needs a new directory because it checks that nothing is left in it.
        char tmpl[] = "/tmp/kav-step-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // With an error code remove_all reports a failure through ec and not by an exception, so
        // the base class is still torn down.
        std::error_code ec;
        fs::remove_all(dir, ec);
        DataSetTest::TearDown();
    }
    std::string dir;
};

TEST_F(StepOutputs, OutputsNotCommittedAreNamedTogetherAndLeaveNoFiles) {
    struct Case {
        std::vector<std::string> members;
        std::string names;
    };
    // One, two and three members cover the forms of the sentence: singular with "is", two names
    // joined by "and", and a comma before the last pair.
    const std::vector<Case> cases = {
        {{"a"}, "The output OUT.A of the step is not written"},
        {{"a", "b"}, "The outputs OUT.A and OUT.B of the step are not written"},
        {{"a", "b", "c"}, "The outputs OUT.A, OUT.B and OUT.C of the step are not written"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names);
        lines.clear();
        // The group has to be open before its outputs are created, and it is ended after they are
        // written. Each output here is written in full, so it is the false given to endOutputGroup
        // that keeps the files away.
        kavhost::beginOutputGroup();
        for (const std::string &m : c.members) {
            std::string error;
            kavDataSet *o = kavhost::openCsvOutput({"OUT", m, ""}, dir, &error);
            ASSERT_NE(o, nullptr) << error;
            writeAll(o, {{"x", "the x"}}, {{1}, {2}});
        }
        EXPECT_FALSE(kavhost::endOutputGroup(false, "an input could not be read to its end"));
        EXPECT_EQ(errors(), (std::vector<std::string>{"ERROR: " + c.names +
                                                      " because an input could not be read to its end; files of "
                                                      "earlier runs stay as they were."}));
        EXPECT_TRUE(fs::is_empty(dir)) << "files were left in " << dir;
        kavhost::releaseAll();
    }
    // Committed, the same outputs are renamed into place, each said once.
    lines.clear();
    kavhost::beginOutputGroup();
    for (const char *m : {"a", "b"}) {
        std::string error;
        kavDataSet *o = kavhost::openCsvOutput({"OUT", m, ""}, dir, &error);
        ASSERT_NE(o, nullptr) << error;
        writeAll(o, {{"x", "the x"}}, {{1}, {2}});
    }
    // The notes have to wait for the commit. The streamed lines[0] is evaluated only when the
    // check fails, and then there is an element to show.
    EXPECT_TRUE(lines.empty()) << "said before the commit: " << lines[0];
    EXPECT_TRUE(kavhost::endOutputGroup(true, "unused"));
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE: The data set OUT.A has 2 observations and 1 variables.",
                                               "NOTE: The data set OUT.B has 2 observations and 1 variables."}));
    // Each output has a data file and a file of labels; one of each kind is looked for, taken from
    // different members.
    EXPECT_TRUE(fs::exists(dir + "/a.csv") && fs::exists(dir + "/b.labels.csv"));
}

} // namespace
