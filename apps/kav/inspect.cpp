/*
 * Rebuilds what a run would have seen, without running anything. inspectProgram hands the program
 * text to the host's runner with a step callback that splits the step into tokens, turns the
 * name=value pairs of its PROC statement into data set references, and then loads CONFIG through
 * them. The settings loaded there decide what kind of run the step is and which outputs it should
 * have left. The require functions then turn a reference into a file path, or throw a CommandError
 * that names the step.
 */
#include "apps/kav/inspect.h"
#include "apps/kav/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/ascii.h"
#include "host/datasets.h"
#include "host/lexer.h"
#include "host/program.h"
#include "host/result_tables.h"
#include "host/runtime.h"

namespace kavapp {

namespace {

constexpr int kEquals = 23; // the "=" token of the host's own tables

const char *const kOutputOptions[] = {"DECOUT", "TRVOUT", "KPIOUT", "ILDPOUT",
                                      "MSGOUT", "SOLOUT", "TGTOUT"};

// Strips trailing spaces but not tabs, so "KEY  " becomes "KEY" and a text made up of spaces
// becomes empty.
std::string trimRight(const std::string &s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// The comparison is exact, so the caller upper-cases the option name first.
bool isOutputOption(const std::string &option) {
    for (const char *o : kOutputOptions)
        if (option == o) return true;
    return false;
}

// The tokens of the step's text, statement by statement.
std::vector<std::vector<kavhost::Token>> statementsOf(const std::string &text,
                                                      size_t *procEnd) {
    kavhost::Lexer lexer(kavhost::hostLexTables(), text);
    // Starting with one empty statement means stmts[0] exists even for an empty text, which the
    // step callback relies on.
    std::vector<std::vector<kavhost::Token>> out(1);
    *procEnd = text.size();
    for (;;) {
        kavhost::Token t = lexer.next();
        if (t.number == 0) break; // the step's own parse reported it when it ran
        if (t.number == kavhost::hostLexTables().endOfInput) break;
        if (t.number == KAV_TOK_ENDJB) {
            // The size is still 1 at the first terminator, so *procEnd is the end of the PROC
            // statement. Without a terminator it keeps the text's size, and the step then has no
            // role statements.
            if (out.size() == 1) *procEnd = t.end;
            out.emplace_back();
            continue;
        }
        out.back().push_back(std::move(t));
    }
    return out;
}

// The variable an option of a role statement names: PARAM / ID=x VAL=y.
std::string roleVariable(const std::vector<std::vector<kavhost::Token>> &stmts,
                         const std::string &statement, const std::string &option) {
    for (const auto &s : stmts) {
        if (s.empty() || kavhost::upperAscii(s[0].text) != statement) continue;
        // Stopping two tokens before the end keeps s[i + 2] in range. In PARAM / ID=x VAL=y the
        // tokens are numbered 0 to 7: ID at 2 gives token 4, and VAL at 5 gives token 7. The first
        // match is returned; a statement without the option lets a later one of the same name
        // supply it.
        for (size_t i = 1; i + 2 < s.size(); ++i)
            if (kavhost::upperAscii(s[i].text) == option && s[i + 1].number == kEquals) return s[i + 2].value;
    }
    return std::string();
}

// An absent, missing or differently shaped CONFIG is not an error here: configRead stays false,
// config stays empty, and the setting functions return "" or their fallback.
void readConfig(StepInfo &step, const std::vector<std::vector<kavhost::Token>> &stmts) {
    const DataSetRef *cfg = step.find("CONFIG");
    if (!cfg || !kavhost::fileExists(cfg->path)) return;
    kavhost::CsvTable t = kavhost::readCsvTable(cfg->path);
    if (t.names.size() != 2) return;
    int id = t.column(roleVariable(stmts, "PARAM", "ID"));
    int val = t.column(roleVariable(stmts, "PARAM", "VAL"));
    // If one of the two columns is not found, both fall back to first and second. Keeping a found
    // id of 1 beside a val reset to 1 would read keys and values from the same column.
    if (id < 0 || val < 0) {
        id = 0;
        val = 1;
    }
    step.configKey = id;
    step.configValue = val;
    // Rows are taken in file order and assigned by key, so a repeated key keeps its last value.
    for (const auto &row : t.cells)
        step.config[trimRight(row[static_cast<size_t>(id)])] =
            trimRight(row[static_cast<size_t>(val)]);
    step.configRead = true;
}

} // namespace

bool CommandArgs::has(const std::string &flag) const {
    for (const auto &f : flags)
        if (f == flag) return true;
    return false;
}

std::string CommandArgs::value(const std::string &option) const {
    auto it = values.find(option);
    return it == values.end() ? std::string() : it->second;
}

CommandArgs parseCommandArgs(int argc, char **argv, const std::vector<std::string> &valueOptions,
                             const std::vector<std::string> &flagOptions) {
    CommandArgs a;
    bool haveProgram = false;
    // Reading starts at index 2, after the executable's name and the command word.
    for (OptionReader args(argc, argv, 2); args.next();) {
        const std::string &arg = args.name();
        const bool inlineValue = args.inlineValue();
        auto takeValue = [&] {
            std::string value;
            if (!args.takeValue(&value)) throw CommandError(arg + " expects a value.");
            return value;
        };
        // The command's own options are tried before the shared ones below, and a match skips that
        // chain, where it would end as an unknown option.
        bool known = false;
        for (const auto &o : valueOptions)
            if (arg == o) {
                std::string v = takeValue();
                // Refusing an empty value lets value() return "" for an absent option without
                // ambiguity.
                if (v.empty()) throw CommandError(arg + " expects a value.");
                a.values[arg] = v;
                known = true;
            }
        for (const auto &f : flagOptions)
            if (arg == f) {
                if (inlineValue) throw CommandError(arg + " takes no value.");
                a.flags.push_back(arg);
                known = true;
            }
        if (known) continue;
        if (arg == "--work") {
            a.work = takeValue();
            if (a.work.empty()) throw CommandError("--work expects a directory.");
        } else if (arg == "--lib") {
            std::string v = takeValue();
            size_t eq = v.find('=');
            // The split is at the first "=": OUT=/a=b gives OUT and /a=b, while =DIR and OUT= are
            // refused.
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                throw CommandError("--lib expects NAME=DIR, not \"" + v + "\".");
            a.libs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            throw CommandError("unknown option " + arg + ".");
        } else {
            if (haveProgram) throw CommandError("more than one program was given.");
            a.program = arg;
            haveProgram = true;
        }
    }
    if (!haveProgram) throw CommandError("no program was given.");
    return a;
}

// The pointer refers into dataSets, so it must not be used after that vector changes or the step
// is gone. It is null when the PROC statement does not name the option.
const DataSetRef *StepInfo::find(const std::string &option) const {
    const DataSetRef *found = nullptr;
    for (const auto &d : dataSets)
        if (d.option == option) found = &d; // the last one given is used
    return found;
}

std::string StepInfo::setting(const std::string &key) const {
    auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
}

// The text is read as a floating number and cut to an integer, so "2.0" gives 2 and "1.9" gives 1.
// An unset key, or a text such as "abc" that makes stod throw, gives the fallback.
int StepInfo::integerSetting(const std::string &key, int fallback) const {
    std::string v = setting(key);
    if (v.empty()) return fallback;
    try {
        return static_cast<int>(std::stod(v));
    } catch (const std::exception &) {
        return fallback;
    }
}

std::string StepInfo::name() const {
    return "step " + std::to_string(number) + " (line " + std::to_string(line) + ")";
}

// For ALGORITHM ENUMERATE and the three OPT_TYPE values tested, exactly one of isSearch and
// isEvaluationRun holds, so a change to one condition needs its counterpart changed. S_OF_P with
// SPLIT_PROBLEM 2 is a search, with 1 an evaluation. An unset SPLIT_PROBLEM counts as 0.
bool StepInfo::isSearch() const {
    if (setting("ALGORITHM") != "ENUMERATE") return false;
    std::string opt = setting("OPT_TYPE");
    int split = integerSetting("SPLIT_PROBLEM", 0);
    return (opt == "ONE_SPOT" && split == 0) || opt == "N_SPOT" || (opt == "S_OF_P" && split != 1);
}

bool StepInfo::isEvaluationRun() const {
    if (setting("ALGORITHM") != "ENUMERATE") return false;
    std::string opt = setting("OPT_TYPE");
    int split = integerSetting("SPLIT_PROBLEM", 0);
    return (opt == "ONE_SPOT" && split != 0) || (opt == "S_OF_P" && split == 1);
}

std::vector<const DataSetRef *> StepInfo::expectedOutputs() const {
    std::vector<std::string> wanted;
    if (isEvaluationRun()) {
        wanted = {"SOLOUT", "MSGOUT"};
        // TGTOUT= is written by the one-spot run always, by the combination
        // run only with target rules.
        if (setting("OPT_TYPE") == "ONE_SPOT") {
            wanted.push_back("TGTOUT");
            if (integerSetting("OUTPUTKPIS", 0) == 1) {
                wanted.push_back("KPIOUT");
                wanted.push_back("ILDPOUT");
            }
        }
    } else if (integerSetting("SPLIT_PROBLEM", 0) != 0) {
        wanted = {"MSGOUT"};
    } else {
        wanted = {"DECOUT", "KPIOUT", "ILDPOUT", "TRVOUT", "MSGOUT"};
    }
    std::vector<const DataSetRef *> out;
    for (const DataSetRef &d : dataSets) {
        // Comparing addresses drops the earlier mentions of a repeated option, since find returns
        // the last. This needs d to be a reference to the element; a copy would never match.
        if (!d.output || find(d.option) != &d) continue;
        if (std::find(wanted.begin(), wanted.end(), d.option) != wanted.end()) out.push_back(&d);
    }
    return out;
}

// Stops at the first output that fails its check. The pointers returned refer into step, which
// must outlive them.
std::vector<const DataSetRef *> requireOutputs(const StepInfo &step) {
    std::vector<const DataSetRef *> out = step.expectedOutputs();
    for (const DataSetRef *d : out) requireOutput(step, d->option);
    return out;
}

ProgramInfo inspectProgram(const CommandArgs &args) {
    struct stat sb;
    // Asking stat first gives an errno for the message and lets a directory be refused by name
    // before the file is opened.
    if (stat(args.program.c_str(), &sb) != 0)
        throw CommandError("cannot read the program file " + args.program + ": " +
                           std::strerror(errno) + ".");
    if (S_ISDIR(sb.st_mode))
        throw CommandError("cannot read the program file " + args.program + ": it is a directory.");
    std::ifstream in(args.program, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw CommandError("cannot read the program file " + args.program + ".");

    ProgramInfo info;
    info.path = args.program;
    kavhost::Runtime runtime;
    runtime.setTerminalLog(false);
    runtime.setLibrary("WORK", args.work);
    for (const auto &[name, dir] : args.libs) runtime.setLibrary(name, dir);

    // The program runner does what kav run does with the host's statements;
    // each step is looked at, not run.
    kavhost::StepRunner look = [&](const kavhost::StepSource &source) {
        StepInfo step;
        // Steps are numbered from those already collected, so the first gets 1.
        step.number = static_cast<int>(info.steps.size()) + 1;
        step.line = source.firstLine;
        step.text = source.text;
        size_t procEnd = 0;
        auto stmts = statementsOf(source.text, &procEnd);
        step.statements = source.text.substr(procEnd < source.text.size() ? procEnd
                                                                           : source.text.size());
        const auto &proc = stmts[0];
        // The scan starts at the third token, past PROC and the procedure's name, and looks for a
        // name, "=" and a value in a row.
        for (size_t i = 2; i + 2 < proc.size(); ++i) {
            if (proc[i].number != KAV_TOK_NAMEX || proc[i + 1].number != kEquals) continue;
            const kavhost::Token &t = proc[i + 2];
            kavhost::DataSetName name;
            // A one-level name belongs to the library WORK, a two-level name carries its own
            // library, and a quoted string is a path that needs no library.
            if (t.number == KAV_TOK_NAMEX || t.number == KAV_TOK_VLITERAL) {
                name.library = "WORK";
                name.member = t.value;
            } else if (t.number == KAV_TOK_COMPOUND) {
                name.library = kavhost::upperAscii(t.library);
                name.member = t.member;
            } else if (t.number == KAV_TOK_QS) {
                name.path = t.value;
            } else {
                continue;
            }
            DataSetRef ref;
            ref.option = kavhost::upperAscii(proc[i].text);
            ref.display = name.display();
            ref.output = isOutputOption(ref.option);
            // The library is looked up while the runner is at this step, so the directory is the
            // one assigned at this point of the program.
            std::string dir = name.path.empty() ? runtime.libraryDirectory(name.library) : "";
            std::string error;
            ref.sqlite = name.path.empty() &&
                         runtime.libraryEngine(name.library) == kavhost::LibraryEngine::Sqlite;
            // The path stays empty for a SQLite library and for one with no directory;
            // requireOutput and requireInput tell these cases apart by the sqlite flag.
            if (!ref.sqlite && (!name.path.empty() || !dir.empty()))
                kavhost::dataSetPath(name, dir, &ref.path, &error);
            step.dataSets.push_back(ref);
            // Together with the loop's own increment this moves past the whole triple: from a name
            // at 2 to the next candidate at 5.
            i += 2;
        }
        // Must follow the loop above, because CONFIG is looked up among the step's data sets.
        readConfig(step, stmts);
        info.steps.push_back(std::move(step));
        return 0;
    };
    kavhost::runProgramText(runtime, text.str(), args.program, look);
    return info;
}

// Splits the stored step text again on each call, so a StepInfo need not keep its tokens.
std::string roleVariableOf(const StepInfo &step, const std::string &statement,
                           const std::string &option) {
    size_t procEnd = 0;
    return roleVariable(statementsOf(step.text, &procEnd), statement, option);
}

namespace {
CommandError notCsv(const StepInfo &step, const std::string &option, const DataSetRef &d) {
    return CommandError(step.name() + ": " + option + "=" + d.display +
                        " is in a SQLite library; report, explain and export read CSV libraries only.");
}
} // namespace

std::string requireOutput(const StepInfo &step, const std::string &option) {
    const DataSetRef *d = step.find(option);
    if (!d)
        throw CommandError(step.name() + " names no " + option + "= output; it is needed here.");
    // This check comes before the empty path check, since a SQLite reference has no path and would
    // otherwise be reported as an unassigned library.
    if (d->sqlite) throw notCsv(step, option, *d);
    if (d->path.empty())
        throw CommandError(step.name() + ": the library of " + option + "=" + d->display +
                           " is not assigned.");
    if (!kavhost::fileExists(d->path))
        throw CommandError(step.name() + ": the output " + option + "=" + d->display + " (" +
                           d->path + ") is missing; has the run finished?");
    // The labels file sits beside the data: out/KPIOUT.csv gives out/KPIOUT.labels.csv, in either
    // case of the extension, while a path without it, such as out/kpi.dat, gives
    // out/kpi.dat.labels.csv.
    std::string labels = d->path;
    if (labels.size() >= 4 && kavhost::upperAscii(labels.substr(labels.size() - 4)) == ".CSV")
        labels.resize(labels.size() - 4);
    labels += ".labels.csv";
    if (!kavhost::fileExists(labels))
        throw CommandError(step.name() + ": the labels of the output " + option + "=" + d->display +
                           " (" + labels + ") are missing; has the run finished?");
    return d->path;
}

// Unlike an output, an input needs no labels file, and an unassigned library is reported as a
// missing input.
std::string requireInput(const StepInfo &step, const std::string &option) {
    const DataSetRef *d = step.find(option);
    if (!d) throw CommandError(step.name() + " names no " + option + "= data set; it is needed here.");
    if (d->sqlite) throw notCsv(step, option, *d);
    if (d->path.empty() || !kavhost::fileExists(d->path))
        throw CommandError(step.name() + ": the input " + option + "=" + d->display +
                           (d->path.empty() ? "" : " (" + d->path + ")") + " is missing.");
    return d->path;
}

} // namespace kavapp
