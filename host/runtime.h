// The host runtime: memory pools, log, macro table, options, end of
// procedure, the service vector, module loading and the step runner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kav/host_abi.h"

namespace kavhost {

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

    // Log: every line goes to standard error (unless quiet) and the log file.
    void setLogFile(const std::string &path);
    void setQuiet(bool quiet);
    void logError(const std::string &text);   // "ERROR: text"
    void logWarning(const std::string &text); // "WARNING: text"
    void logNote(const std::string &text);
    const std::vector<std::string> &logLines() const; // as printed, one per line
    void clearLog();

    // Memory: cap on the bytes all pools of a step may hold (0 = no cap).
    void setMemoryLimit(uint64_t bytes);
    uint64_t bytesInUse() const;

    // Macro variables and options.
    void setMacro(const std::string &name, const std::string &value);
    std::string macro(const std::string &name) const;
    void setOption(const std::string &name, const std::string &value);

    // Libraries: name (upper-cased) -> directory. WORK defaults to ".".
    void setLibrary(const std::string &name, const std::string &directory);
    std::string libraryDirectory(const std::string &name) const; // "" unknown

    // The module: either loaded from a file (dlopen, image record checked)
    // or linked in (tests). Calls mcn_main once.
    bool loadModule(const std::string &path, std::string *error);
    bool useModule(kavMcnMain entry, std::string *error);

    // The slot array of the step being parsed or run.
    kavSlot *slots();
    // Storage for a role option's variable list (lives until the step ends).
    int32_t *roleList(const std::vector<int32_t> &varNums);
    void clearSlots();

    // Runs one step: the module's runProcedure, which parses `source` through
    // hostParse. Returns the end code given to hostEndProc. When prepared is
    // true the slots set by the caller are used and no text is parsed.
    int runStep(const StepSource &source);
    int runPreparedStep();
    const StepSource &stepSource() const;
    bool stepPrepared() const;
    // Set by the data-set engine's hooks when an output could not be written.
    bool stepOutputFailed() const;
    void markOutputFailed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// hostParse as the parser implements it (parser.cpp): parses the current
// step's text with the grammar block's tables into the runtime's slots.
int hostParseStep(void *grammarBlock, void *parseState, int traceMode, int a, int b, int c);

} // namespace kavhost
