// The host runtime: memory pools, log, macro table, options, end of
// procedure, the service vector, module loading and the step runner.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kav/host_abi.h"

namespace kavhost {

class StepObserver;  // host/observer.h
struct DataSetName;  // host/datasets.h

// The engine of a library: a directory of CSV files, or a SQLite database.
enum class LibraryEngine { Csv, Sqlite };

// Bit pattern of the host's numeric missing value: a NaN whose exponent bits
// are all ones (the data-set engines store it for missing numeric values).
constexpr uint64_t kMissingBits = 0xFFF0000000000A2Eull;
double missingValue();

// Bytes charged against the memory limit for each pool's own record, so that
// a limit can make hostPoolCreate itself fail.
constexpr uint64_t kPoolRecordBytes = 64;

// Returned by callModule when the body returned without ending the procedure.
constexpr int kNoEndCode = -1;
// End code runStep/runPreparedStep report, after logging a host error, for a
// step that could not run or went wrong on the host's side: no module loaded,
// the procedure returned without calling hostEndProc, or a host service
// failed unexpectedly.
constexpr int kHostFailureEndCode = 1012;

// hostLog's formatting: printf-like with the conversions of the C library,
// a leading "%1z" ("ERROR: ") or "%2z" ("WARNING: "), and "%*s" printing
// exactly the given number of characters of the text (stopping early only at
// a NUL). Returns the whole message, newlines included.
std::string formatLogMessage(const char *format, va_list args);
std::string formatLog(const char *format, ...);

// The text of one PROC KAV step as the program runner hands it over.
struct StepSource {
    std::string fileName; // for messages
    int firstLine = 1;    // line of the first character of text
    int firstColumn = 1;
    std::string text;     // from "PROC" up to, not including, the closing RUN;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    // The runtime whose step is running (or the last one created).
    static Runtime &current();

    const kavServices *services() const;

    // Log: every line goes to standard error and the log file. Quiet keeps
    // notes and warnings off standard error, never errors; without the
    // terminal log (tests) nothing goes to standard error.
    // setLogFile throws std::runtime_error when the file cannot be opened.
    void setLogFile(const std::string &path);
    void setQuiet(bool quiet);
    void setTerminalLog(bool enabled);
    // The host's own messages; control characters in `text` (it may hold
    // names, paths and values from outside) are shown escaped.
    void logError(const std::string &text);   // "ERROR: text"
    void logWarning(const std::string &text); // "WARNING: text"
    void logNote(const std::string &text);
    // As printed, one per line (the first 64 MiB of them).
    const std::vector<std::string> &logLines() const;
    void clearLog();
    // ERROR and WARNING messages logged since the runtime was made.
    uint64_t errorCount() const;
    uint64_t warningCount() const;

    // Memory: cap on the bytes all pools of a step may hold (0 = no cap).
    void setMemoryLimit(uint64_t bytes);
    uint64_t bytesInUse() const;
    uint64_t memoryLimit() const;
    // The most bytes held at once since the last reset.
    uint64_t peakBytesInUse() const;
    void resetPeakBytes();
    // While recording, each allocation that raises the peak adds the peak
    // before it: a memory limit of exactly that many bytes refuses that
    // allocation, the first one of a run that does, when the run is repeated.
    // Starting a recording clears the list.
    void recordPeaks(bool enabled);
    const std::vector<uint64_t> &recordedPeaks() const;
    bool poolAlive(kavPool *pool) const;
    size_t poolCount() const;                 // live pools, the heap not counted
    size_t poolBlockCount(kavPool *pool) const; // 0 for a pool that is not alive

    // Macro variables and options.
    void setMacro(const std::string &name, const std::string &value);
    std::string macro(const std::string &name) const;
    void setOption(const std::string &name, const std::string &value);
    // Tests: with false, hostUpcase is NULL and the module upper-cases through
    // the 256-byte table.
    void setUpcaseService(bool enabled);
    kavProgram *program();

    // Libraries: name (upper-cased) -> directory (or database file, for a
    // SQLite library). WORK defaults to ".".
    void setLibrary(const std::string &name, const std::string &directory,
                    LibraryEngine engine = LibraryEngine::Csv);
    std::string libraryDirectory(const std::string &name) const; // "" unknown
    LibraryEngine libraryEngine(const std::string &name) const;
    // A mapping the command line made (--lib, --work); `option` is how it
    // was given ("--lib OUT=dir"). The mapping stays marked until
    // setLibrary replaces it; commandLineMapping gives the option, "" when
    // the library's mapping did not come from the command line.
    void setCommandLineLibrary(const std::string &name, const std::string &directory,
                               const std::string &option,
                               LibraryEngine engine = LibraryEngine::Csv);
    std::string commandLineMapping(const std::string &name) const;

    // Data sets of a step as the parser names them. A resolver, when set,
    // is asked first: it gives the data set it serves for the name, or NULL
    // (with *why when it refuses the name, empty when it leaves it to the
    // library's engine). Else the library's engine opens it; a library that
    // is not assigned gives NULL with *unassigned set.
    using DataSetResolver =
        std::function<kavDataSet *(const DataSetName &name, bool output, std::string *why)>;
    void setDataSetResolver(DataSetResolver resolver);
    kavDataSet *openDataSet(const DataSetName &name, bool output, std::string *why,
                            bool *unassigned);

    // The module: either loaded from a file (dlopen, image record checked)
    // or linked in (tests). Calls mcn_main once.
    bool loadModule(const std::string &path, std::string *error);
    bool useModule(kavMcnMain entry, std::string *error);
    bool moduleLoaded() const;

    // Calls module code outside a step (tests driving one routine): returns
    // the end code if the body ended the procedure, kNoEndCode if it
    // returned. Pools and blocks made inside stay (the caller owns them).
    int callModule(const std::function<void()> &body);

    // Observers of the steps (not owned: remove one before it goes).
    void addObserver(StepObserver *observer);
    void removeObserver(StepObserver *observer);
    // Tests: with false, the vector ends before its optional groups, as the
    // vector of a host built without them does.
    void setProgressService(bool enabled);

    // The slot array of the step being parsed or run.
    kavSlot *slots();
    // Storage for a role option's variable list (lives until the step ends).
    int32_t *roleList(const std::vector<int32_t> &varNums);
    void clearSlots();

    // Runs one step: the module's runProcedure, which parses `source` through
    // hostParse. Returns the end code given to hostEndProc. hostEndProc does
    // not return: it throws a host-private exception that unwinds the module's
    // frames up to here (the module holds nothing outside the host's pools).
    // After the step the runtime deletes the pools the step left alive, frees
    // the start-up records taken from the heap during it, releases every
    // data-set record (releaseAll) and clears the slots and role lists.
    int runStep(const StepSource &source);
    // The same with the slots the caller has set (no text is parsed; hostParse
    // reports status 0). Pools and heap records of the step are cleaned up;
    // the caller's slots, role lists and data sets are left as they are.
    int runPreparedStep();
    const StepSource &stepSource() const;
    bool stepPrepared() const;
    // Set by the data-set engine's hooks when an output could not be written,
    // or an input failed while its observations were read (reset when a step
    // starts).
    bool stepOutputFailed() const;
    void markOutputFailed();
    bool stepInputFailed() const;
    void markInputFailed();
    // The step ended with status "KAVRC_OUTOFMEMORY ", or ended before it
    // set a status after an allocation was refused. The runtime has logged
    // an error saying so (naming the memory limit when that refused it).
    bool stepOutOfMemory() const;
    // Clears the three flags above (a step clears them when it starts).
    void clearStepFlags();

    // With strict, a step that logged an ERROR or WARNING line counts as
    // failed (the program runner's exit status).
    void setStrict(bool strict);
    bool strict() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// hostParse as the parser implements it (parser.cpp): parses the current
// step's text with the grammar block's tables into the runtime's slots.
int hostParseStep(void *grammarBlock, void *parseState, int traceMode, int a, int b, int c);

// The host option THREADS: how many worker threads the module's searches may
// use. Its default is the number of CPUs this process may run on.
constexpr int kMaxThreads = 256;
bool validThreadCount(const std::string &text);
int defaultThreadCount();

} // namespace kavhost
