// The program runner: reads a program statement by statement, runs the
// host's own statements when it reads them (LIBNAME, OPTIONS, %LET, %PUT,
// comments) and hands every PROC KAV step, from its PROC up to the RUN;,
// QUIT;, next PROC or end of the file that submits it, to the runtime.
#include "host/program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "host/ascii.h"
#include "host/lexer.h"

namespace kavhost {

namespace {

// Kept without a trailing blank; a status goes through trimRight before it is compared with this
// text.
constexpr const char kSuccess[] = "STATUS=KAVRC_SUCCESSFUL";

// Strips whitespace of six kinds at both ends, so " a b \n" becomes "a b". Text with nothing else
// in it gives "".
std::string trimmed(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// Drops trailing spaces but not tabs or newlines, so that a status padded with blanks still
// compares equal to kSuccess.
std::string trimRight(const std::string &s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// stat follows symbolic links, so a link to a directory counts as one. A path that is missing or
// cannot be examined gives false.
bool isDirectory(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool isRegularFile(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// ", 2 errors and 1 warning logged"; "" when the step logged neither.
std::string messageCount(uint64_t errors, uint64_t warnings) {
    auto count = [](uint64_t n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    if (errors == 0 && warnings == 0) return std::string();
    std::string text = ", ";
    if (errors) text += count(errors, "error");
    if (errors && warnings) text += " and ";
    if (warnings) text += count(warnings, "warning");
    return text + " logged";
}

// The explicit ASCII ranges make the test independent of the locale, and the bytes of multi-byte
// UTF-8 characters fail it.
bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

// "_SALES1" passes with 7 characters; "1SALES" fails at its first character, and a name of 9
// characters fails on its length.
bool validLibraryName(const std::string &name) {
    if (name.empty() || name.size() > 8 || !nameStart(name[0])) return false;
    for (char c : name)
        if (!nameChar(c)) return false;
    return true;
}

// The tokens of one statement the runner keeps: the host's own statements
// are short, and of a step's statements it looks at the first word only.
constexpr size_t kMaxKeptTokens = 4096;

// One statement as readStatement leaves it. After a lexical error, tokens holds what came before
// the error; the caller decides whether to report it.
struct Statement {
    SourcePos start;
    size_t end = 0;               // offset just past its ";" (or the end of the text)
    std::vector<Token> tokens;    // up to, not including, the ";" (the first kMaxKeptTokens)
    bool cut = false;             // it has more tokens than were kept
    bool lexError = false;
    std::string lexMessage;
    SourcePos lexPos;
    // Gives the first word in upper case, or "" when the first token is not a name, so a quoted
    // 'RUN' does not end a step.
    std::string word() const {
        return !tokens.empty() && tokens[0].number == KAV_TOK_NAMEX ? upperAscii(tokens[0].text)
                                                                    : std::string();
    }
};

// Runs one program text, once, from run(). It refers to the runtime, the text and the step runner
// without owning them, so all three must outlive it. Offsets from the lexer index into text_,
// which is how submit cuts a step out of the program.
class ProgramRunner {
public:
    ProgramRunner(Runtime &rt, const std::string &text, const std::string &file,
                  const StepRunner &runStep)
        : rt_(rt), text_(text), file_(file), runStep_(runStep), lexer_(hostLexTables(), text_) {}

    ProgramResult run();

private:
    std::string at(SourcePos p) const {
        return file_ + ", line " + std::to_string(p.line) + ", column " +
               std::to_string(p.column) + ": ";
    }
    // An error recorded here makes the exit status 2 even when the steps succeed; a warning leaves
    // the exit status alone.
    void error(SourcePos p, const std::string &text) {
        hostError_ = true;
        rt_.logError(at(p) + text);
    }
    void warning(SourcePos p, const std::string &text) { rt_.logWarning(at(p) + text); }

    Statement readStatement(SourcePos start);
    void macroStatement(SourcePos start);
    void macroLet(SourcePos start, const std::string &text);
    bool resolve(SourcePos start, const std::string &text, std::string *out);
    void libname(const Statement &st);
    void options(const Statement &st);
    void startStep(const Statement &st);
    void submit(size_t endOffset, bool atEndOfFile = false);

    Runtime &rt_;
    const std::string &text_;
    std::string file_;
    const StepRunner &runStep_;
    Lexer lexer_;
    bool hostError_ = false;
    std::set<std::string> defined_; // macro variables set by %LET
    size_t macroBytes_ = 0;          // the bytes of their values together

    // the step being read
    bool inStep_ = false;
    // False for a step with a missing or unknown procedure name: its statements are still consumed
    // up to its end, but nothing is run.
    bool stepKav_ = false;
    std::string stepProblem_; // why a non-KAV step is not run
    SourcePos stepStart_;
    // Half-open ranges of offsets into text_, not into the step's own text; submit subtracts the
    // step's start.
    std::vector<std::pair<size_t, size_t>> blanked_; // host statements inside the step

    ProgramResult result_;
    // Runs parallel to result_.steps: submit adds one entry to both on each of its paths, and
    // run() reads both by the same index.
    std::vector<std::string> notRun_; // per step: why it did not run, "" when it ran
};

// Collects tokens up to the ";" or the end of the text. It logs nothing itself: a lexical error is
// stored in the statement, because inside a step the step's own parser is the one to report it.
Statement ProgramRunner::readStatement(SourcePos start) {
    Statement st;
    st.start = start;
    for (;;) {
        Token t = lexer_.next();
        // Token number 0 means that the lexer failed. The message and position are copied before
        // skipStatement moves on past the rest of the statement.
        if (t.number == 0) {
            st.lexError = true;
            st.lexMessage = lexer_.error();
            st.lexPos = lexer_.errorPos();
            lexer_.skipStatement();
            break;
        }
        if (t.number == KAV_TOK_ENDJB || t.number == hostLexTables().endOfInput) break;
        // Tokens past the limit are read but dropped, so memory stays bounded while st.end still
        // lies behind the statement's own ";".
        if (st.tokens.size() < kMaxKeptTokens) st.tokens.push_back(std::move(t));
        else st.cut = true;
    }
    st.end = lexer_.position().offset;
    return st;
}

// Carries out a macro statement at the moment it is read. Inside a step that is before the step
// runs, so a %PUT of DI_KAV there shows the status from before this step. The text up to the ";"
// is taken raw, not as tokens.
void ProgramRunner::macroStatement(SourcePos start) {
    lexer_.advance(); // "%"
    std::string name;
    // The name may come out empty, as for "% LET"; the statement is then reported as unknown.
    while (!lexer_.atEnd() && nameChar(static_cast<char>(lexer_.peek()))) {
        name.push_back(static_cast<char>(lexer_.peek()));
        lexer_.advance();
    }
    bool terminated = false;
    std::string text = lexer_.rawToSemicolon(&terminated);
    // Marked before any check, so that a macro statement that fails is also kept out of the text
    // handed to the step's parser.
    if (inStep_) blanked_.emplace_back(start.offset, lexer_.position().offset);
    std::string which = upperAscii(name);
    // An unterminated statement has no effect. The lexer's own error, if there is one, gives the
    // more exact place; otherwise the "%" is named.
    if (!terminated) {
        if (!lexer_.error().empty()) error(lexer_.errorPos(), lexer_.error());
        else error(start, "The %" + which + " statement is not ended by \";\".");
        return;
    }
    if (which == "LET") {
        macroLet(start, text);
    } else if (which == "PUT") {
        std::string shown;
        if (resolve(start, trimmed(text), &shown)) rt_.logNote(shown);
        else error(start, "The text of the %PUT statement would be longer than " +
                              std::to_string(kMaxMacroValueBytes) + " bytes; it is not written.");
    } else {
        error(start, "The macro statement %" + name + " is not known to this host.");
    }
}

// Takes " lib = a b " apart into the key LIB and the value "a b". Nothing is stored until all
// checks have passed, so a refused %LET leaves the old value in place.
void ProgramRunner::macroLet(SourcePos start, const std::string &text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r'))
        ++i;
    size_t nameBegin = i;
    // The first character must be able to start a name: "1x=2" leaves the name empty, while
    // "a-b=1" gives the name "a" and then fails for want of "=".
    if (i < text.size() && nameStart(text[i]))
        while (i < text.size() && nameChar(text[i])) ++i;
    std::string name = text.substr(nameBegin, i - nameBegin);
    if (name.empty()) {
        error(start, "The %LET statement names no macro variable.");
        return;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r'))
        ++i;
    if (i >= text.size() || text[i] != '=') {
        error(start, "Syntax error in the %LET statement: expected \"=\" after " + name + ".");
        return;
    }
    const std::string key = upperAscii(name);
    std::string value;
    // References are resolved now, not when the variable is used. With X set to "a", "%LET
    // X=&X.1;" therefore reads the old value and stores "a1".
    if (!resolve(start, trimmed(text.substr(i + 1)), &value)) {
        error(start, "The value of macro variable " + key + " would be longer than " +
                         std::to_string(kMaxMacroValueBytes) + " bytes; the %LET statement is "
                         "refused and " + key + " keeps its value.");
        return;
    }
    // A value that is replaced is taken off the total first: with 100 bytes held, changing a value
    // of 10 bytes to one of 25 gives 115. A variable not set by %LET before counts as 0 old bytes.
    const size_t old = defined_.count(key) ? rt_.macro(key).size() : 0;
    if (macroBytes_ - old + value.size() > kMaxMacroTableBytes) {
        error(start, "The macro variables would hold more than " +
                         std::to_string(kMaxMacroTableBytes) + " bytes together; the %LET "
                         "statement is refused and " + key + " keeps its value.");
        return;
    }
    macroBytes_ = macroBytes_ - old + value.size();
    rt_.setMacro(key, value);
    // Remembering the name lets resolve tell a variable set to an empty value from one that was
    // not set.
    defined_.insert(key);
}

// Replaces &name (and &name. with its delimiting period) by the value of the
// macro variable; a reference to a variable that is not set stays as written.
// False when the result would be longer than a macro value may be.
bool ProgramRunner::resolve(SourcePos start, const std::string &text, std::string *result) {
    // The result is cleared before the text is read, so the two must not be the same string.
    std::string &out = *result;
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        // Tested on each round, so that long plain text stops just past the limit instead of being
        // copied whole.
        if (out.size() > kMaxMacroValueBytes) return false;
        // An "&" at the end or before a character that cannot start a name is plain text, as in "A
        // & B".
        if (text[i] != '&' || i + 1 >= text.size() || !nameStart(text[i + 1])) {
            out.push_back(text[i++]);
            continue;
        }
        size_t b = i + 1, e = b;
        while (e < text.size() && nameChar(text[e])) ++e;
        std::string name = upperAscii(text.substr(b, e - b));
        std::string value = rt_.macro(name);
        // A variable set by %LET to nothing is replaced by nothing. One that is empty and was not
        // set by %LET counts as unresolved: its "&name" is copied in its original case, and a
        // period after it stays.
        if (value.empty() && !defined_.count(name)) {
            warning(start, "Apparent symbolic reference " + name + " not resolved.");
            out.append(text, i, e - i);
            i = e;
            continue;
        }
        // Compares with the room left instead of adding first: with 65530 bytes in the result, 4
        // are left and a value of 5 is refused. The min keeps the unsigned subtraction from
        // wrapping.
        if (value.size() > kMaxMacroValueBytes - std::min(out.size(), kMaxMacroValueBytes))
            return false;
        // The value is appended without being scanned again, so an "&" inside it is not resolved.
        out += value;
        i = e;
        // One period ends the reference and is dropped: with LIB set to "a", "&lib.x" gives "ax"
        // and "&lib..x" gives "a.x".
        if (i < text.size() && text[i] == '.') ++i;
    }
    // Catches text that passed the limit in the last round, after the test at the top of the loop.
    return out.size() <= kMaxMacroValueBytes;
}

// Checks the statement from left to right and stops at the first error, so the library is assigned
// only by a statement that is well formed.
void ProgramRunner::libname(const Statement &st) {
    const std::vector<Token> &t = st.tokens;
    if (t.size() < 2) {
        error(st.start, "The LIBNAME statement names no library.");
        return;
    }
    std::string name = t[1].text;
    if (t[1].number != KAV_TOK_NAMEX || !validLibraryName(name)) {
        error(t[1].pos, "\"" + t[1].text + "\" is not a library name (1 to 8 letters, digits "
                        "or _, not starting with a digit).");
        return;
    }
    // LIBNAME name 'directory'; or LIBNAME name SQLITE 'file.db';
    size_t at = 2;
    LibraryEngine engine = LibraryEngine::Csv;
    // A name in third place is the engine and moves the path from token 2 to token 3. Without one
    // the engine is CSV and the path is expected right after the library name.
    if (t.size() > 2 && t[2].number == KAV_TOK_NAMEX) {
        if (upperAscii(t[2].text) != "SQLITE") {
            error(t[2].pos, "The LIBNAME statement for " + upperAscii(name) + " names the engine " +
                                upperAscii(t[2].text) + ", which this host does not have (SQLITE for a "
                                "database file, none for a directory of CSV files).");
            return;
        }
        engine = LibraryEngine::Sqlite;
        at = 3;
    }
    const bool sqlite = engine == LibraryEngine::Sqlite;
    const std::string place = sqlite ? "database file" : "directory";
    if (t.size() <= at || t[at].number != KAV_TOK_QS) {
        // When the path is missing, the error points at the last token there is. Token at - 1
        // exists in both forms: the library name for CSV, the engine for SQLITE.
        SourcePos p = t.size() <= at ? t[at - 1].pos : t[at].pos;
        error(p, "Syntax error: the LIBNAME statement for " + upperAscii(name) + " needs a quoted " +
                     place + ": LIBNAME " + upperAscii(name) +
                     (sqlite ? " SQLITE 'file.db';" : " 'directory';"));
        return;
    }
    if (t.size() > at + 1) {
        error(t[at + 1].pos, "Syntax error: found \"" + t[at + 1].text + "\", expected \";\".");
        return;
    }
    // For a quoted string the token's value is used as the path, while its text serves for
    // messages about unexpected tokens.
    const std::string &dir = t[at].value;
    if (dir.empty()) {
        error(t[at].pos, "The LIBNAME statement for " + upperAscii(name) + " names an empty " + place + ".");
        return;
    }
    const std::string given = rt_.commandLineMapping(name);
    // Must come before setLibrary, which replaces the directory compared here. Naming the same
    // place again gives no warning.
    if (!given.empty() && rt_.libraryDirectory(name) != dir)
        warning(st.start, "The LIBNAME statement for " + upperAscii(name) + " replaces the mapping " +
                              given + " of the command line; the library is now the directory " +
                              dir + ".");
    rt_.setLibrary(upperAscii(name), dir, engine);
    // A missing place is only a warning: the library has already been assigned and stays so.
    if (sqlite ? !isRegularFile(dir) : !isDirectory(dir))
        warning(t[at].pos, "The " + place + " " + dir + " of library " + upperAscii(name) +
                               (sqlite && isDirectory(dir) ? " is a directory." : " does not exist."));
}

// Reads triples of name, "=" and value. In OPTIONS DEBUG=1 THREADS=4 they start at tokens 1 and 4.
// An error ends the statement, but options set before it keep their new values.
void ProgramRunner::options(const Statement &st) {
    const std::vector<Token> &t = st.tokens;
    for (size_t i = 1; i < t.size();) {
        if (t[i].number != KAV_TOK_NAMEX) {
            error(t[i].pos, "Syntax error: found \"" + t[i].text + "\", expected an option name.");
            return;
        }
        // Each index is tested against the size before the token is read, and the error falls back
        // to the last token present when the statement ends early.
        if (i + 1 >= t.size() || t[i + 1].number != 23) {
            error(i + 1 < t.size() ? t[i + 1].pos : t[i].pos,
                  "Syntax error: expected \"=\" after the option " + upperAscii(t[i].text) + ".");
            return;
        }
        if (i + 2 >= t.size() ||
            (t[i + 2].number != KAV_TOK_QS && t[i + 2].number != KAV_TOK_NAMEX &&
             t[i + 2].number != KAV_TOK_INT && t[i + 2].number != KAV_TOK_NBR)) {
            error(i + 2 < t.size() ? t[i + 2].pos : t[i + 1].pos,
                  "Syntax error: expected a value for the option " + upperAscii(t[i].text) + ".");
            return;
        }
        std::string name = upperAscii(t[i].text);
        const Token &v = t[i + 2];
        // A quoted value is taken from the token's value, an unquoted one from its text as
        // written.
        std::string value = v.number == KAV_TOK_QS ? v.value : v.text;
        if (name == "DEBUG") {
            rt_.setOption(name, value);
        } else if (name == "THREADS") {
            // Checked here so that a refused count can be reported at the position of the value,
            // and the option keeps its former setting.
            if (!validThreadCount(value)) {
                error(v.pos, "The option THREADS expects a number of threads from 1 to " +
                                 std::to_string(kMaxThreads) + ", not \"" + value + "\".");
                return;
            }
            rt_.setOption(name, value);
        } else
            warning(t[i].pos, "The option " + name + " is not known to this host; it is ignored.");
        i += 3;
    }
}

// Opens a step and resets what the previous one left behind. A step that cannot run is opened too;
// otherwise each statement up to its RUN would be reported as not valid outside a step.
void ProgramRunner::startStep(const Statement &st) {
    inStep_ = true;
    stepStart_ = st.start;
    blanked_.clear();
    stepProblem_.clear();
    const std::vector<Token> &t = st.tokens;
    if (t.size() < 2 || t[1].number != KAV_TOK_NAMEX) {
        // The reason is kept as well as logged, because submit puts it into the step's summary
        // line.
        stepKav_ = false;
        stepProblem_ = "the PROC statement names no procedure";
        error(t.size() < 2 ? st.start : t[1].pos, "Syntax error: the PROC statement names no "
                                                 "procedure.");
        return;
    }
    if (upperAscii(t[1].text) != "KAV") {
        stepKav_ = false;
        stepProblem_ = "procedure " + upperAscii(t[1].text) + " is not known to this host";
        error(t[1].pos, "Procedure " + upperAscii(t[1].text) + " is not known to this host.");
        return;
    }
    stepKav_ = true;
}

// Closes the open step, runs it if it is a KAV step and records its outcome. The end offset is
// exclusive: it is where the RUN, QUIT or next PROC starts, so that statement is not part of the
// step's text.
void ProgramRunner::submit(size_t endOffset, bool atEndOfFile) {
    inStep_ = false;
    StepOutcome outcome;
    outcome.line = stepStart_.line;
    // Logged before the counters are read below, so this warning is not counted among the step's
    // own messages and cannot make it fail under the strict setting.
    if (stepKav_ && atEndOfFile)
        warning(stepStart_, "The PROC KAV step that starts on line " +
                                std::to_string(stepStart_.line) +
                                " is not ended by RUN; it runs at the end of the program.");
    // The messages the step itself logs, from its parse to its outputs.
    const uint64_t errorsBefore = rt_.errorCount(), warningsBefore = rt_.warningCount();
    // The runtime's counters run on over the whole program, so the step's share is a difference: 5
    // errors before and 7 after make 2.
    auto countMessages = [&] {
        outcome.errors = rt_.errorCount() - errorsBefore;
        outcome.warnings = rt_.warningCount() - warningsBefore;
    };
    // The error was logged by startStep, so here the step is only recorded as a host failure, with
    // no messages counted.
    if (!stepKav_) {
        outcome.hostFailure = true;
        result_.steps.push_back(outcome);
        notRun_.push_back(stepProblem_);
        return;
    }
    StepSource source;
    // The start position goes along with the text, so that places in the step can be told as
    // places in the program file.
    source.fileName = file_;
    source.firstLine = stepStart_.line;
    source.firstColumn = stepStart_.column;
    source.text = text_.substr(stepStart_.offset, endOffset - stepStart_.offset);
    // Host statements become spaces of the same length and newlines stay, so what follows keeps
    // its line and column: "%LET A=1;" turns into 9 spaces.
    for (const auto &[b, e] : blanked_)
        for (size_t i = b; i < e && i < endOffset; ++i)
            if (source.text[i - stepStart_.offset] != '\n') source.text[i - stepStart_.offset] = ' ';

    // DI_KAV is emptied before the step, so that a value found afterwards must come from this step
    // and not from an earlier one.
    std::string before = rt_.macro("DI_KAV");
    rt_.setMacro("DI_KAV", "");
    rt_.clearStepFlags();
    outcome.endCode = runStep_(source);
    std::string after = rt_.macro("DI_KAV");
    countMessages();
    outcome.outOfMemory = rt_.stepOutOfMemory();
    // An empty value means that no status was reported. The earlier one is then put back, so a
    // step that did not get to run does not erase it.
    if (after.empty()) {
        // the step ended before the module reported a status
        if (!before.empty()) rt_.setMacro("DI_KAV", before);
        // hostFailure stays false here, so the empty status counts as an unsuccessful step and
        // gives exit status 1; the other branch gives 2.
        if (outcome.outOfMemory) {
            // It ran and failed, for want of memory: as any other failed step.
            notRun_.push_back("out of memory before the step could start, end code " +
                              std::to_string(outcome.endCode));
        } else {
            outcome.hostFailure = true;
            notRun_.push_back("not run, end code " + std::to_string(outcome.endCode));
        }
    } else {
        outcome.status = after;
        // An input the host could not read to its end, or an output it
        // could not write, is never reported as success.
        outcome.inputFailed = rt_.stepInputFailed();
        // Holds whatever status was reported: a step that reports success but whose output could
        // not be written still leads to exit status 2.
        outcome.hostFailure = rt_.stepOutputFailed() || outcome.inputFailed;
        // The empty entry tells run() to show the step's status instead of a reason.
        notRun_.push_back(std::string());
    }
    result_.steps.push_back(outcome);
}

// Reads to the end of the text and runs each step as soon as its end is seen. The summary lines
// and the exit status come after the last step.
ProgramResult ProgramRunner::run() {
    for (;;) {
        // Reading cannot go on from here. A step that is open is still submitted after the loop,
        // with the text up to the end of the program.
        if (!lexer_.skipSpace()) {
            error(lexer_.errorPos(), lexer_.error());
            break;
        }
        if (lexer_.atEnd()) break;
        SourcePos start = lexer_.position();
        // Looked for before readStatement, because macro text is free text and need not split into
        // tokens.
        if (lexer_.peek() == '%') {
            macroStatement(start);
            continue;
        }
        Statement st = readStatement(start);
        std::string word = st.word();
        // These take effect at once, also in the middle of a step, so a LIBNAME written there
        // applies to that same step. They are blanked even when they contain an error.
        if (word == "LIBNAME" || word == "OPTIONS") {
            if (inStep_) blanked_.emplace_back(st.start.offset, st.end);
            if (st.lexError) error(st.lexPos, st.lexMessage);
            else if (st.cut)
                error(st.start, "The " + word + " statement has more than " +
                                    std::to_string(kMaxKeptTokens) + " words.");
            else if (word == "LIBNAME") libname(st);
            else options(st);
            continue;
        }
        if (inStep_) {
            // A RUN that is the last word of the file ends the step even without its ";".
            if (word == "RUN" || word == "QUIT") {
                submit(st.start.offset);
            } else if (word == "PROC") {
                // The open step has to be submitted first: startStep overwrites its start position
                // and its list of blanked ranges.
                submit(st.start.offset);
                startStep(st);
            }
            // any other statement belongs to the step; its parser reports it
            continue;
        }
        // Reported here only outside a step; inside one the faulty statement stays in the text
        // that the step's parser gets.
        if (st.lexError) {
            error(st.lexPos, st.lexMessage);
        } else if (word == "PROC") {
            startStep(st);
        } else if (word == "RUN" || word == "QUIT" || st.tokens.empty()) {
            // nothing to submit; a null statement
        } else {
            // The first token exists at this point, since a statement without tokens was handled
            // above.
            error(st.start, "Statement " + (word.empty() ? "\"" + st.tokens[0].text + "\"" : word) +
                                " is not valid outside a PROC KAV step.");
        }
    }
    // The last step has no end statement, so it takes in the rest of the text.
    if (inStep_) submit(text_.size(), true);

    bool failed = hostError_, other = false;
    for (size_t i = 0; i < result_.steps.size(); ++i) {
        StepOutcome &o = result_.steps[i];
        // Applies to a step that reported success while the runtime is strict: a single warning is
        // enough to set it.
        o.strictFailure = !o.hostFailure && trimRight(o.status) == kSuccess && rt_.strict() &&
                          o.errors + o.warnings > 0;
        std::string line = "NOTE: Step " + std::to_string(i + 1) + " (line " +
                           std::to_string(o.line) + "): ";
        line += notRun_[i].empty() ? trimRight(o.status) : notRun_[i];
        line += messageCount(o.errors, o.warnings);
        if (notRun_[i].empty()) {
            // A failed input is tested first because it also sets hostFailure and would otherwise
            // be described as a failed output.
            if (o.inputFailed) line += "; an input could not be read to its end";
            else if (o.hostFailure) line += "; an output could not be written";
        }
        rt_.logNote(line);
        if (o.hostFailure) failed = true;
        else if (trimRight(o.status) != kSuccess) other = true;
        else if (o.strictFailure) other = true;
    }
    // The worst outcome wins: one host failure gives 2 even if other steps merely ended with
    // another status, which alone would give 1.
    result_.exitStatus = failed ? 2 : other ? 1 : 0;
    return result_;
}

} // namespace

ProgramResult runProgramText(Runtime &runtime, const std::string &text,
                             const std::string &fileName, const StepRunner &runStep) {
    // A byte-order mark at the start is no statement (editors write one).
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        // The runner keeps a reference to its text, so the shortened copy is a local that lives
        // until run() returns. Without the mark, the first statement starts at column 1.
        const std::string rest = text.substr(3);
        ProgramRunner runner(runtime, rest, fileName, runStep);
        return runner.run();
    }
    ProgramRunner runner(runtime, text, fileName, runStep);
    return runner.run();
}

ProgramResult runProgramText(Runtime &runtime, const std::string &text,
                             const std::string &fileName) {
    // The lambda holds the runtime by reference, which is enough because the runner is done with
    // it when this call returns.
    StepRunner step = [&runtime](const StepSource &source) { return runtime.runStep(source); };
    return runProgramText(runtime, text, fileName, step);
}

// Loads the whole file and then runs it. If loading fails, the reason is logged and the result has
// exit status 2 and no steps; a partly read program is not run.
ProgramResult runProgram(Runtime &runtime, const std::string &programPath) {
    ProgramResult failed;
    failed.exitStatus = 2;
    // Tested first because on Linux a directory can be opened like a file and fails only when it
    // is read.
    if (isDirectory(programPath)) {
        runtime.logError("Cannot read the program file " + programPath + ": it is a directory.");
        return failed;
    }
    std::ifstream in(programPath, std::ios::binary);
    if (!in) {
        runtime.logError("Cannot read the program file " + programPath + ": " +
                         std::strerror(errno) + ".");
        return failed;
    }
    // Read in pieces up to the limit, so that neither a huge file nor a
    // device that never ends (/dev/zero) is taken into memory.
    std::string text;
    char piece[65536];
    // The last read usually comes up short and ends the loop, but its bytes are still added: a
    // file of 70000 bytes arrives as 65536 and then 4464.
    while (in) {
        in.read(piece, sizeof piece);
        size_t n = static_cast<size_t>(in.gcount());
        // Tested before the piece is added, so the text never holds more than the limit; a file of
        // exactly that size is accepted.
        if (text.size() + n > kMaxProgramBytes) {
            // Adds just the part that fits, so that the newlines counted below give the line on
            // which the limit is passed.
            size_t fits = kMaxProgramBytes - text.size();
            text.append(piece, fits);
            long line = 1 + std::count(text.begin(), text.end(), '\n');
            runtime.logError("The program file " + programPath + " is larger than " +
                             std::to_string(kMaxProgramBytes) +
                             " bytes, the most a program may have (the limit is passed on line " +
                             std::to_string(line) + "); it is not run.");
            return failed;
        }
        text.append(piece, n);
    }
    // Tells a real read error from the normal end of the file, which also stops the loop.
    if (in.bad()) {
        runtime.logError("Cannot read the program file " + programPath + ".");
        return failed;
    }
    return runProgramText(runtime, text, programPath);
}

} // namespace kavhost
