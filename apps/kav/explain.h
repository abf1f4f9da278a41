// Why this plan: every single candidate of a step's search evaluated again
// by evaluation runs (OPT_TYPE ONE_SPOT with SPLIT_PROBLEM 1) on a temporary
// copy of the configuration, ranked by the objective, with the candidates
// the plan took, the candidates that move each violated target rule most,
// and the plain reason when the plan promotes nothing.
#pragma once

#include <string>

#include "apps/kav/inspect.h"

namespace kavapp {

// The explanation of every search step of the program as a JSON document;
// the plain-text account goes to *text. Throws CommandError.
std::string explainProgram(const CommandArgs &args, const ProgramInfo &program,
                           std::string *text);

} // namespace kavapp
