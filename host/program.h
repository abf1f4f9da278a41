// The program runner: reads a program file of the host's statement
// language (LIBNAME, OPTIONS, %LET, %PUT, comments, PROC KAV steps) and runs
// its steps through the runtime.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/runtime.h"

namespace kavhost {

struct StepOutcome {
    int line = 0;            // line of the step's PROC statement
    int endCode = 0;         // end code given to hostEndProc (or the parse status)
    std::string status;      // DI_KAV after the step ("" when not set)
    bool hostFailure = false; // the host could not run the step, read an input or write an output
    bool inputFailed = false; // an input could not be read to its end
};

struct ProgramResult {
    // 0: every step ended with DI_KAV "STATUS=KAVRC_SUCCESSFUL "; 1: a step
    // ended with another status; 2: the host could not run a step (unreadable
    // program, syntax error, module not loadable) or could not write one of
    // its outputs.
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
