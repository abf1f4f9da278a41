// A host for tests: the runtime with in-memory data sets and the module
// linked in. Readers and writers can be driven one by one on a problem set
// up as the driver sets it up, or a whole step can be run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/datasets.h"
#include "host/runtime.h"
#include "store/problem.h"

namespace kavtest {

class TestHost {
public:
    TestHost();
    ~TestHost();

    // An input data set from CSV text; the header may declare types
    // (name:num, name:char, name:char(W)).
    kavDataSet *input(const std::string &csv, const std::string &name = "TEST");
    // An output kept in memory.
    kavDataSet *output(const std::string &name = "OUT");

    // Statement slots of the next problem() or run().
    void dataset(int slot, kavDataSet *ds);
    // Misuse (an absent variable, a slot outside 0 to 141) throws
    // std::runtime_error, which fails the test.
    void role(int slot, kavDataSet *ds, const std::string &variable);
    void roleNumbers(int slot, const std::vector<int32_t> &varNums);
    void integer(int slot, double value);

    // A problem as the driver has it before phase 1: zeroed, pools created,
    // parse state with the slots attached, defaults set, message 351 recorded.
    // Released with the host.
    planProblem *problem();

    // Runs the whole step with the slots set; returns the end code.
    int run();

    // Runs module code that may end the procedure (finishRun, hostEndProc):
    // returns the end code, or kavhost::kNoEndCode when the body returned.
    int callModule(const std::function<void()> &body);

    // Log lines as printed: "ERROR: ...", "WARNING: ...", notes as they are.
    const std::vector<std::string> &log() const;
    void clearLog();
    std::vector<std::string> errors() const;   // lines starting "ERROR: "
    std::vector<std::string> warnings() const; // lines starting "WARNING: "
    bool logged(const std::string &line) const; // exactly this line was logged

    std::string macro(const std::string &name) const;
    kavhost::TableContents table(kavDataSet *out) const;
    void setMemoryLimit(uint64_t bytes);

    kavhost::Runtime &runtime();

private:
    struct Impl;
    Impl *impl_;
};

} // namespace kavtest
