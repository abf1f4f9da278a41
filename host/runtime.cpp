// The host runtime: the service vector, macro table, options, the parser
// service group, end of procedure, module loading and the step runner.
// Pools live in rt_pools.cpp, the log in rt_log.cpp.
#include "host/runtime.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/ascii.h"
#include "host/datasets.h"
#include "host/observer.h"
#include "host/rt_state.h"
#include "host/sqlite_engine.h"

namespace kavhost {

// The state lives behind a pointer, so its address stays the same for the runtime's whole life.
// The service vector, the parse result and gTopState hold raw pointers into it and depend on that.
struct Runtime::Impl {
    rt::State st;
};

namespace {

// Runtimes alive, the newest last, and the one whose module code is running.
std::vector<Runtime *> gRuntimes;
// This and gRunningState change together in RunningScope and are null while no module code runs.
Runtime *gRunning = nullptr;
rt::State *gRunningState = nullptr;
// State of the newest living runtime, kept in step with gRuntimes by the constructor and the
// destructor. currentState falls back on it between module calls.
rt::State *gTopState = nullptr;

// --- control services ----------------------------------------------------------

[[noreturn]] void svcEndProc(int code, int) {
    // Ends the procedure by throwing; runOneStep or callModule catches the exception and returns
    // its code. A call with neither a step nor module code active is logged first.
    rt::State *st = rt::currentState();
    if (st && !st->inStep && st->moduleDepth == 0)
        rt::emitLog(*st, "ERROR: hostEndProc was called outside a step of the procedure.");
    // Thrown even after the error line or without any runtime, because this function must not
    // return to its caller.
    throw rt::EndOfProcedure{code};
}

// Logs the two codes and returns, so unlike svcEndProc it does not end the step.
void svcSysError(int a, int b) {
    if (rt::State *st = rt::currentState())
        rt::emitLog(*st, "ERROR: A host system error occurred (" + std::to_string(a) + "-" +
                             std::to_string(b) + ").");
}

// --- macro services ------------------------------------------------------------

kavMacroTable *svcMacroTable(kavProgram *program) {
    rt::State *st = rt::currentState();
    // The program is identified by address, so one that belongs to another runtime is refused.
    if (!st || program != &st->program) {
        if (st) rt::emitLog(*st, "ERROR: hostMacroTable was given an unknown program.");
        return nullptr;
    }
    return program->macros;
}

int svcSetMacro(kavMacroTable *table, const char *name, int nameLength, const char *value,
                int valueLength, int, int) {
    rt::State *st = rt::currentState();
    if (!st) return 1;
    // An empty value is accepted, even with a null pointer, but an empty name is not. Both texts
    // are bounded by their lengths, so neither needs a terminator.
    if (table != &st->macros || !name || nameLength <= 0 || valueLength < 0 ||
        (valueLength > 0 && !value)) {
        rt::emitLog(*st, "ERROR: hostSetMacro was called with an invalid table, name or value.");
        return 1;
    }
    // Names are stored in upper case, which makes them case-insensitive together with the same
    // conversion in Runtime::macro.
    std::string key = upperAscii(std::string(name, static_cast<size_t>(nameLength)));
    std::string text(value ? value : "", static_cast<size_t>(valueLength));
    // Within a step this macro also carries the step's status. It is copied into the state, where
    // reportOutOfMemory reads it, and this must happen before the move below empties the text.
    if (st->inStep && key == "DI_KAV") {
        st->statusSet = true;
        st->status = text;
    }
    st->macros.values[key] = std::move(text);
    return 0;
}

// --- option services -----------------------------------------------------------

const char *svcGetOption(const char *name, int *length) {
    // Zeroed before the first return, so a null result always comes with length 0.
    if (length) *length = 0;
    rt::State *st = rt::currentState();
    if (!st || !name) return nullptr;
    auto it = st->options.find(upperAscii(name));
    if (it == st->options.end()) return nullptr;
    if (length) *length = static_cast<int>(it->second.size());
    // Points into the options map: the text is valid until setOption changes that option or the
    // runtime goes.
    return it->second.c_str();
}

// Converts exactly length characters and writes no terminator. Each character is read before it is
// written, so text and out may be the same buffer.
void svcUpcase(const char *text, int length, char *out, const unsigned char *table) {
    if (!text || !out) return;
    for (int i = 0; i < length; ++i) {
        // A plain char can be negative for bytes above 127 and would then index before the table.
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = table ? static_cast<char>(table[c]) : upperAscii(static_cast<char>(c));
    }
}

// --- parser services -----------------------------------------------------------

int svcParseSetup(void *parseState) {
    rt::State *st = rt::currentState();
    if (!st || !parseState) return 1;
    uint8_t *ps = static_cast<uint8_t *>(parseState);
    // The parse state receives the address of the runtime's parse result, and that in turn holds
    // the address of the slot array, stored by the constructor. This chain leads from the parse
    // state to the slots.
    void *result = st->parseResult.data();
    // Copied as bytes because the parse state is an untyped block at fixed offsets; memcpy makes
    // no demand on alignment.
    std::memcpy(ps, &result, sizeof result);
    uint16_t status = 0;
    std::memcpy(ps + KAV_PARSE_STATUS_OFFSET, &status, sizeof status);
    return 0;
}

int svcBindCallback(void *routine, void **out, kavProgram *, void *) {
    if (!routine || !out) return 1;
    *out = routine;
    return 0;
}

// The routines the grammar block's callback fields are bound from. The
// host's parser reads the tables itself and never calls through them.
void parserCallback() {
    if (rt::State *st = rt::currentState())
        rt::emitLog(*st, "ERROR: A parser callback of the host was called directly.");
}
void parserCallback2() { parserCallback(); }
void parserCallback3() { parserCallback(); }

int svcParse(void *grammarBlock, void *parseState, int traceMode, int a, int b, int c) {
    rt::State *st = rt::currentState();
    if (!st || !parseState) return 1;
    // In a prepared step the caller has already filled the slots, so nothing is parsed: a zero
    // status and a zero return report success. Other steps go to hostParseStep.
    if (st->prepared) {
        uint16_t status = 0;
        std::memcpy(static_cast<uint8_t *>(parseState) + KAV_PARSE_STATUS_OFFSET, &status,
                    sizeof status);
        return 0;
    }
    return hostParseStep(grammarBlock, parseState, traceMode, a, b, c);
}

kavProgram *svcCurrentProgram() {
    rt::State *st = rt::currentState();
    return st ? &st->program : nullptr;
}

// --- the image-information record ---------------------------------------------

bool checkImage(const kavImageInfo *info, const std::string &what, std::string *error) {
    // Fills in the message if the caller wants one and returns false, so each check below can fail
    // in a single return.
    auto fail = [&](const std::string &why) {
        if (error) *error = what + " is not a KAV module: " + why;
        return false;
    };
    // The checks go from the outside in: marker, magic number and version are confirmed before the
    // procedure list is followed, as its place in the record depends on them.
    if (!info) return fail("mcn_main returned no image-information record.");
    static const char kMarker[] = KAV_IMAGE_MARKER;
    // Padded with zero bytes to the width of the field. The comparison covers the whole field, so
    // a longer marker that merely starts the same is refused.
    char expected[sizeof info->marker] = {};
    std::memcpy(expected, kMarker, sizeof kMarker - 1);
    if (std::memcmp(info->marker, expected, sizeof expected) != 0)
        return fail("the image-information record has no marker \"" KAV_IMAGE_MARKER "\".");
    if (info->magic != KAV_IMAGE_MAGIC) return fail("the image-information record has a wrong magic number.");
    if (info->recordVersion != KAV_IMAGE_VERSION)
        return fail("the image-information record has version " +
                    std::to_string(info->recordVersion) + ", not 8.");
    if (!info->procList || !info->procList[0])
        return fail("the image-information record lists no procedure.");
    const kavProcEntry *entry = info->procList[0];
    // The name is a fixed field of 8 characters padded with blanks, hence the two blanks and
    // memcmp in place of a string comparison.
    if (std::memcmp(entry->moduleName, "oxlkav  ", 8) != 0)
        return fail("its procedure entry does not name the module oxlkav.");
    if (!entry->run) return fail("its procedure entry has no main routine.");
    return true;
}

} // namespace

double missingValue() { return hostMissingValue(); }

namespace rt {
// The runtime whose module is running comes first, so with several runtimes a service acts for the
// one that called it. Returns null when no runtime exists, which the services check for.
State *currentState() {
    if (gRunningState) return gRunningState;
    return gTopState;
}
} // namespace rt

// --- construction --------------------------------------------------------------

bool validThreadCount(const std::string &text) {
    int n = 0;
    // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing text.
    // "8" passes; "", " 8", "8x" and "0" do not, and a number too large for int fails through ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= 1 &&
           n <= kMaxThreads;
}

int defaultThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    // Counts the CPUs the calling thread may run on, not those of the machine: with 4 of 64
    // allowed, the result is 4. If the call fails, n stays 0 and is raised to 1 below.
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) n = 1;
    // Capped at the same limit validThreadCount uses, so the default passes that check.
    return n < kMaxThreads ? n : kMaxThreads;
}

// Fills the service vector, then sets the pointers inside the state, and registers the runtime
// only after that.
Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
    rt::State &st = impl_->st;
    st.options["THREADS"] = std::to_string(defaultThreadCount());
    kavServices &v = st.vector;
    v.size = sizeof(kavServices);
    v.version = KAV_SERVICES_VERSION;
    rt::installMemoryServices(v);
    // The heap is a member of the state and not an entry of the pools map, so poolBlockCount looks
    // at it separately.
    st.heap.heap = true;
    v.memory.hostHeap = &st.heap;
    rt::installLogServices(v);
    v.control.hostEndProc = svcEndProc;
    v.control.hostSysError = svcSysError;
    v.control.missingValue = missingValue();
    v.macro.hostMacroTable = svcMacroTable;
    v.macro.hostSetMacro = svcSetMacro;
    v.option.hostGetOption = svcGetOption;
    v.option.hostUpcase = svcUpcase;
    // Covers all 256 byte values, so svcUpcase gives the same result with this table as with none.
    for (int c = 0; c < 256; ++c)
        st.upcaseTable[static_cast<size_t>(c)] = static_cast<unsigned char>(upperAscii(static_cast<char>(c)));
    v.option.upcaseTable = st.upcaseTable.data();
    v.parser.hostParseSetup = svcParseSetup;
    v.parser.hostBindCallback = svcBindCallback;
    v.parser.parserRoutine1 = reinterpret_cast<void *>(&parserCallback);
    v.parser.parserRoutine2 = reinterpret_cast<void *>(&parserCallback2);
    v.parser.parserRoutine3 = reinterpret_cast<void *>(&parserCallback3);
    v.parser.hostParse = svcParse;
    v.parser.hostCurrentProgram = svcCurrentProgram;
    installDataServices(v);
    rt::installProgressServices(v);

    st.hostContext = &st;
    st.program.macros = &st.macros;
    // The address is stored, not a copy, so the slot array must stay where it is; the code here
    // clears it in place and does not resize it.
    kavSlot *slotArray = st.slots.data();
    std::memcpy(st.parseResult.data() + KAV_PARSE_RESULT_SLOTS_OFFSET, &slotArray,
                sizeof slotArray);
    // Built in place: GCC 12 at -O3 takes assigning a literal to the fresh
    // map entry for an overlapping copy (a false -Wrestrict).
    st.libraries.emplace("WORK", std::string(1, '.'));

    // From here on currentState can return this state, so everything above must be finished.
    gRuntimes.push_back(this);
    gTopState = &st;

    // The data-set engines report through whichever runtime is current.
    DataLog log;
    // The handlers capture nothing and look up the runtime when called. They therefore stay usable
    // after this runtime is destroyed, and each constructor can install the same set again.
    log.error = [](const std::string &s) {
        if (rt::State *cur = rt::currentState()) rt::emitHostLog(*cur, "ERROR: ", s);
    };
    log.warning = [](const std::string &s) {
        if (rt::State *cur = rt::currentState()) rt::emitHostLog(*cur, "WARNING: ", s);
    };
    log.note = [](const std::string &s) {
        if (rt::State *cur = rt::currentState()) rt::emitHostLog(*cur, "", s);
    };
    log.outputFailed = [] {
        if (rt::State *cur = rt::currentState()) cur->outputFailed = true;
    };
    // This flag decides the fate of the step's outputs: runOneStep passes it to endOutputGroup,
    // which then commits none.
    log.inputFailed = [] {
        if (rt::State *cur = rt::currentState()) cur->inputFailed = true;
    };
    setDataLog(log);
}

Runtime::~Runtime() {
    rt::State &st = impl_->st;
    // Clears both globals so that currentState cannot return a destroyed state.
    if (gRunning == this) {
        gRunning = nullptr;
        gRunningState = nullptr;
    }
    // Runtimes may go in any order, so this one is removed by value and the newest of the rest
    // becomes the fallback. With A, B and C alive, destroying B leaves C on top.
    gRuntimes.erase(std::remove(gRuntimes.begin(), gRuntimes.end(), this), gRuntimes.end());
    gTopState = gRuntimes.empty() ? nullptr : &gRuntimes.back()->impl_->st;
    // Data-set records belong to the engine, which serves every runtime:
    // release them when the last runtime goes.
    if (gRuntimes.empty()) releaseAll();
    rt::releaseAllMemory(st);
    // Only loadModule sets the handle; a linked-in module leaves nothing to unload.
    if (st.dlHandle) dlclose(st.dlHandle);
}

Runtime &Runtime::current() {
    // Chooses as currentState does, but throws where that returns null.
    if (gRunning) return *gRunning;
    if (gRuntimes.empty()) throw std::logic_error("no host runtime exists");
    return *gRuntimes.back();
}

// This is the live vector, so later changes by setUpcaseService and setProgressService show
// through the pointer.
const kavServices *Runtime::services() const { return &impl_->st.vector; }

// --- log -----------------------------------------------------------------------

void Runtime::setLogFile(const std::string &path) {
    rt::State &st = impl_->st;
    if (st.logFile.is_open()) st.logFile.close();
    // A failed earlier open leaves error flags on the stream; they are reset before the new open,
    // which truncates the file.
    st.logFile.clear();
    st.logFile.open(path, std::ios::out | std::ios::trunc);
    if (!st.logFile.is_open())
        throw std::runtime_error("cannot open the log file " + path + ": " +
                                 std::strerror(errno));
    st.logFilePath = path;
}

void Runtime::setQuiet(bool quiet) { impl_->st.quiet = quiet; }
void Runtime::setTerminalLog(bool enabled) { impl_->st.terminal = enabled; }
void Runtime::logError(const std::string &text) { rt::emitHostLog(impl_->st, "ERROR: ", text); }
void Runtime::logWarning(const std::string &text) { rt::emitHostLog(impl_->st, "WARNING: ", text); }
void Runtime::logNote(const std::string &text) { rt::emitHostLog(impl_->st, "", text); }
const std::vector<std::string> &Runtime::logLines() const { return impl_->st.lines; }
// Drops the kept lines and their byte count together. The error and warning counts go on, so
// errorCount still covers the cleared lines.
void Runtime::clearLog() {
    impl_->st.lines.clear();
    impl_->st.keptLogBytes = 0;
}
uint64_t Runtime::errorCount() const { return impl_->st.errorMessages; }
uint64_t Runtime::warningCount() const { return impl_->st.warningMessages; }

// --- memory --------------------------------------------------------------------

void Runtime::setMemoryLimit(uint64_t bytes) { impl_->st.memoryLimit = bytes; }
uint64_t Runtime::bytesInUse() const { return impl_->st.bytesInUse; }
uint64_t Runtime::memoryLimit() const { return impl_->st.memoryLimit; }
uint64_t Runtime::peakBytesInUse() const { return impl_->st.peakBytesInUse; }
// Restarts from the current use and not from 0, since memory still held belongs to the next peak
// too.
void Runtime::resetPeakBytes() { impl_->st.peakBytesInUse = impl_->st.bytesInUse; }
void Runtime::recordPeaks(bool enabled) {
    impl_->st.recordingPeaks = enabled;
    // Switching on starts a new list; switching off keeps the old one so that it can still be
    // read.
    if (enabled) impl_->st.recordedPeaks.clear();
}
const std::vector<uint64_t> &Runtime::recordedPeaks() const { return impl_->st.recordedPeaks; }

bool Runtime::poolAlive(kavPool *pool) const {
    // The pointer serves only as a key and is not followed, so it is fine to ask about a pool that
    // has been released.
    return pool && impl_->st.pools.count(pool) != 0;
}
size_t Runtime::poolCount() const { return impl_->st.pools.size(); }
size_t Runtime::poolBlockCount(kavPool *pool) const {
    const rt::State &st = impl_->st;
    if (pool == &st.heap) return st.heap.blocks.size();
    auto it = st.pools.find(pool);
    return it == st.pools.end() ? 0 : it->second->blocks.size();
}

// --- macros, options, libraries ---------------------------------------------------

void Runtime::setMacro(const std::string &name, const std::string &value) {
    impl_->st.macros.values[upperAscii(name)] = value;
}

std::string Runtime::macro(const std::string &name) const {
    const auto &values = impl_->st.macros.values;
    auto it = values.find(upperAscii(name));
    // An unset macro and one with an empty value look the same to the caller.
    return it == values.end() ? std::string() : it->second;
}

void Runtime::setOption(const std::string &name, const std::string &value) {
    // The value is not checked here. A THREADS value that validThreadCount refuses makes
    // runOneStep use 1 thread.
    impl_->st.options[upperAscii(name)] = value;
}

void Runtime::setUpcaseService(bool enabled) {
    impl_->st.vector.option.hostUpcase = enabled ? svcUpcase : nullptr;
}

kavProgram *Runtime::program() { return &impl_->st.program; }

void Runtime::setLibrary(const std::string &name, const std::string &directory,
                         LibraryEngine engine) {
    impl_->st.libraries[upperAscii(name)] = directory;
    // A plain assignment ends a command-line mapping, so setCommandLineLibrary must record its
    // option after it calls this.
    impl_->st.commandLineLibraries.erase(upperAscii(name));
    // CSV is the default and is represented by having no entry, which libraryEngine relies on.
    if (engine == LibraryEngine::Csv) impl_->st.libraryEngines.erase(upperAscii(name));
    else impl_->st.libraryEngines[upperAscii(name)] = engine;
}

LibraryEngine Runtime::libraryEngine(const std::string &name) const {
    auto it = impl_->st.libraryEngines.find(upperAscii(name));
    return it == impl_->st.libraryEngines.end() ? LibraryEngine::Csv : it->second;
}

void Runtime::setDataSetResolver(DataSetResolver resolver) {
    impl_->st.resolver = std::move(resolver);
}

kavDataSet *Runtime::openDataSet(const DataSetName &name, bool output, std::string *why,
                                 bool *unassigned) {
    *unassigned = false;
    // The resolver has the first say. A data set from it is final, and so is null with a reason;
    // null without a reason lets the library lookup below go on.
    if (impl_->st.resolver) {
        std::string refused;
        if (kavDataSet *ds = impl_->st.resolver(name, output, &refused)) return ds;
        if (!refused.empty()) {
            *why = refused;
            return nullptr;
        }
    }
    std::string location;
    // A name with a path needs no library: the location stays empty and the CSV engine opens it.
    if (name.path.empty()) {
        location = libraryDirectory(name.library);
        // Reported through the flag alone, without a reason text, so the caller can tell a missing
        // library from a failed open.
        if (location.empty()) {
            *unassigned = true;
            return nullptr;
        }
        if (libraryEngine(name.library) == LibraryEngine::Sqlite)
            return output ? sqlite::openOutput(name, location, why)
                          : sqlite::openInput(name, location, why);
    }
    return output ? openCsvOutput(name, location, why) : openCsvInput(name, location, why);
}

void Runtime::setCommandLineLibrary(const std::string &name, const std::string &directory,
                                    const std::string &option, LibraryEngine engine) {
    setLibrary(name, directory, engine);
    // Stored last because setLibrary erases the entry for this name.
    impl_->st.commandLineLibraries[upperAscii(name)] = option;
}

std::string Runtime::commandLineMapping(const std::string &name) const {
    const auto &libs = impl_->st.commandLineLibraries;
    auto it = libs.find(upperAscii(name));
    return it == libs.end() ? std::string() : it->second;
}

std::string Runtime::libraryDirectory(const std::string &name) const {
    const auto &libs = impl_->st.libraries;
    auto it = libs.find(upperAscii(name));
    return it == libs.end() ? std::string() : it->second;
}

// --- the module ----------------------------------------------------------------

bool Runtime::loadModule(const std::string &path, std::string *error) {
    rt::State &st = impl_->st;
    // A set procEntry is what marks a module as loaded, and a runtime takes just one.
    if (st.procEntry) {
        if (error) *error = "a module is already loaded (" + st.modulePath + ").";
        return false;
    }
    // Discards any older message, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves the symbols here, so a missing one fails the load and not a later step.
    // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded afterwards.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        if (error) *error = "cannot load the module " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    dlerror();
    void *sym = dlsym(handle, KAV_ENTRY_NAME);
    if (!sym) {
        dlclose(handle);
        if (error) *error = "the module " + path + " does not export " KAV_ENTRY_NAME ".";
        return false;
    }
    auto entry = reinterpret_cast<kavMcnMain>(sym);
    const kavImageInfo *info = entry(&st.vector, st.hostContext);
    if (!checkImage(info, "the module " + path, error)) {
        dlclose(handle);
        return false;
    }
    // The state is written only after all checks have passed, so after a failed load another
    // module can be tried.
    st.dlHandle = handle;
    st.image = info;
    st.procEntry = info->procList[0];
    st.modulePath = path;
    return true;
}

bool Runtime::useModule(kavMcnMain entry, std::string *error) {
    rt::State &st = impl_->st;
    if (st.procEntry) {
        if (error) *error = "a module is already loaded (" + st.modulePath + ").";
        return false;
    }
    if (!entry) {
        if (error) *error = "no mcn_main was given.";
        return false;
    }
    // The same handshake as in loadModule, but without a library handle, so the destructor has
    // nothing to close.
    const kavImageInfo *info = entry(&st.vector, st.hostContext);
    if (!checkImage(info, "the linked-in module", error)) return false;
    st.image = info;
    st.procEntry = info->procList[0];
    st.modulePath = "(linked in)";
    return true;
}

bool Runtime::moduleLoaded() const { return impl_->st.procEntry != nullptr; }

namespace {
// Makes a runtime the one whose module code is running, for a scope.
class RunningScope {
public:
    // Saves the previous pair so that scopes can nest: when runtime A's module is running and B's
    // is entered, leaving B makes A current again.
    RunningScope(Runtime *rt, rt::State *st) : prev_(gRunning), prevState_(gRunningState) {
        gRunning = rt;
        gRunningState = st;
        // Counts the open scopes of this state; svcEndProc uses it to recognise calls made outside
        // module code.
        ++st->moduleDepth;
        st_ = st;
    }
    // Also runs when svcEndProc's exception leaves the scope, which keeps the globals right on
    // that path.
    ~RunningScope() {
        --st_->moduleDepth;
        gRunning = prev_;
        gRunningState = prevState_;
    }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

private:
    Runtime *prev_;
    rt::State *prevState_;
    rt::State *st_ = nullptr;
};
} // namespace

int Runtime::callModule(const std::function<void()> &body) {
    rt::State &st = impl_->st;
    RunningScope scope(this, &st);
    try {
        body();
    } catch (const rt::EndOfProcedure &end) {
        return end.code;
    }
    return kNoEndCode;
}

// --- observers -------------------------------------------------------------------

void Runtime::addObserver(StepObserver *observer) {
    // Only the pointer is stored, so the observer must live until it is removed. One added twice
    // is called twice, and a single removeObserver takes out both entries.
    if (observer) impl_->st.observers.push_back(observer);
}

void Runtime::removeObserver(StepObserver *observer) {
    auto &obs = impl_->st.observers;
    obs.erase(std::remove(obs.begin(), obs.end(), observer), obs.end());
}

void Runtime::setProgressService(bool enabled) {
    rt::State &st = impl_->st;
    // The size says how much of the vector is present. With the service off it reports the base
    // size and the progress group is emptied, so both give the same answer.
    st.vector.size = enabled ? sizeof(kavServices) : KAV_SERVICES_BASE_SIZE;
    if (enabled) rt::installProgressServices(st.vector);
    else st.vector.progress = kavProgressServices{};
}

// --- slots ---------------------------------------------------------------------

kavSlot *Runtime::slots() { return impl_->st.slots.data(); }

int32_t *Runtime::roleList(const std::vector<int32_t> &varNums) {
    if (varNums.empty()) return nullptr;
    // The state owns a copy of the numbers. The returned pointer ends with clearSlots, and also at
    // the start and end of a step that is not prepared. An empty list gives null.
    impl_->st.roleLists.push_back(varNums);
    return impl_->st.roleLists.back().data();
}

void Runtime::clearSlots() {
    rt::State &st = impl_->st;
    // Cleared in place, which keeps the address in the parse result valid. The role lists go at
    // the same time, as pointers to them are meant for the slots.
    std::memset(static_cast<void *>(st.slots.data()), 0, sizeof(kavSlot) * st.slots.size());
    st.roleLists.clear();
}

// --- steps ---------------------------------------------------------------------

namespace {
std::string trimRight(const std::string &s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Every step that ends out of memory says so in an error line: the module
// has no message of its own on some of its paths, and none at all when it
// cannot start. The host knows which allocation it refused.
void reportOutOfMemory(rt::State &st, int code) {
    const bool refused = st.limitRefusals.count != 0 || st.systemRefusals.count != 0;
    // A status set by the procedure decides: if it recovered from refused allocations and reported
    // success, the step is not out of memory. Without a status, a refusal together with a nonzero
    // end code counts.
    if (st.statusSet)
        st.outOfMemory = trimRight(st.status) == "STATUS=KAVRC_OUTOFMEMORY";
    else
        st.outOfMemory = refused && code != 0;
    if (!st.outOfMemory) return;
    // A refusal by the limit is reported ahead of one by the system. The message gives the size of
    // the first refusal and, if there were more, their number.
    if (st.limitRefusals.count != 0) {
        uint64_t n = st.limitRefusals.count;
        rt::emitLog(st, "ERROR: The step ran out of memory: an allocation of " +
                            std::to_string(st.limitRefusals.firstBytes) +
                            " bytes would have passed the memory limit of " +
                            std::to_string(st.memoryLimit) + " bytes" +
                            (n > 1 ? " (" + std::to_string(n) + " allocations were refused)." : "."));
    } else if (st.systemRefusals.count != 0) {
        rt::emitLog(st, "ERROR: The step ran out of memory: the system could not provide " +
                            std::to_string(st.systemRefusals.firstBytes) + " bytes.");
    } else if (st.errorMessages == st.errorsAtStart) {
        // The procedure reported the condition but the host refused nothing. The line is written
        // only if the step has logged no error so far, so it does not add to a message already
        // there.
        rt::emitLog(st, "ERROR: The step ran out of memory.");
    }
}

// Runs one step from reset to release. After the procedure the order is fixed: judge the memory,
// commit or drop the outputs, tell the observers, then free what the step held.
int runOneStep(Runtime *self, rt::State &st, bool prepared) {
    // This and the next refusal return before any observer is told, so a SummaryRecorder has no
    // record of such a step.
    if (!st.procEntry) {
        rt::emitLog(st, "ERROR: No module is loaded; the step cannot run.");
        return kHostFailureEndCode;
    }
    if (st.inStep) {
        rt::emitLog(st, "ERROR: A step was started while another one is running.");
        return kHostFailureEndCode;
    }
    st.inStep = true;
    st.prepared = prepared;
    st.outputFailed = false;
    st.inputFailed = false;
    st.outOfMemory = false;
    st.statusSet = false;
    st.status.clear();
    st.limitRefusals = {};
    st.systemRefusals = {};
    // Kept so that reportOutOfMemory can tell whether this step has logged an error.
    st.errorsAtStart = st.errorMessages;
    // A new number for each step; releaseStepMemory gets it at the end to free that step's memory.
    // Between steps stepSerial is 0.
    st.stepSerial = ++st.lastStep;
    {
        auto threads = st.options.find("THREADS");
        int n = 1;
        // The check comes first so that stoi cannot throw; a missing or invalid option leaves 1
        // thread.
        if (threads != st.options.end() && validThreadCount(threads->second)) n = std::stoi(threads->second);
        setFormatThreads(n);
        st.stepThreads = n;
    }
    beginOutputGroup();
    // A prepared step keeps the slots and role lists its caller filled in; any other starts from
    // zeroed ones, for its parser to fill.
    if (!prepared) {
        std::memset(static_cast<void *>(st.slots.data()), 0, sizeof(kavSlot) * st.slots.size());
        st.roleLists.clear();
    }

    for (StepObserver *o : st.observers) o->stepStarted(st.source);
    // Stays in force unless the procedure ends through svcEndProc, so a plain return and a host
    // exception both count as host failures.
    int code = kHostFailureEndCode;
    {
        RunningScope scope(self, &st);
        try {
            st.procEntry->run();
            // The procedure is expected to leave by the exception from svcEndProc, so reaching
            // this line is an error in itself.
            rt::emitLog(st, "ERROR: The procedure returned without ending the step.");
        } catch (const rt::EndOfProcedure &end) {
            code = end.code;
        } catch (const std::exception &e) {
            rt::emitHostLog(st, "ERROR: ", std::string("The step failed in the host: ") + e.what());
        }
    }

    // Must come before stepEnded, because SummaryRecorder ignores log lines once the step has
    // ended.
    reportOutOfMemory(st, code);
    {
        // The outputs the step closed are committed together, or, after an
        // input that could not be read to its end, none of them. What the
        // data-set engine reports goes to this runtime.
        RunningScope scope(self, &st);
        // The first argument is whether to commit, the second the reason if not.
        endOutputGroup(!st.inputFailed, "an input could not be read to its end");
    }
    // Called while the slots and data sets still exist, since SummaryRecorder::stepEnded reads the
    // written outputs from them.
    for (StepObserver *o : st.observers) o->stepEnded(code);
    rt::releaseStepMemory(st, st.stepSerial);
    // After a prepared step the data sets and slots are left for the caller, who set them up.
    if (!prepared) {
        releaseAll();
        std::memset(static_cast<void *>(st.slots.data()), 0, sizeof(kavSlot) * st.slots.size());
        st.roleLists.clear();
    }
    st.stepSerial = 0;
    // Cleared only now, so a step started from an observer's stepEnded would still be refused.
    st.inStep = false;
    st.prepared = false;
    return code;
}
} // namespace

int Runtime::runStep(const StepSource &source) {
    impl_->st.source = source;
    return runOneStep(this, impl_->st, false);
}

int Runtime::runPreparedStep() {
    // Replaces the source of the step before, which observers would otherwise be given again.
    impl_->st.source = StepSource{};
    return runOneStep(this, impl_->st, true);
}

const StepSource &Runtime::stepSource() const { return impl_->st.source; }
bool Runtime::stepPrepared() const { return impl_->st.prepared; }
bool Runtime::stepOutputFailed() const { return impl_->st.outputFailed; }
void Runtime::markOutputFailed() { impl_->st.outputFailed = true; }
bool Runtime::stepInputFailed() const { return impl_->st.inputFailed; }
void Runtime::markInputFailed() { impl_->st.inputFailed = true; }
bool Runtime::stepOutOfMemory() const { return impl_->st.outOfMemory; }
// runOneStep resets the same flags, but only once a step really starts; after a refused start the
// old values remain unless they are cleared here.
void Runtime::clearStepFlags() {
    impl_->st.outputFailed = false;
    impl_->st.inputFailed = false;
    impl_->st.outOfMemory = false;
}
void Runtime::setStrict(bool strict) { impl_->st.strict = strict; }
bool Runtime::strict() const { return impl_->st.strict; }

} // namespace kavhost
