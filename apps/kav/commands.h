// The commands that read a finished run: kav report, kav explain and kav
// export. Each returns the process's exit status: 0 done, 1 an evaluation
// run of the explanation did not succeed, 2 the run's outputs are missing or
// do not parse, or the result cannot be written (nothing half-made is left).
// kav batch hands its arguments to the Python package (apps/kav/batch.cpp)
// and returns only when it cannot start it (exit status 2).
#pragma once

namespace kavapp {

int reportCommand(int argc, char **argv);
int explainCommand(int argc, char **argv);
int exportCommand(int argc, char **argv);
int batchCommand(int argc, char **argv);

} // namespace kavapp
