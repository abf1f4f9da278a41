// The program runner is not built yet: every program fails with a host error
// and exit status 2. Delete this file when host/program.cpp lands.
#include "host/program.h"

namespace kavhost {

ProgramResult runProgramText(Runtime &runtime, const std::string &, const std::string &fileName) {
    runtime.logError("The program runner is not built yet; " + fileName + " was not run.");
    ProgramResult result;
    result.exitStatus = 2;
    return result;
}

ProgramResult runProgram(Runtime &runtime, const std::string &programPath) {
    return runProgramText(runtime, std::string(), programPath);
}

} // namespace kavhost
