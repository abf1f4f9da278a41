// A program as the commands that read a finished run see it: its steps,
// each with the data sets its PROC statement names, located through the
// program's LIBNAME statements (and --work, --lib) exactly as kav run
// locates them, its configuration, and the outputs the run should have left.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavapp {

// A failure of a command: its message, and the exit status.
struct CommandError : std::runtime_error {
    CommandError(const std::string &message, int status = 2)
        : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

// Options every reading command takes, and the ones it was given.
struct CommandArgs {
    std::string program;
    std::string work = ".";
    std::vector<std::pair<std::string, std::string>> libs;
    std::map<std::string, std::string> values; // "--out" -> value
    std::vector<std::string> flags;            // "--quiet"
    bool has(const std::string &flag) const;
    std::string value(const std::string &option) const; // "" when absent
};
// Parses argv[2..]: the program, --work, --lib and the options named in
// valueOptions (each with a value) and flagOptions (without).
CommandArgs parseCommandArgs(int argc, char **argv, const std::vector<std::string> &valueOptions,
                             const std::vector<std::string> &flagOptions);

struct DataSetRef {
    std::string option;  // "KPIOUT"
    std::string display; // "OUT.KPIOUT" or the quoted path
    std::string path;    // the file
    bool output = false;
    bool sqlite = false; // in a SQLite library, which these commands do not read
};

struct StepInfo {
    int number = 0; // from 1
    int line = 0;   // of its PROC statement
    std::string text;      // from PROC up to its RUN
    std::string statements; // the role statements after the PROC statement
    std::vector<DataSetRef> dataSets;
    // CONFIG's settings: key -> the last value given (trailing blanks removed).
    std::map<std::string, std::string> config;
    bool configRead = false;
    int configKey = -1, configValue = -1; // CONFIG's columns of PARAM / ID= and VAL=

    const DataSetRef *find(const std::string &option) const;
    std::string setting(const std::string &key) const; // "" when not set
    int integerSetting(const std::string &key, int fallback) const;
    // "step 1 (line 4)"
    std::string name() const;
    // A search the explanation can re-run (ALGORITHM ENUMERATE with ONE_SPOT
    // and SPLIT_PROBLEM 0, N_SPOT, or S_OF_P with SPLIT_PROBLEM not 1).
    bool isSearch() const;
    // An evaluation run (SPLIT_PROBLEM not 0 with ONE_SPOT, or 1 with S_OF_P).
    bool isEvaluationRun() const;
    // The outputs the PROC statement names that a finished run of the step
    // has written, by its settings, in the order the PROC statement names them.
    std::vector<const DataSetRef *> expectedOutputs() const;
};

struct ProgramInfo {
    std::string path;
    std::vector<StepInfo> steps;
};

// Reads the program and locates its data sets; CONFIG is read when its file
// exists. Throws CommandError for a program that cannot be read.
ProgramInfo inspectProgram(const CommandArgs &args);

// The variable a role statement's option names (PARAM / ID=x gives x), ""
// when the step does not give it.
std::string roleVariableOf(const StepInfo &step, const std::string &statement,
                           const std::string &option);

// The file of an output the run should have left: its path, or a
// CommandError (status 2) naming the step and the output when the program
// does not name it or the file is missing (labels file included).
std::string requireOutput(const StepInfo &step, const std::string &option);

// Every expected output of the step, each checked as requireOutput does.
std::vector<const DataSetRef *> requireOutputs(const StepInfo &step);

// The same for an input.
std::string requireInput(const StepInfo &step, const std::string &option);

} // namespace kavapp
