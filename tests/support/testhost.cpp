// The test host: a runtime with the module linked in, in-memory data sets and
// a problem set up as the run driver sets it up. It does not depend on the
// test framework (the benchmarks link it too): misuse throws
// std::runtime_error.
#include "support/testhost.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "store/messages.h"
#include "store/pool.h"
#include "support/loglines.h"

// The module's entry point, declared by hand because it is linked in rather than loaded; the
// constructor passes it to useModule.
extern "C" const kavImageInfo *mcn_main(const kavServices *, void *);

namespace kavtest {

// Everything the host owns. The problem keeps a pointer into parseState, so both live here and
// last until the host is destroyed.
struct TestHost::Impl {
    kavhost::Runtime runtime;
    planProblem problem{};
    // Set once both pools exist. It makes problem() return the same problem again and tells the
    // destructor that there are pools to look at.
    bool problemReady = false;
    alignas(16) std::array<uint8_t, KAV_PARSE_STATE_SIZE> parseState{};
};

namespace {
void checkSlot(int slot, const char *what) {
    if (slot < 0 || slot > KAV_MAX_SLOT)
        throw std::runtime_error(std::string(what) + ": slot " + std::to_string(slot) +
                                 " is outside 0 to 141");
}
} // namespace

TestHost::TestHost() : impl_(new Impl) {
    // The log is kept in memory; KAV_TEST_LOG=1 also prints it.
    const char *show = std::getenv("KAV_TEST_LOG");
    // Unset, empty and "0" leave the terminal log off; other values turn it on.
    impl_->runtime.setTerminalLog(show && *show && std::strcmp(show, "0") != 0);
    std::string error;
    if (!impl_->runtime.useModule(mcn_main, &error)) {
        // A constructor that throws gets no destructor call, so impl_ has to be freed here.
        delete impl_;
        throw std::runtime_error("TestHost: " + error);
    }
}

TestHost::~TestHost() {
    kavhost::Runtime &rt = impl_->runtime;
    const kavServices *v = rt.services();
    // The pools may already be gone when a test ran finishRun on the problem.
    if (impl_->problemReady) {
        // poolAlive guards against deleting a pool twice, and the runtime must still exist for
        // these calls, so impl_ is deleted last.
        if (rt.poolAlive(impl_->problem.workPool)) v->memory.hostPoolDelete(impl_->problem.workPool);
        if (rt.poolAlive(impl_->problem.problemPool))
            v->memory.hostPoolDelete(impl_->problem.problemPool);
    }
    delete impl_;
}

kavDataSet *TestHost::input(const std::string &csv, const std::string &name) {
    kavDataSet *ds = kavhost::memoryInput(csv, name);
    if (!ds) throw std::runtime_error("TestHost::input: the engine made no data set " + name);
    return ds;
}

kavDataSet *TestHost::output(const std::string &name) {
    kavDataSet *ds = kavhost::memoryOutput(name);
    if (!ds) throw std::runtime_error("TestHost::output: the engine made no data set " + name);
    return ds;
}

void TestHost::dataset(int slot, kavDataSet *ds) {
    checkSlot(slot, "TestHost::dataset");
    impl_->runtime.slots()[slot].dataset.handle = ds;
}

void TestHost::role(int slot, kavDataSet *ds, const std::string &variable) {
    checkSlot(slot, "TestHost::role");
    std::string error;
    // A number of zero or below counts as not found; the engine's own reason is added to the
    // exception when there is one.
    int32_t num = kavhost::findVariable(ds, variable, &error);
    if (num <= 0)
        throw std::runtime_error("TestHost::role: variable " + variable +
                                 " is not in the data set" +
                                 (error.empty() ? std::string() : ": " + error));
    roleNumbers(slot, {num});
}

void TestHost::roleNumbers(int slot, const std::vector<int32_t> &varNums) {
    checkSlot(slot, "TestHost::roleNumbers");
    // The count is stored in a uint8_t, so 256 variables would wrap to 0.
    if (varNums.size() > 255)
        throw std::runtime_error("TestHost::roleNumbers: more than 255 variables");
    kavSlot &s = impl_->runtime.slots()[slot];
    // Clearing the whole slot first removes what an earlier setting left in it.
    std::memset(&s, 0, sizeof s);
    s.role.count = static_cast<uint8_t>(varNums.size());
    s.role.varNums = impl_->runtime.roleList(varNums);
}

void TestHost::integer(int slot, double value) {
    checkSlot(slot, "TestHost::integer");
    kavSlot &s = impl_->runtime.slots()[slot];
    std::memset(&s, 0, sizeof s);
    s.integer.given = 1;
    s.integer.value = value;
}

planProblem *TestHost::problem() {
    Impl &im = *impl_;
    if (im.problemReady) return &im.problem;
    kavhost::Runtime &rt = im.runtime;
    const kavServices *v = rt.services();
    planProblem *p = &im.problem;
    // The readers and the pool check below rely on null pointers and zero counts in a fresh
    // problem.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    if (v->memory.hostPoolCreate(&p->problemPool, 0, 1024, 6, 1) != 0 ||
        v->memory.hostPoolCreate(&p->workPool, 0, 1024, 6, 1) != 0) {
        // The second create may fail after the first succeeded, so the first pool is released
        // before the throw.
        if (p->problemPool) v->memory.hostPoolDelete(p->problemPool);
        p->problemPool = p->workPool = nullptr;
        throw std::runtime_error("TestHost::problem: the pools could not be created");
    }
    // Set before the remaining steps, so that the destructor still releases the pools if one of
    // them throws.
    im.problemReady = true;
    if (v->parser.hostParseSetup(im.parseState.data()) != 0)
        throw std::runtime_error("TestHost::problem: hostParseSetup failed");
    p->parseState = im.parseState.data();
    int rc = -1;
    // Module code may end the procedure instead of returning, so it runs under callModule. Two
    // results are then checked: the end code, and rc, which stays -1 if setDefaults did not
    // return.
    int end = rt.callModule([&] {
        rc = setDefaults(p);
        // The tests rely on this first record: when a reader records nothing, {351, -1, -1, 1} is
        // still the newest message.
        if (rc == 0) rc = recordMessage(p, 351, -1, -1, 1);
    });
    if (end != kavhost::kNoEndCode)
        throw std::runtime_error("TestHost::problem: the module ended the procedure with code " +
                                 std::to_string(end));
    if (rc != 0)
        throw std::runtime_error("TestHost::problem: setting up the problem returned " +
                                 std::to_string(rc));
    return p;
}

int TestHost::run() { return impl_->runtime.runPreparedStep(); }

const std::vector<std::string> &TestHost::log() const { return impl_->runtime.logLines(); }
void TestHost::clearLog() { impl_->runtime.clearLog(); }

std::vector<std::string> TestHost::errors() const { return linesStarting(log(), "ERROR: "); }

std::vector<std::string> TestHost::warnings() const { return linesStarting(log(), "WARNING: "); }

bool TestHost::logged(const std::string &line) const {
    for (const auto &l : log())
        if (l == line) return true;
    return false;
}

std::string TestHost::macro(const std::string &name) const {
    return impl_->runtime.macro(name);
}

kavhost::TableContents TestHost::table(kavDataSet *out) const {
    kavhost::TableContents contents;
    // The contents can be read once the output has been closed, so call this after the run or
    // writer that fills it.
    if (!kavhost::outputContents(out, &contents))
        throw std::runtime_error("TestHost::table: the data set is not a closed output");
    return contents;
}

void TestHost::setMemoryLimit(uint64_t bytes) { impl_->runtime.setMemoryLimit(bytes); }

int TestHost::callModule(const std::function<void()> &body) {
    return impl_->runtime.callModule(body);
}

kavhost::Runtime &TestHost::runtime() { return impl_->runtime; }

} // namespace kavtest
