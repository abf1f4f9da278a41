// Internal state of the host runtime, shared by its translation units
// (runtime.cpp, rt_pools.cpp, rt_log.cpp). Nothing outside host/rt_* and
// host/runtime.cpp includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/runtime.h"
#include "kav/host_abi.h"

// The opaque handle types of the ABI, as the host defines them. The module
// only ever holds pointers to them.
struct kavPool {
    struct Block {
        size_t size;   // bytes charged (the requested size)
        uint64_t step; // step during which the block was taken (0: outside)
        size_t mapped = 0; // bytes mapped from the system for a large block (0: malloc'ed)
    };
    bool heap = false;  // the host's own allocator (memory.hostHeap)
    uint64_t step = 0;  // step during which the pool was created (0: outside)
    std::unordered_map<void *, Block> blocks;
};

struct kavMacroTable {
    std::map<std::string, std::string> values; // name upper-cased
};

struct kavProgram {
    kavMacroTable *macros = nullptr;
};

namespace kavhost::rt {

struct MemoryRefusals {
    uint64_t count = 0;
    uint64_t firstBytes = 0; // size of the first allocation refused
};

// Thrown by hostEndProc and caught where the runtime called into the module
// (runStep, runPreparedStep, Runtime::callModule). Unwinding passes through
// module frames; that is sound because the module holds no resource outside
// the host's pools, which the runtime owns and cleans up after the step.
struct EndOfProcedure {
    int code;
};

struct State {
    kavServices vector{};
    void *hostContext = nullptr; // handed to mcn_main (points at this state)

    // Memory.
    std::unordered_map<kavPool *, std::unique_ptr<kavPool>> pools; // live pools
    kavPool heap;
    uint64_t bytesInUse = 0;
    uint64_t peakBytesInUse = 0;
    bool recordingPeaks = false;
    std::vector<uint64_t> recordedPeaks;
    uint64_t memoryLimit = 0; // 0: no limit
    // Allocations refused during the running step (reset when a step
    // starts): by the memory limit, and by the system.
    MemoryRefusals limitRefusals;
    MemoryRefusals systemRefusals;

    // Log.
    std::vector<std::string> lines;
    size_t keptLogBytes = 0;
    bool quiet = false;    // notes and warnings stay off the terminal
    bool terminal = true;  // false: nothing goes to standard error
    uint64_t errorMessages = 0;   // ERROR messages logged so far
    uint64_t warningMessages = 0; // WARNING messages logged so far
    std::ofstream logFile;
    std::string logFilePath;

    // Macro variables and options.
    kavMacroTable macros;
    kavProgram program;
    std::map<std::string, std::string> options; // name upper-cased
    std::array<unsigned char, 256> upcaseTable{};

    // Parsed statements.
    std::array<kavSlot, KAV_SLOT_COUNT> slots{};
    alignas(16) std::array<uint8_t, 128> parseResult{};
    std::deque<std::vector<int32_t>> roleLists;

    // Libraries: name upper-cased -> directory.
    std::map<std::string, std::string> libraries;
    std::map<std::string, std::string> commandLineLibraries; // name -> the option that mapped it
    std::map<std::string, LibraryEngine> libraryEngines;    // name -> engine (absent: CSV)
    Runtime::DataSetResolver resolver;
    bool strict = false;

    // The module.
    void *dlHandle = nullptr;
    const kavImageInfo *image = nullptr;
    const kavProcEntry *procEntry = nullptr;
    std::string modulePath;

    // The step.
    StepSource source;
    bool prepared = false;
    bool inStep = false;
    int moduleDepth = 0;  // nested calls into the module being watched
    uint64_t stepSerial = 0; // serial of the running step (0: none)
    uint64_t lastStep = 0;
    int stepThreads = 1; // the running step's THREADS
    bool outputFailed = false;
    bool inputFailed = false;

    // Observers of the steps (host/observer.h).
    std::vector<StepObserver *> observers;
    bool outOfMemory = false;    // the step ended out of memory, or could not start
    bool statusSet = false;      // DI_KAV was set during the step
    std::string status;          // the value it was set to
    uint64_t errorsAtStart = 0;  // errorMessages when the step started
};

// The state of the current runtime, or NULL when no runtime exists.
State *currentState();

// Memory services (rt_pools.cpp).
void installMemoryServices(kavServices &vector);
void *poolAllocate(State &st, kavPool *pool, size_t size, int flags);
void poolFree(State &st, kavPool *pool, void *block);
int poolCreate(State &st, kavPool **out);
void poolDelete(State &st, kavPool *pool);
// Deletes the pools created during step `serial` and frees the heap blocks
// taken during it.
void releaseStepMemory(State &st, uint64_t serial);
void releaseAllMemory(State &st);

// Progress services (rt_progress.cpp).
void installProgressServices(kavServices &vector);

// Log (rt_log.cpp).

// Log (rt_log.cpp). emitLog takes a message whose text is the host's own or
// already printable; emitHostLog makes `text` printable and puts the prefix
// ("ERROR: ", "WARNING: " or "") before it.
constexpr size_t kMaxKeptLogBytes = size_t(64) << 20;
void installLogServices(kavServices &vector);
void emitLog(State &st, const std::string &message);
void emitHostLog(State &st, const std::string &prefix, const std::string &text);

} // namespace kavhost::rt
