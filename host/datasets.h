// The host's data-set engines: CSV libraries on disk and in-memory data sets
// for tests, both behind the same data-set services of the vector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kav/host_abi.h"

namespace kavhost {

// How the engines report to the host's log (set by the runtime).
struct DataLog {
    std::function<void(const std::string &)> error;   // printed as "ERROR: ..."
    std::function<void(const std::string &)> warning; // printed as "WARNING: ..."
    std::function<void(const std::string &)> note;
    std::function<void()> outputFailed; // an output could not be written
    // An input data set failed while its observations were being read (the
    // reader keeps what it had; the host may count the step as failed).
    // Optional.
    std::function<void()> inputFailed;
};
void setDataLog(const DataLog &log);
const DataLog &dataLog(); // the hooks in force

// The host's numeric missing value as the engines store it: a NaN whose
// exponent bits are all ones (the bits kMissingBits of host/runtime.h).
double hostMissingValue();

// Statuses of a data set's own routines besides 0 and KAV_DS_END.
enum {
    DS_STATUS_IOERROR = 2,   // the data could not be read as they should
    DS_STATUS_NOTOPEN = 3,   // used before it was opened, or of the wrong kind
    DS_STATUS_FAILED = 4     // an output that could not be written
};

// Fills the input, output and io service groups of a vector.
void installDataServices(kavServices &vector);

// A data set as the program names it.
struct DataSetName {
    std::string library; // upper case; "WORK" for one-level names; empty for a path
    std::string member;  // as written (the file is member lower-cased + ".csv")
    std::string path;    // a quoted path ("dir/file.csv"), ".csv" added without extension
    std::string display() const; // "LIB.MEMBER" or the path, for messages
};

// Opens an input data set of a CSV library (directory) or a path. The file is
// read lazily by the services; failures to find or read it give NULL and say
// why in *error, worded to follow the data set's name ("the file ./x.csv does
// not exist."). Ownership stays with the engine until releaseAll().
kavDataSet *openCsvInput(const DataSetName &name, const std::string &directory,
                         std::string *error);
// An output data set that will be written to directory/member.csv (or the
// path) through a temporary file renamed into place on close. NULL (with
// *error) only for a name that cannot name a file; a directory that is
// missing or not writable is reported when the output is written.
kavDataSet *openCsvOutput(const DataSetName &name, const std::string &directory,
                          std::string *error);

// In-memory input from CSV text (same header conventions as files).
kavDataSet *memoryInput(const std::string &csvText, const std::string &name = "MEM");
// In-memory output whose contents can be read back.
kavDataSet *memoryOutput(const std::string &name = "OUT");

struct TableContents {
    std::vector<std::string> names;
    std::vector<std::string> labels;
    std::vector<std::vector<double>> rows; // missing values are the host's NaN
};
// Contents of a closed memory output (or of a CSV output after close).
bool outputContents(kavDataSet *ds, TableContents *out);

// Variable number (1-based) of a variable, matched without regard to case;
// 0 when absent. Opens the data set's header if needed; *error on failure.
int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error);

// True when the output of this data set failed to be written (the step then
// ends with host exit status 2).
bool outputFailed(kavDataSet *ds);

// Releases every data set record made since the last call; the files of
// outputs that were not committed are removed.
void releaseAll();

// What the host knows of a data set, for reports of a step (progress, the
// run summary). False when ds is not a live data set record.
struct DataSetInfo {
    std::string display;     // "LIB.MEMBER" or the path
    std::string path;        // the file; empty for memory data sets
    bool output = false;
    bool written = false;    // an output whose file was written and renamed into place
    int64_t observations = 0; // an output's observations written
    size_t variables = 0;     // an output's variables
};
bool dataSetInfo(kavDataSet *ds, DataSetInfo *info);

// The file a data set name stands for in a library directory (or its quoted
// path), as the engine reads or writes it; false with *error for a name that
// cannot name a file.
bool dataSetPath(const DataSetName &name, const std::string &directory, std::string *path,
                 std::string *error);

// A step's outputs are committed together. Between the two calls, an output
// that is closed waits with its files written beside their final names;
// endOutputGroup renames them all into place (true when every rename
// succeeded), or with commit false removes them all and logs an error that
// names them and says why (`whyNot`: "an input could not be read to its
// end"), keeping the files of earlier runs. Outside a group an output is
// renamed into place when it is closed.
void beginOutputGroup();
// Threads that format the rows of CSV outputs (the step's THREADS).
void setFormatThreads(int threads);
bool endOutputGroup(bool commit, const std::string &whyNot);

// Installs handlers for SIGINT, SIGTERM and SIGHUP (unless ignored) that
// remove the temporary files of the outputs being written, then end the
// process by the signal. Temporary files that processes which no longer run
// left behind are removed by the next write into their directory.
void removeTemporaryFilesOnSignals();

// The data sets of a step, as the parser found them.
struct StepDataSet {
    kavDataSet *ds;
    std::string option; // for messages: "KPIOUT="
};
// What the host checks before a step runs, without computing: every
// output's directory exists and is writable, and no output would write the
// file (or labels file) of one of the step's inputs or of another output.
// One problem each, with the index in `sets` of the output it concerns;
// none when the step may run.
struct StepDataSetProblem {
    size_t set;
    std::string message;
};
std::vector<StepDataSetProblem> checkStepDataSets(const std::vector<StepDataSet> &sets);

} // namespace kavhost
