// The program runner: reads a program file of the host's statement
// language (LIBNAME, OPTIONS, %LET, %PUT, comments, PROC KAV steps) and runs
// its steps through the runtime.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/runtime.h"

namespace kavhost {

// Limits of what a program may make the host hold: the program file, the
// value of one macro variable (also the text of one %PUT) and all values of
// the macro variables %LET sets together. What would pass one is refused
// with an error naming the line.
constexpr size_t kMaxProgramBytes = size_t(16) << 20;
constexpr size_t kMaxMacroValueBytes = 65534;
constexpr size_t kMaxMacroTableBytes = size_t(16) << 20;

struct StepOutcome {
    int line = 0;            // line of the step's PROC statement
    int endCode = 0;         // end code given to hostEndProc (or the parse status)
    std::string status;      // DI_KAV after the step ("" when not set)
    bool hostFailure = false; // the host could not run the step, read an input or write an output
    bool inputFailed = false; // an input could not be read to its end
    bool outOfMemory = false; // the step ended out of memory, or could not start for want of it
    uint64_t errors = 0;     // ERROR and WARNING messages logged while the step ran
    uint64_t warnings = 0;
    bool strictFailure = false; // it succeeded but logged either, and the runtime is strict
};

struct ProgramResult {
    // 0: every step ended with DI_KAV "STATUS=KAVRC_SUCCESSFUL "; 1: a step
    // ended with another status, ran out of memory before it could start, or
    // (with the runtime's strict setting) logged an ERROR or WARNING line;
    // 2: the host could not run a step (unreadable program, syntax error, a
    // check of its data sets before it ran, module not loadable), could not
    // read one of its inputs to its end or could not write one of its
    // outputs.
    int exitStatus = 0;
    std::vector<StepOutcome> steps;
};

// Runs every statement of the program; prints one summary line per step at
// the end (to the log).
ProgramResult runProgram(Runtime &runtime, const std::string &programPath);
ProgramResult runProgramText(Runtime &runtime, const std::string &text,
                             const std::string &fileName);

// The same with another way of running a step (the fuzz target parses the
// steps without running the module). The runner returns the end code.
using StepRunner = std::function<int(const StepSource &)>;
ProgramResult runProgramText(Runtime &runtime, const std::string &text,
                             const std::string &fileName, const StepRunner &runStep);

} // namespace kavhost
