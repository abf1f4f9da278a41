// kav: runs a program of the host's statement language with the KAV module.
//
//   kav run PROGRAM.kav [--work DIR] [--lib NAME=DIR] [--log FILE]
//                       [--option NAME=VALUE] [--memory-limit BYTES] [--threads N]
//                       [--quiet] [--strict] [--module PATH] [--summary FILE]
//                       [--outputs-in DIR]
//   kav report | explain | export PROGRAM.kav ... (apps/kav/commands.h)
//   kav batch MANIFEST ... (the Python package's kav.batch, apps/kav/batch.cpp)
//   kav run --help | kav --help | --version
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "apps/kav/commands.h"
#include "apps/kav/module_path.h"
#include "apps/kav/options.h"
#include "host/ascii.h"
#include "host/datasets.h"
#include "host/output_overlay.h"
#include "host/program.h"
#include "host/progress_line.h"
#include "host/result_tables.h"
#include "host/run_summary.h"
#include "host/runtime.h"

namespace {

#ifndef KAV_MODULE_FROM_BIN
// A build may define another place. It must be a string literal, because the usage text below
// joins it with its neighbours at compile time.
#define KAV_MODULE_FROM_BIN "../lib/kav"
#endif

constexpr const char kVersion[] = "kav 4.2M2.001";
// --lib NAME=sqlite:FILE maps a library to a SQLite database.
constexpr const char kSqlitePrefix[] = "sqlite:";

constexpr const char kUsage[] =
    "Usage: kav run PROGRAM.kav [options]\n"
    "       kav report PROGRAM.kav [--out FILE.html] [--log FILE] [--explanation FILE]\n"
    "       kav explain PROGRAM.kav [--json FILE]\n"
    "       kav export PROGRAM.kav --xlsx FILE\n"
    "       kav batch MANIFEST [options]   (kav batch --help)\n"
    "       kav --help\n"
    "       kav --version\n"
    "\n"
    "Options of run:\n"
    "  --work DIR            directory of the library WORK (default: the current directory)\n"
    "  --lib NAME=DIR        map the library NAME to the directory DIR (repeatable)\n"
    "  --lib NAME=sqlite:FILE  map the library NAME to the SQLite database FILE\n"
    "  --log FILE            write the log to FILE as well as to standard error\n"
    "  --option NAME=VALUE   set a host option, for example --option DEBUG=SYN (repeatable)\n"
    "  --memory-limit BYTES  cap the bytes the module's memory pools may hold together\n"
    "  --threads N           worker threads of the searches (default: the CPUs kav may use)\n"
    "  --quiet               print only ERROR lines of the log to standard error\n"
    "  --strict              a step that logged an ERROR or WARNING line fails (exit 1)\n"
    "  --module PATH         the module to load (default: $KAV_MODULE, else the module\n"
    "                        beside kav or in " KAV_MODULE_FROM_BIN " from its directory)\n"
    "  --summary FILE        write a JSON summary of the run to FILE\n"
    "  --outputs-in DIR      write every output under DIR (as DIR/ followed by the\n"
    "                        absolute path of the place the program names) and read\n"
    "                        it from there in later steps; the program's own places\n"
    "                        are not written\n"
    "\n"
    "report, explain and export read a finished run; they take --work DIR and\n"
    "--lib NAME=DIR as run does, explain also --module PATH and --quiet.\n"
    "\n"
    "Exit status: 0 when every step ended with STATUS=KAVRC_SUCCESSFUL, 1 when a step\n"
    "ended with another status (or, with --strict, logged an error or a warning), 2 when\n"
    "the host could not run a step, read an input to its end or write an output.\n";

// What parseArguments collects for run. A memoryLimit of 0 means none was given, which is why the
// parser refuses 0 as a value. workGiven tells a --work option from the default directory, even
// when both name the same place.
struct Options {
    std::string program;
    std::string work = ".";
    std::vector<std::pair<std::string, std::string>> libs;
    std::vector<std::pair<std::string, std::string>> options;
    std::string logFile;
    uint64_t memoryLimit = 0;
    bool quiet = false;
    bool strict = false;
    bool workGiven = false;
    std::string module;
    std::string summary;
    std::string outputsIn;
};

// Neither this type nor HelpRequest derives from std::exception, so main needs a handler of its
// own for each; the general handler there would not catch them.
struct UsageError {
    std::string message;
};
struct HelpRequest {};

// Letters are tested as ASCII ranges, so the locale has no effect. OUT_1 passes; 1OUT, MY-LIB and
// a name of nine characters do not.
bool validLibraryName(const std::string &name) {
    if (name.empty() || name.size() > 8) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

std::pair<std::string, std::string> splitAssignment(const std::string &option,
                                                    const std::string &text) {
    // The split is at the first "=", so a value may itself contain one. An empty value passes
    // here: DEBUG= gives DEBUG and "", and the --lib branch refuses that case itself.
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError{option + " expects NAME=VALUE, not \"" + text + "\"."};
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Also false when stat fails, for example for a path that does not exist or cannot be reached.
bool isDirectory(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Checks the arguments from left to right and throws at the first bad one, without opening a file
// or touching the runtime. What concerns the whole command line, a missing program and the
// --outputs-in directory, is checked after the loop.
Options parseArguments(int argc, char **argv) {
    Options opts;
    bool haveProgram = false;
    for (kavapp::OptionReader args(argc, argv, 2); args.next();) {
        const std::string &arg = args.name();
        const bool inlineValue = args.inlineValue();
        auto takeValue = [&] {
            std::string value;
            if (!args.takeValue(&value)) throw UsageError{arg + " expects a value."};
            return value;
        };
        // Help ends the parse at once, so arguments after it are not checked, while a mistake
        // before it is reported instead.
        if (arg == "--help" || arg == "-h") {
            throw HelpRequest{};
        } else if (arg == "--work") {
            opts.work = takeValue();
            opts.workGiven = true;
            if (opts.work.empty()) throw UsageError{"--work expects a directory."};
        } else if (arg == "--lib") {
            auto lib = splitAssignment(arg, takeValue());
            if (!validLibraryName(lib.first))
                throw UsageError{"\"" + lib.first +
                                 "\" is not a library name (1 to 8 letters, digits or _, not "
                                 "starting with a digit)."};
            if (lib.second.empty()) throw UsageError{"--lib " + lib.first + "= names no directory."};
            // With the bare prefix the second part is not empty, so the check above lets it
            // through; it needs this one to be refused.
            if (lib.second == kSqlitePrefix)
                throw UsageError{"--lib " + lib.first + "=sqlite: names no database file."};
            // Libraries are kept in the order given, repeats included, and run assigns them in
            // that order.
            opts.libs.push_back(lib);
        } else if (arg == "--log") {
            opts.logFile = takeValue();
            if (opts.logFile.empty()) throw UsageError{"--log expects a file name."};
        } else if (arg == "--option") {
            opts.options.push_back(splitAssignment(arg, takeValue()));
        } else if (arg == "--memory-limit") {
            std::string text = takeValue();
            uint64_t bytes = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
            // The whole text must be one decimal number that fits 64 bits. For 10MB the conversion
            // stops at M, so end is not the end of the text; -5 fails because an unsigned
            // conversion takes no sign; a number too large sets ec.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || bytes == 0)
                throw UsageError{"--memory-limit expects a positive number of bytes, not \"" +
                                 text + "\"."};
            opts.memoryLimit = bytes;
        } else if (arg == "--threads") {
            std::string text = takeValue();
            if (!kavhost::validThreadCount(text))
                throw UsageError{"--threads expects a number of threads from 1 to " +
                                 std::to_string(kavhost::kMaxThreads) + ", not \"" + text + "\"."};
            // Becomes an ordinary host option in the same list as --option, so when both set
            // THREADS they are applied in command-line order.
            opts.options.emplace_back("THREADS", text);
        } else if (arg == "--quiet") {
            if (inlineValue) throw UsageError{"--quiet takes no value."};
            opts.quiet = true;
        } else if (arg == "--strict") {
            if (inlineValue) throw UsageError{"--strict takes no value."};
            opts.strict = true;
        } else if (arg == "--module") {
            opts.module = takeValue();
            if (opts.module.empty()) throw UsageError{"--module expects a path."};
        } else if (arg == "--summary") {
            opts.summary = takeValue();
            if (opts.summary.empty()) throw UsageError{"--summary expects a file name."};
        } else if (arg == "--outputs-in") {
            opts.outputsIn = takeValue();
            if (opts.outputsIn.empty()) throw UsageError{"--outputs-in expects a directory."};
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            throw UsageError{"unknown option " + arg + "."};
        } else {
            if (haveProgram) throw UsageError{"more than one program was given."};
            opts.program = arg;
            haveProgram = true;
        }
    }
    if (!haveProgram) throw UsageError{"no program was given."};
    // This directory must exist beforehand, unlike those of --work and --lib, whose absence gives
    // just a warning in run.
    if (!opts.outputsIn.empty() && !isDirectory(opts.outputsIn))
        throw UsageError{"the directory " + opts.outputsIn + " given with --outputs-in does not exist."};
    return opts;
}

// Returns the exit status 2 so that a caller can report and leave in one statement. The text goes
// to standard error, whereas requested help goes to standard output with status 0.
int usage(const std::string &message) {
    std::fprintf(stderr, "kav: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Writes the summary of a finished run; false (after logging why) when it
// cannot be written.
bool writeRunSummary(kavhost::Runtime &runtime, const std::string &file,
                     const std::string &program, const kavhost::ProgramResult &result,
                     const kavhost::SummaryRecorder &recorder) {
    std::string text, error;
    // Building the text comes before the file is touched, so an input failure here leaves an
    // existing summary as it was. Exceptions of other types pass through to main, which also ends
    // with status 2.
    try {
        text = kavhost::summaryJson(program, result, recorder);
    } catch (const kavhost::ReportInputError &e) {
        runtime.logError(std::string("The run summary cannot be written: ") + e.what());
        return false;
    }
    if (!kavhost::writeFileAtomically(file, text, &error)) {
        runtime.logError("The run summary cannot be written: " + error);
        return false;
    }
    return true;
}

// Sets up the runtime, loads the module, then runs the program; the setup must be complete before
// runProgram. The result is the program's own exit status, or 2 when the log file, the module or
// the summary fails.
int run(const Options &opts) {
    kavhost::removeTemporaryFilesOnSignals();
    kavhost::Runtime runtime;
    runtime.setQuiet(opts.quiet);
    runtime.setStrict(opts.strict);
    // The log file is opened before the libraries are checked, so that their warnings can reach
    // it. Its failure is printed directly, as there is no log file to write it to.
    if (!opts.logFile.empty()) {
        try {
            runtime.setLogFile(opts.logFile);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kav: %s\n", e.what());
            return 2;
        }
    }
    // A directory given on the command line is registered together with the option's text, while
    // the default goes through the plain call, so the runtime can tell the two apart.
    if (opts.workGiven) runtime.setCommandLineLibrary("WORK", opts.work, "--work " + opts.work);
    else runtime.setLibrary("WORK", opts.work);
    if (!isDirectory(opts.work))
        runtime.logWarning("The directory " + opts.work + " of library WORK does not exist.");
    for (const auto &[name, location] : opts.libs) {
        // Worded as the LIBNAME statement words it: the name upper-cased.
        const std::string upperName = kavhost::upperAscii(name);
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test.
        const bool sqlite = location.rfind(kSqlitePrefix, 0) == 0;
        // sizeof counts the terminating zero, so one is taken off: 8 - 1 = 7 characters are cut,
        // and sqlite:/d/a.db gives /d/a.db.
        const std::string dir = sqlite ? location.substr(sizeof kSqlitePrefix - 1) : location;
        runtime.setCommandLineLibrary(name, dir, "--lib " + upperName + "=" + location,
                                      sqlite ? kavhost::LibraryEngine::Sqlite
                                             : kavhost::LibraryEngine::Csv);
        struct stat sb;
        const bool file = stat(dir.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
        // A SQLite library must be a regular file and a CSV library a directory. A mismatch is a
        // warning and the run goes on.
        if (sqlite && !file)
            runtime.logWarning("The database file " + dir + " of library " + upperName +
                               (isDirectory(dir) ? " is a directory." : " does not exist."));
        else if (!sqlite && !isDirectory(dir))
            runtime.logWarning("The directory " + dir + " of library " + upperName +
                               " does not exist.");
    }
    for (const auto &[name, value] : opts.options) runtime.setOption(name, value);
    if (!opts.outputsIn.empty()) kavhost::redirectOutputs(runtime, opts.outputsIn);
    if (opts.memoryLimit != 0) runtime.setMemoryLimit(opts.memoryLimit);

    std::string module = kavapp::modulePath(opts.module);
    std::string error;
    // Without the module no step can run, so the function leaves before the program is read and
    // before a summary is started.
    if (!runtime.loadModule(module, &error)) {
        runtime.logError("The module could not be loaded: " + error);
        return 2;
    }
    // One updating progress line when standard error is a terminal.
    kavhost::ProgressLine progress(stderr, kavhost::progressDelay());
    // The runtime gets the address of the observer, so progress and recorder must stay alive until
    // runProgram has returned. Quiet runs and redirected output get no progress line.
    if (!opts.quiet && isatty(STDERR_FILENO)) runtime.addObserver(&progress);
    // Built even without --summary, since the call below names it, but it is registered as an
    // observer just when a summary is wanted.
    kavhost::SummaryRecorder recorder(runtime);
    if (!opts.summary.empty()) runtime.addObserver(&recorder);
    kavhost::ProgramResult result = kavhost::runProgram(runtime, opts.program);
    // A summary that cannot be written replaces the program's status with 2, even when the steps
    // succeeded.
    if (!opts.summary.empty() && !writeRunSummary(runtime, opts.summary, opts.program, result,
                                                   recorder))
        return 2;
    return result.exitStatus;
}

} // namespace

// Picks the command from the first argument and returns its result as the exit status. Help and
// version are answered first, without reading further arguments.
int main(int argc, char **argv) {
    if (argc < 2) return usage("no command was given.");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("%s\n", kVersion);
        return 0;
    }
    // These commands get the full argument list and parse it themselves, from index 2 on as run
    // does. They are called outside the try block below, so its handlers do not apply to them.
    if (command == "report") return kavapp::reportCommand(argc, argv);
    if (command == "explain") return kavapp::explainCommand(argc, argv);
    if (command == "export") return kavapp::exportCommand(argc, argv);
    if (command == "batch") return kavapp::batchCommand(argc, argv);
    if (command != "run") return usage("unknown command \"" + command + "\".");
    try {
        // The arguments are parsed in full before run is entered, so a usage error leaves no log
        // file or other output behind.
        return run(parseArguments(argc, argv));
    } catch (const HelpRequest &) {
        std::fputs(kUsage, stdout);
        return 0;
    } catch (const UsageError &e) {
        return usage(e.message);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kav: %s\n", e.what());
        return 2;
    }
}
