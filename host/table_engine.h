// Data-set engines beside the CSV one: a SQLite database (host/sqlite_engine.h)
// and columns held in memory (host/frame_engine.h). Both serve their data
// sets through the same services of the vector as the CSV engine; what they
// share, the reading and writing protocol of the services, lives here, and
// each engine only supplies a Source (the observations of an input, read in
// passes) or a Sink (where an output's observations go).
//
// The service vector dispatches on the record: a data set, reader or output
// record of these engines starts with a tag the CSV engines' records never
// have, and its kavDataSet is not the first member of the record that
// hostPrivate points at, so the CSV engines never take one for their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::table {

// A variable of an input as its engine learnt it.
struct Variable {
    std::string name;
    int32_t type = KAV_VAR_NUMERIC;
    int32_t width = 8; // numeric: 8; character: the field's width in bytes
};

// Where a data set lives, for the checks before a step: an output never
// replaces an input or another output of its step.
struct Place {
    std::string store; // the database it lives in (its real path); "" for none
    std::string name;  // the table in it, as compared (lower case)
    std::string what;  // for messages: "table kpiout of database x.db"
};

// The observations of an input. An engine reads its data in passes: scan()
// learns the variables and the number of observations and finds bad values
// before any observation is handed out; begin() and next() then step through
// the observations. Messages are whole sentences that follow the data set's
// name ("table items in database x.db, rowid 7: ..."); the engine puts the
// name before them.
class Source {
public:
    virtual ~Source() = default;
    // The variable names only, cheaply (the parser looks names up before the
    // step runs). False with *error.
    virtual bool names(std::vector<std::string> *out, std::string *error) = 0;
    // The whole data set: variables with types and widths, the number of
    // observations; warnings and notes (truncation, inference) go to *notes,
    // each "WARNING: " or "NOTE: " and then the text that follows the data
    // set's name (", rowid 7: values of ...").
    virtual bool scan(std::vector<Variable> *vars, int64_t *observations,
                      std::vector<std::string> *notes, std::string *error) = 0;
    // A pass over the observations, after a successful scan.
    virtual bool begin(std::string *error) = 0;
    // 1: an observation; 0: the end; -1: an error (*error).
    virtual int next(std::string *error) = 0;
    // Values of the current observation: a number (the host's missing value
    // for missing) or the text of a character variable (without padding).
    virtual double number(size_t var) = 0;
    virtual std::string_view text(size_t var) = 0;
    // Ends a pass (also before a step's outputs are committed, so that no
    // read of an input stands in the way of a write).
    virtual void end() = 0;
    // For messages: "table items in database x.db".
    virtual std::string describe() const = 0;
    virtual Place place() const { return {}; }
    // The last error was the host's failure to read (a locked or damaged
    // database), not a value of the data: the step then counts as one whose
    // input could not be read, as a read that breaks off does.
    virtual bool failedToRead() const { return false; }
};

// A variable of an output.
struct OutputVariable {
    std::string name;
    std::string label;
    int32_t type = KAV_VAR_NUMERIC;
    int32_t width = 8; // character: bytes
};

// One value of an observation written.
struct Cell {
    double number = 0;     // numeric (missing values as the module gives them)
    std::string_view text; // character, trailing blanks removed
};

// Where an output's observations go. Nothing is visible under the output's
// name before commit(); discard() leaves what was there before.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool open(const std::vector<OutputVariable> &vars, std::string *error) = 0;
    virtual bool write(const std::vector<Cell> &row, std::string *error) = 0;
    // The output is closed: everything is written, waiting for the commit.
    virtual bool finish(std::string *error) = 0;
    // The step's outputs are committed in two rounds: prepare() of each,
    // then commit() of each (an engine that commits several outputs in one
    // transaction does so in the second round).
    virtual bool prepare(std::string *error) = 0;
    virtual bool commit(std::string *error) = 0;
    virtual void discard() = 0;
    // What was committed, read back (outputContents). False when it cannot.
    virtual bool contents(TableContents *out) = 0;
    virtual std::string describe() const = 0;
    virtual Place place() const { return {}; }
    // Before the step runs: "" when the output can be written, else why
    // not, a sentence without its end ("The database file x.db of data set
    // OUT.KPIOUT does not exist").
    virtual std::string check() { return {}; }
};

// A data set of these engines; NULL never.
kavDataSet *newInput(std::unique_ptr<Source> source, const std::string &display);
kavDataSet *newOutput(std::unique_ptr<Sink> sink, const std::string &display);

// True for a data set record of these engines.
bool isTableDataSet(kavDataSet *ds);

// True for a reader or an output's writing record of these engines.
bool isReader(kavReader *reader);
bool isWriter(kavOutput *out);

// The data-set services for the records of these engines (the service
// vector of host/datasets.cpp hands them these engines' records only).
const kavInputServices &inputServices();
const kavOutputServices &outputServices();
int ioError(kavCursor *cursor, int status, int mode);

// The host's data-set functions (host/datasets.h) for these engines' records.
int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error);
bool outputFailed(kavDataSet *ds);
bool dataSetInfo(kavDataSet *ds, DataSetInfo *info);
bool outputContents(kavDataSet *ds, TableContents *out);
void releaseAll();
void beginOutputGroup();
bool endOutputGroup(bool commit, const std::string &whyNot);
std::vector<StepDataSetProblem> checkStepDataSets(const std::vector<StepDataSet> &sets);

} // namespace kavhost::table
