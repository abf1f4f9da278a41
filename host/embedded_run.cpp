// A program run inside another process (see host/embedded_run.h).
#include "host/embedded_run.h"

#include <pthread.h>

#include <mutex>

#include "host/ascii.h"
#include "host/datasets.h"
#include "host/observer.h"

namespace kavhost {

namespace {

// Runs one program in a fresh Runtime and gathers its log, result and committed outputs.
// runEmbedded sets the libraries and options, installs the resolver that serves names from memory,
// loads the module, and only then registers the collector and runs the program. As steps end,
// OutputCollector walks the runtime's slots and copies written outputs into the result. The mutex
// is held for the whole run and is also taken around a fork.
std::mutex gRunLock;

// A process that forks while another thread runs a program would give its
// child a lock held for good: a fork waits for the run to end.
void lockForFork() { gRunLock.lock(); }
void unlockAfterFork() { gRunLock.unlock(); }
// The first handler runs in the parent before the fork, the second afterwards in the parent and
// the third in the child, so both sides end with the mutex free.
[[maybe_unused]] const int gForkHandlers = pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);


// Reads back, when a step ends, every output it committed.
class OutputCollector : public StepObserver {
public:
    OutputCollector(Runtime &runtime, std::vector<EmbeddedOutput> *outputs)
        : runtime_(runtime), outputs_(outputs) {}
    void stepEnded(int) override {
        kavSlot *slots = runtime_.slots();
        for (int slot = 1; slot < KAV_SLOT_COUNT; ++slot) {
            kavDataSet *ds = slots[slot].dataset.handle;
            DataSetInfo info;
            if (!ds || !dataSetInfo(ds, &info) || !info.output || !info.written) continue;
            EmbeddedOutput out;
            out.dataSet = info.display;
            size_t dot = info.display.find('.');
            if (!info.path.empty() && info.display == info.path) {
                // For "/data/Out.csv" the member is "out". Without a slash rfind gives npos, and
                // npos + 1 wraps to 0, so the whole path is the base.
                std::string base = info.path.substr(info.path.rfind('/') + 1);
                out.member = lowerAscii(base.substr(0, base.rfind('.')));
            } else {
                out.member = lowerAscii(dot == std::string::npos ? info.display : info.display.substr(dot + 1));
            }
            // An output that cannot be read back is logged and left out of the result; the
            // remaining slots are still collected.
            if (!outputContents(ds, &out.contents)) {
                runtime_.logError("The output " + info.display + " was written but cannot be read back.");
                continue;
            }
            outputs_->push_back(std::move(out));
        }
    }

private:
    Runtime &runtime_;
    std::vector<EmbeddedOutput> *outputs_;
};

} // namespace

EmbeddedResult runEmbedded(const EmbeddedRequest &request) {
    EmbeddedResult result;
    std::lock_guard<std::mutex> lock(gRunLock);
    Runtime runtime;
    runtime.setTerminalLog(false);
    if (!request.work.empty()) runtime.setCommandLineLibrary("WORK", request.work, "work=" + request.work);
    for (const EmbeddedLibrary &lib : request.libraries)
        runtime.setCommandLineLibrary(lib.name, lib.location, "libs " + upperAscii(lib.name) + "=" + lib.location,
                                      lib.engine);
    if (request.threads > 0) runtime.setOption("THREADS", std::to_string(request.threads));
    if (request.memoryLimit > 0) runtime.setMemoryLimit(request.memoryLimit);

    runtime.setDataSetResolver([&](const DataSetName &name, bool output, std::string *) -> kavDataSet * {
        // A null result means that this resolver serves nothing from memory for the name.
        if (!name.path.empty()) return nullptr; // a file named by its path
        if (output) {
            if (!runtime.commandLineMapping(name.library).empty()) return nullptr;
            return frames::output(name.display());
        }
        // The member is upper-cased to match the keys of frames: "items" in library WORK looks up
        // "WORK.ITEMS".
        auto it = request.frames.find(name.library + "." + upperAscii(name.member));
        return it == request.frames.end() ? nullptr : frames::input(it->second, name.display());
    });

    std::string error;
    if (!runtime.loadModule(request.modulePath, &error)) {
        result.moduleError = error;
        runtime.logError("The module could not be loaded: " + error);
        result.log = runtime.logLines();
        return result;
    }
    result.moduleLoaded = true;
    OutputCollector collector(runtime, &result.outputs);
    runtime.addObserver(&collector);
    result.program = request.programIsPath ? runProgram(runtime, request.program)
                                           : runProgramText(runtime, request.program, request.programName);
    // The runtime holds a pointer to this local, which is destroyed before the runtime is, so it
    // is unregistered first.
    runtime.removeObserver(&collector);
    result.log = runtime.logLines();
    return result;
}

} // namespace kavhost
