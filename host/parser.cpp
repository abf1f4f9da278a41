/*
 * Parses one step's source with an LL(1) parser that runs on tables from the module's grammar
 * block. GrammarView checks the tables once and then gives access to them; StepParser drives them
 * over the lexer's tokens. Actions placed among the grammar's symbols set pending state, the
 * tokens matched next fill it, and the results go into the runtime's slots: data sets, integers
 * and variable lists. An error abandons its statement and parsing goes on with the next one, so
 * one run can report several. The outputs are checked last, if nothing failed before.
 */
#include "host/parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/ascii.h"
#include "host/datasets.h"

namespace kavhost {

// ---------------------------------------------------------------------------
// The grammar block
// ---------------------------------------------------------------------------

namespace {

uint16_t read16(const void *block, size_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(block) + offset, sizeof v);
    return v;
}

const std::string kNoName;

} // namespace

// Checks the stored offsets, counts and symbols here, so that the accessors below can follow them
// without testing. The tables are not copied: the view keeps pointers into them, and they must
// stay in place as long as it is used. After a false return some members are set and others not,
// and the view must not be used.
bool GrammarView::load(const void *block, std::string *error) {
    auto bad = [&](const std::string &what) {
        *error = what;
        return false;
    };
    if (!block) return bad("no grammar block was given");
    if (read16(block, KAV_GRAMMAR_FORMAT_OFFSET) != KAV_GRAMMAR_FORMAT ||
        read16(block, KAV_GRAMMAR_MARK_OFFSET) != KAV_GRAMMAR_MARK)
        return bad("the control block's fixed contents are not those of this format");
    std::memcpy(tables_, static_cast<const uint8_t *>(block) + KAV_GRAMMAR_TABLES_OFFSET,
                sizeof tables_);
    for (int i = 0; i < KAV_GRAMMAR_TABLE_COUNT; ++i)
        if (!tables_[i]) return bad("table " + std::to_string(i + 1) + " is missing");

    const int16_t *dims = table16(KAV_GT_DIMENSIONS);
    for (int i = 0; i < KAV_GDIM_COUNT; ++i)
        if (dims[i] < 0) return bad("table 6 holds a negative size");
    productions_ = dims[KAV_GDIM_PRODUCTIONS];
    nonterminals_ = dims[KAV_GDIM_NONTERMINALS];
    terminals_ = dims[KAV_GDIM_TERMINALS];
    actions_ = dims[KAV_GDIM_ACTIONS];
    predictions_ = dims[KAV_GDIM_PREDICTIONS];
    actionWords_ = dims[KAV_GDIM_ACTION_WORDS];
    sequenceCount_ = dims[KAV_GDIM_SEQUENCES];
    int rhsWords = dims[KAV_GDIM_RHS_WORDS];
    int keywordBytes = dims[KAV_GDIM_KEYWORD_BYTES];
    int sequenceWords = dims[KAV_GDIM_SEQUENCE_WORDS];
    firstNonterminal_ = read16(block, KAV_GRAMMAR_FIRST_NONTERMINAL_OFFSET);
    int keywordCount = read16(block, KAV_GRAMMAR_KEYWORD_COUNT_OFFSET);
    int tokenClasses = static_cast<const uint8_t *>(block)[KAV_GRAMMAR_TOKEN_CLASSES_OFFSET];
    // Terminals are numbered from 1 to terminals_ and nonterminals follow directly: with 120
    // terminals the first nonterminal is 121. The last terminal also serves as the end-of-input
    // token. The checks of symbols further down rest on this split.
    if (productions_ == 0 || nonterminals_ == 0 || terminals_ != keywordCount ||
        firstNonterminal_ != terminals_ + 1 || tokenClasses >= terminals_)
        return bad("the sizes in table 6 do not match the control block");

    rhs_ = table16(KAV_GT_RHS);
    rhsStart_ = table16(KAV_GT_RHS_START);
    lhs_ = table16(KAV_GT_LHS);
    predictStart_ = table16(KAV_GT_PREDICT_START);
    predict_ = table16(KAV_GT_PREDICT);
    actionStart_ = table16(KAV_GT_ACTION_START);
    actionRecords_ = table16(KAV_GT_ACTIONS);
    sequences_ = table16(KAV_GT_SEQUENCES);
    sequenceStart_ = table16(KAV_GT_SEQUENCE_START);

    // An action record is a count followed by that many values; -1 stands for an action without
    // values. A record at word 10 with count 2 fills words 10 to 12, so the table needs at least
    // 13 words.
    for (int k = 0; k < actions_; ++k) {
        int at = actionStart_[k];
        if (at == -1) continue;
        if (at < 0 || at >= actionWords_ || actionRecords_[at] < 0 ||
            at + 1 + actionRecords_[at] > actionWords_)
            return bad("action " + std::to_string(k) + " lies outside table 8");
    }
    for (int p = 0; p < productions_; ++p) {
        if (!isNonterminal(lhs_[p])) return bad("table 3 names a symbol that is no nonterminal");
        int at = rhsStart_[p];
        if (at < 0 || at >= rhsWords || rhs_[at] < 0 || at + 1 + rhs_[at] > rhsWords)
            return bad("production " + std::to_string(p) + " lies outside table 1");
        for (int i = 1; i <= rhs_[at]; ++i) {
            int s = rhs_[at + i];
            // A negative symbol is action -s - 1: -1 names action 0 and -3 action 2. Zero is left
            // over, as terminals start at 1.
            bool ok = s < 0 ? -s - 1 < actions_ : (s >= 1 && s <= terminals_) || isNonterminal(s);
            if (!ok) return bad("production " + std::to_string(p) + " holds an unknown symbol");
        }
    }
    // The table has one entry more than there are nonterminals: row n runs from its own entry to
    // the next one, and equal entries make an empty row. So the entries may not fall, and the last
    // must equal the number of pairs.
    for (int n = 0; n <= nonterminals_; ++n) {
        int at = predictStart_[n];
        if (at < 0 || at > predictions_ || (n > 0 && at < predictStart_[n - 1]))
            return bad("table 4 is not a list of rows of table 5");
    }
    if (predictStart_[nonterminals_] != predictions_) return bad("table 4 does not end table 5");
    for (int n = 0; n < nonterminals_; ++n) {
        for (int i = predictStart_[n]; i < predictStart_[n + 1]; ++i) {
            // Row entries count pairs of token and production, hence the factor 2. The production
            // must belong to the row's nonterminal, or a parse would put another symbol's right
            // side in its place.
            int token = predict_[2 * i], p = predict_[2 * i + 1];
            if (token < 1 || token > terminals_ || p < 0 || p >= productions_ ||
                lhs_[p] != firstNonterminal_ + n)
                return bad("table 5 holds a pair that does not fit the productions");
        }
    }

    const uint8_t *text = static_cast<const uint8_t *>(tables_[KAV_GT_KEYWORD_TEXT]);
    const int16_t *starts = table16(KAV_GT_KEYWORD_START);
    const int16_t *tokens = table16(KAV_GT_KEYWORD_TOKEN);
    tokenNames_.assign(static_cast<size_t>(terminals_) + 1, std::string());
    keywords_.clear();
    for (int i = 0; i < keywordCount; ++i) {
        int at = starts[i], token = tokens[i];
        // A keyword's text is one length byte and then that many characters; the offset is tested
        // before the length byte is read.
        if (at < 0 || at >= keywordBytes || at + 1 + text[at] > keywordBytes || token < 1 ||
            token > terminals_)
            return bad("keyword " + std::to_string(i) + " lies outside tables 9 to 11");
        std::string name(reinterpret_cast<const char *>(text + at + 1), text[at]);
        tokenNames_[static_cast<size_t>(token)] = name;
        bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') ||
                                        (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_');
        // All names serve for messages, but the lexer's map takes just those that can come up as a
        // word: numbered above the token classes, not the end-of-input token, and starting with a
        // letter or underscore. Keys are in upper case because the lexer looks names up that way.
        if (token > tokenClasses && token != terminals_ && letter) keywords_[upperAscii(name)] = token;
    }
    for (int i = 0; i < sequenceCount_; ++i) {
        int at = sequenceStart_[i];
        if (at < 0 || at >= sequenceWords || sequences_[at] < 0 ||
            at + 1 + sequences_[at] > sequenceWords)
            return bad("token sequence " + std::to_string(i) + " lies outside table 14");
        for (int j = 1; j <= sequences_[at]; ++j)
            if (sequences_[at + j] < 1 || sequences_[at + j] > terminals_)
                return bad("token sequence " + std::to_string(i) + " holds an unknown token");
    }
    lex_.charClass = static_cast<const uint8_t *>(tables_[KAV_GT_CHAR_CLASS]);
    lex_.charToken = static_cast<const uint16_t *>(tables_[KAV_GT_CHAR_TOKEN]);
    // This points at a member of the view itself, so the view has to stay where it is while a
    // lexer uses these tables.
    lex_.keywords = &keywords_;
    lex_.endOfInput = terminals_;
    return true;
}

// The symbols are stored back to front, the production's first symbol at length - 1. The parser
// relies on it: pushed in stored order, the first symbol ends on top of the stack. The pointer
// leads into the table itself.
const int16_t *GrammarView::storedSymbols(int p, int *length) const {
    int at = rhsStart_[p];
    *length = rhs_[at];
    return rhs_ + at + 1;
}

// Searches the nonterminal's row for the token and gives its production, or -1 when the row does
// not list the token. The symbol must be a nonterminal; the row index is not tested.
int GrammarView::predict(int symbol, int token) const {
    int n = symbol - firstNonterminal_;
    for (int i = predictStart_[n]; i < predictStart_[n + 1]; ++i)
        if (predict_[2 * i] == token) return predict_[2 * i + 1];
    return -1;
}

std::vector<int> GrammarView::expected(int symbol) const {
    std::vector<int> out;
    int n = symbol - firstNonterminal_;
    for (int i = predictStart_[n]; i < predictStart_[n + 1]; ++i) out.push_back(predict_[2 * i]);
    return out;
}

std::vector<int> GrammarView::actionValues(int k) const {
    std::vector<int> out;
    int at = actionStart_[k];
    if (at < 0) return out;
    for (int i = 1; i <= actionRecords_[at]; ++i) out.push_back(actionRecords_[at + i]);
    return out;
}

// Returns a shared empty string for a number out of range, so the reference is valid in that case
// too.
const std::string &GrammarView::tokenName(int token) const {
    if (token < 1 || static_cast<size_t>(token) >= tokenNames_.size()) return kNoName;
    return tokenNames_[static_cast<size_t>(token)];
}

// An index out of range gives an empty list. Callers use this when they ask for the last sequence
// with sequenceCount() - 1, which is -1 if there are none.
std::vector<int> GrammarView::sequence(int i) const {
    std::vector<int> out;
    if (i < 0 || i >= sequenceCount_) return out;
    int at = sequenceStart_[i];
    for (int j = 1; j <= sequences_[at]; ++j) out.push_back(sequences_[at + j]);
    return out;
}

// ---------------------------------------------------------------------------
// One parse of a step
// ---------------------------------------------------------------------------

namespace {

enum class Kind { None, Proc, Role };

// Raised inside a statement to abandon it after its error has been logged.
struct StatementFailed {};

// Parses the statements of one step and fills the runtime's slots. It keeps references to the
// view, the source and the runtime, which must outlive it. The per-slot arrays gather over the
// whole step; the kind and the pending members are reset for each statement.
class StepParser {
public:
    StepParser(const GrammarView &g, const StepSource &src, int traceMode, Runtime &rt)
        : g_(g), src_(src), rt_(rt), lexer_(g.lexTables(), src.text, startPos(src)),
          syn_((traceMode & 2) != 0), sem_((traceMode & 1) != 0) {
        findSlotOptions();
    }

    int run();

private:
    // Takes over line and column but leaves the offset at 0: messages then give places in the
    // program file, while the offset indexes the step's own text. Values of 0 or less become 1.
    static SourcePos startPos(const StepSource &src) {
        SourcePos p;
        p.line = src.firstLine > 0 ? src.firstLine : 1;
        p.column = src.firstColumn > 0 ? src.firstColumn : 1;
        return p;
    }

    // messages
    std::string at(SourcePos p) const {
        return src_.fileName + ", line " + std::to_string(p.line) + ", column " +
               std::to_string(p.column) + ": ";
    }
    void error(SourcePos p, const std::string &text) {
        status_ = 1;
        rt_.logError(at(p) + text);
    }
    void warning(SourcePos p, const std::string &text) { rt_.logWarning(at(p) + text); }
    [[noreturn]] void fail(SourcePos p, const std::string &text) {
        error(p, text);
        throw StatementFailed{};
    }
    void traceSyn(const std::string &text) {
        if (syn_) rt_.logNote("SYN: " + text);
    }
    void traceSem(const std::string &text) {
        if (sem_) rt_.logNote("SEM: " + text);
    }
    std::string describe(const Token &t) const { return describeToken(t, g_.endOfInput()); }
    std::string expectedText(const std::vector<int> &tokens) const;
    std::string formHint() const;
    [[noreturn]] void syntaxError(const Token &found, const std::vector<int> &expected);

    // the option keyword of each data set and integer slot, from the productions
    void findSlotOptions();
    std::string optionName(int slot) const {
        const std::string &s = slotOption_[static_cast<size_t>(slot)];
        return s.empty() ? "slot " + std::to_string(slot) : s + "=";
    }

    Token nextToken();
    Token startToken();
    void parseStatement(bool first);
    void recover();
    void matched(const Token &t, bool asName);
    void action(int k);
    void storeDataSet(int slot, int io);
    void bindVariable();
    void checkDataSets();

    const GrammarView &g_;
    const StepSource &src_;
    Runtime &rt_;
    Lexer lexer_;
    bool syn_, sem_;
    int status_ = 0;

    Token la_;         // the look-ahead token
    int statement_ = 0; // statements parsed so far

    // the statement being parsed
    Kind kind_ = Kind::None;
    Token stmtToken_;    // its first token (KAV or the role statement's keyword)
    int datasetSlot_ = 0;
    kavDataSet *roleDs_ = nullptr;
    int pendingInteger_ = 0;
    int pendingRole_ = 0;
    bool captureName_ = false;
    bool haveDsName_ = false;
    Token dsName_;
    Token lastName_;
    Token lastKeyword_;

    std::array<std::string, KAV_SLOT_COUNT> slotOption_{};
    std::array<std::string, KAV_SLOT_COUNT> slotDataSet_{}; // display names
    std::array<SourcePos, KAV_SLOT_COUNT> slotPos_{};       // where each is named
    std::array<std::vector<std::string>, KAV_SLOT_COUNT> slotNames_{};
    std::array<std::vector<int32_t>, KAV_SLOT_COUNT> slotNumbers_{};
};

void StepParser::findSlotOptions() {
    // An option production holds its keyword as first terminal and an action
    // record whose first value is its slot: (slot, io, ...) or (slot, 1).
    for (int p = 0; p < g_.productions(); ++p) {
        int len = 0;
        const int16_t *sym = g_.storedSymbols(p, &len);
        int keyword = 0, slot = 0;
        bool datasetOption = false, integerOption = false;
        // Counting down goes through the production in reading order, since it is stored back to
        // front. So the keyword is known by the time a two-value action turns up, and sym[0] below
        // is the last symbol.
        for (int i = len - 1; i >= 0; --i) {
            int s = sym[i];
            if (s < 0) {
                std::vector<int> v = g_.actionValues(-s - 1);
                if (v.size() == 8) {
                    datasetOption = true;
                    slot = v[0];
                } else if (v.size() == 2 && keyword) {
                    integerOption = true;
                    slot = v[0];
                }
            } else if (!keyword && !g_.isNonterminal(s)) {
                keyword = s;
            }
        }
        // an integer option is followed by INT; a role option by a nonterminal
        bool endsInInt = len > 0 && sym[0] == KAV_TOK_INT;
        if ((datasetOption || (integerOption && endsInInt)) && slot > 0 && slot < KAV_SLOT_COUNT)
            slotOption_[static_cast<size_t>(slot)] = g_.tokenName(keyword);
    }
}

std::string StepParser::expectedText(const std::vector<int> &tokens) const {
    std::vector<std::string> parts;
    for (int t : tokens) {
        switch (t) {
        case KAV_TOK_ENDJB: parts.push_back("\";\""); break;
        case KAV_TOK_NAMEX: parts.push_back("a name"); break;
        case KAV_TOK_QS: parts.push_back("a quoted string"); break;
        case KAV_TOK_INT: parts.push_back("an integer"); break;
        case KAV_TOK_NBR: parts.push_back("a number"); break;
        case KAV_TOK_COMPOUND: parts.push_back("a two-level name"); break;
        case KAV_TOK_VLITERAL: parts.push_back("a name literal"); break;
        default: {
            // classes the lexer never makes are not worth naming
            if (t < KAV_TOK_VLITERAL || (t > KAV_TOK_VLITERAL && t < 20)) break;
            if (t == g_.endOfInput()) {
                parts.push_back("the end of the statement");
                break;
            }
            const std::string &name = g_.tokenName(t);
            if (t < 24) parts.push_back("\"" + name + "\"");
            else parts.push_back(name);
        }
        }
    }
    if (parts.empty()) return "nothing more";
    std::string out = parts.size() > 1 ? "one of " : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " or " : ", ";
        out += parts[i];
    }
    return out;
}

// The form of the statement being parsed, from the grammar's token
// sequences: "ITEM / ID = ..." for a role statement, "PROC KAV CONFIG = ..."
// for the procedure statement.
std::string StepParser::formHint() const {
    auto render = [&](const std::vector<int> &seq) {
        std::string s;
        for (int t : seq) s += (s.empty() ? "" : " ") + g_.tokenName(t);
        return s;
    };
    // The hint starts with a blank because it is put right behind a finished sentence, and is
    // empty when no form fits. The last sequence holds the procedure's name and the one before it
    // what follows the name, so the two are shown in swapped order.
    int n = g_.sequenceCount();
    if (kind_ == Kind::Role) {
        for (int i = 0; i < n; ++i) {
            std::vector<int> seq = g_.sequence(i);
            if (seq.size() == 4 && seq[0] == stmtToken_.number && seq[1] == 22)
                return " The statement reads like " + render(seq) + " ...;";
        }
    } else if (kind_ == Kind::Proc && n >= 2) {
        return " The statement reads like PROC " + render(g_.sequence(n - 1)) + " " +
               render(g_.sequence(n - 2)) + " ...;";
    }
    return "";
}

void StepParser::syntaxError(const Token &found, const std::vector<int> &expectedTokens) {
    // after the first statement the procedure name starts no statement
    std::vector<int> expected = expectedTokens;
    if (statement_ > 0 && g_.sequenceCount() > 0) {
        std::vector<int> name = g_.sequence(g_.sequenceCount() - 1);
        if (name.size() == 1)
            expected.erase(std::remove(expected.begin(), expected.end(), name[0]), expected.end());
    }
    std::string what;
    bool wantsName = false, wantsKeyword = false;
    for (int t : expected) {
        if (t == KAV_TOK_NAMEX) wantsName = true;
        if (t >= 24 && t < g_.endOfInput()) wantsKeyword = true;
    }
    if (found.number == KAV_TOK_NAMEX && !found.keyword && wantsKeyword && !wantsName)
        what = "Syntax error: unknown keyword " + describe(found) + "; expected ";
    else
        what = "Syntax error: found " + describe(found) + ", expected ";
    fail(found.pos, what + expectedText(expected) + "." + formHint());
}

// Reads on within a statement. An unreadable token throws before the caller assigns la_, so la_
// keeps the token matched last and recover starts from there.
Token StepParser::nextToken() {
    Token t = lexer_.next();
    if (t.number == 0) fail(lexer_.errorPos(), lexer_.error());
    return t;
}

// After an error: skip to the end of the statement (lexical errors in the
// skipped text are not reported again).
void StepParser::recover() {
    while (la_.number != KAV_TOK_ENDJB && la_.number != g_.endOfInput()) la_ = lexer_.next();
}

// The first token of the next statement: a statement whose text the lexer
// cannot read is reported and skipped.
Token StepParser::startToken() {
    for (;;) {
        Token t = lexer_.next();
        if (t.number != 0) return t;
        error(lexer_.errorPos(), lexer_.error());
        la_ = t;
        recover();
        if (la_.number == g_.endOfInput()) return la_;
    }
}

// Called for a terminal that uses up text, before the next token is read. What an earlier action
// left pending is settled here with the token: an integer for a slot, or a data set's name. asName
// is set for a keyword standing where a name is wanted; it then counts as a name throughout and
// does not become lastKeyword_.
void StepParser::matched(const Token &t, bool asName) {
    int number = asName ? KAV_TOK_NAMEX : t.number;
    if (asName) traceSyn("keyword " + describe(t) + " taken as a name");
    traceSyn("match " + describe(t) + " (token " + std::to_string(number) + ")");
    if (pendingInteger_ && number == KAV_TOK_INT) {
        int slot = pendingInteger_;
        pendingInteger_ = 0;
        kavSlot &s = rt_.slots()[slot];
        if (s.integer.given)
            warning(lastKeyword_.pos, "Option " + optionName(slot) +
                                          " is given more than once; the last value, " + t.text +
                                          ", is used.");
        s.integer.given = 1;
        s.integer.value = t.numeric;
        traceSem("slot " + std::to_string(slot) + " = " + t.text);
    }
    if (captureName_ &&
        (number == KAV_TOK_NAMEX || number == KAV_TOK_VLITERAL || number == KAV_TOK_COMPOUND ||
         number == KAV_TOK_FMT || number == KAV_TOK_QS)) {
        captureName_ = false;
        dsName_ = t;
        // The number is overwritten since a keyword taken as a name still carries its own, and
        // storeDataSet chooses by it.
        dsName_.number = number;
        haveDsName_ = true;
    }
    if (number == KAV_TOK_NAMEX || number == KAV_TOK_VLITERAL) {
        lastName_ = t;
        lastName_.number = number;
    }
    if (!asName && t.keyword) lastKeyword_ = t;
}

// Carries out action k, told apart by how many values its record has and by the kind of statement.
// One value opens a statement, steps through a data set name or binds a variable; two name the
// slot for the integer or variable to come; eight store a data set. A record that fits no case
// fails the statement.
void StepParser::action(int k) {
    std::vector<int> v = g_.actionValues(k);
    std::string shown = "action " + std::to_string(k) + " (";
    for (size_t i = 0; i < v.size(); ++i) shown += (i ? ", " : "") + std::to_string(v[i]);
    shown += ")";
    // Does not return, as fail throws; the calls below count on that.
    auto unknown = [&]() {
        fail(la_.pos, "The grammar's " + shown + " is not known to this host.");
    };

    if (v.size() == 1) {
        int value = v[0];
        if (kind_ == Kind::None) {
            if (value == KAV_ACT_PROC) {
                if (statement_ != 0)
                    fail(la_.pos, "Syntax error: found " + describe(la_) +
                                      ", expected a role statement; the procedure statement "
                                      "comes only once, after PROC.");
                kind_ = Kind::Proc;
                stmtToken_ = la_;
                traceSem(shown + ": the procedure statement");
            } else if (value >= 1 && value < KAV_SLOT_COUNT) {
                if (statement_ == 0) {
                    std::vector<int> seq = g_.sequence(g_.sequenceCount() - 1);
                    fail(la_.pos, "Syntax error: found " + describe(la_) + ", expected " +
                                      expectedText(seq) + " after PROC.");
                }
                kind_ = Kind::Role;
                stmtToken_ = la_;
                datasetSlot_ = value;
                // The handle is looked up once, when the statement opens, so the data set must
                // have been stored by the procedure statement before it.
                roleDs_ = rt_.slots()[value].dataset.handle;
                traceSem(shown + ": the " + upperAscii(la_.text) + " statement names variables of " +
                         optionName(value) + (roleDs_ ? " " + slotDataSet_[value] : ""));
                // Left out once an error was logged, because the data set may be absent on account
                // of that very error.
                if (!roleDs_ && status_ == 0)
                    rt_.logNote("NOTE: " + at(la_.pos) + "The " + optionName(value) +
                                " data set is not given; the variables of the " +
                                upperAscii(la_.text) + " statement are not resolved.");
            } else {
                unknown();
            }
        } else if (kind_ == Kind::Proc) {
            switch (value) {
            case KAV_ACT_DSNAME_BEGIN:
                // Drops a name left from before; the part action then arms the capture, the name
                // itself is matched, and the eight-value action stores it.
                haveDsName_ = false;
                traceSem(shown + ": a data set name begins");
                break;
            case KAV_ACT_DSNAME_PART:
                captureName_ = true;
                traceSem(shown + ": the next name is the data set's");
                break;
            case KAV_ACT_DSOPT_BEGIN:
                fail(la_.pos, "Syntax error: found " + describe(la_) +
                                  "; data set options in parentheses are not accepted by "
                                  "this host.");
            case KAV_ACT_DSOPT_OPEN:
            case KAV_ACT_DSOPT_BODY:
            case KAV_ACT_DSOPT_END:
                traceSem(shown);
                break;
            default:
                unknown();
            }
        } else {
            if (value != KAV_ACT_VARIABLE) unknown();
            bindVariable();
            traceSem(shown + ": variable " + lastName_.value + " for slot " +
                     std::to_string(pendingRole_));
        }
        return;
    }
    if (v.size() == 2 && v[0] >= 1 && v[0] < KAV_SLOT_COUNT) {
        if (kind_ == Kind::Proc) {
            pendingInteger_ = v[0];
            traceSem(shown + ": the integer goes to slot " + std::to_string(v[0]));
            return;
        }
        if (kind_ == Kind::Role) {
            pendingRole_ = v[0];
            traceSem(shown + ": the variable goes to slot " + std::to_string(v[0]) +
                     (v[1] == 2 ? " (character)" : " (numeric)"));
            return;
        }
    }
    if (v.size() == 8 && kind_ == Kind::Proc && v[0] >= 1 && v[0] < KAV_SLOT_COUNT &&
        (v[1] == 1 || v[1] == 2)) {
        storeDataSet(v[0], v[1]);
        traceSem(shown + ": data set " + slotDataSet_[v[0]] + " in slot " +
                 std::to_string(v[0]) + (v[1] == 1 ? " (input)" : " (output)"));
        return;
    }
    unknown();
}

void StepParser::storeDataSet(int slot, int io) {
    if (!haveDsName_) fail(la_.pos, "The data set name of option " + optionName(slot) + " is missing.");
    haveDsName_ = false;
    const Token &t = dsName_;
    DataSetName name;
    // One-level names go to library WORK: items becomes member items of WORK. For out.kpiout the
    // library is put in upper case and the member kept as written. A quoted string sets the path
    // alone. The other kind of token that matched can capture ends in the error.
    switch (t.number) {
    case KAV_TOK_NAMEX:
    case KAV_TOK_VLITERAL:
        name.library = "WORK";
        name.member = t.value;
        break;
    case KAV_TOK_COMPOUND:
        name.library = upperAscii(t.library);
        name.member = t.member;
        break;
    case KAV_TOK_QS:
        name.path = t.value;
        break;
    default:
        fail(t.pos, "Syntax error: " + describe(t) + " is not a data set name this host reads.");
    }
    if (name.path.empty() && name.member.empty())
        fail(t.pos, "The name of the data set of option " + optionName(slot) + " is empty.");
    std::string why;
    bool unassigned = false;
    kavDataSet *ds = rt_.openDataSet(name, io != 1, &why, &unassigned);
    if (unassigned)
        fail(t.pos, "The library " + name.library + " of data set " + name.display() +
                        " is not assigned.");
    if (!ds)
        fail(t.pos, "The data set " + name.display() + " of option " + optionName(slot) +
                        " cannot be " + (io == 1 ? "opened" : "created") +
                        (why.empty() ? "." : ": " + why));
    kavSlot &s = rt_.slots()[slot];
    if (s.dataset.handle)
        warning(lastKeyword_.pos, "Option " + optionName(slot) +
                                      " is given more than once; the last one, " +
                                      name.display() + ", is used.");
    s.dataset.handle = ds;
    slotDataSet_[static_cast<size_t>(slot)] = name.display();
    slotPos_[static_cast<size_t>(slot)] = t.pos;
}

// Adds the name matched last to the list of the slot chosen by the pending role option. The checks
// come before the two push_backs, so a refused variable leaves the lists as they were, still of
// equal length.
void StepParser::bindVariable() {
    int slot = pendingRole_;
    if (slot <= 0) fail(la_.pos, "A variable was given without its role option.");
    pendingRole_ = 0;
    const std::string &name = lastName_.value;
    std::string option = upperAscii(lastKeyword_.text) + "=";
    std::string stmt = upperAscii(stmtToken_.text);
    int32_t number = 0;
    // Without a data set there is nothing to look the name up in, and it is recorded with number
    // 0.
    if (roleDs_) {
        std::string why;
        number = findVariable(roleDs_, name, &why);
        if (!why.empty())
            fail(lastName_.pos, "The data set " + slotDataSet_[datasetSlot_] + " of the " + stmt +
                                    " statement cannot be read: " + why);
        if (number == 0)
            fail(lastName_.pos, "Variable " + name + " of option " + option + " in the " + stmt +
                                    " statement at line " + std::to_string(stmtToken_.pos.line) +
                                    " is not in data set " + slotDataSet_[datasetSlot_] + ".");
    }
    kavSlot &s = rt_.slots()[slot];
    std::vector<int32_t> &numbers = slotNumbers_[static_cast<size_t>(slot)];
    std::vector<std::string> &names = slotNames_[static_cast<size_t>(slot)];
    // role.count is one byte, so 255 entries are the most it can hold; a 256th would wrap to 0.
    if (numbers.size() >= 255)
        fail(lastName_.pos, "Option " + option + " of the " + stmt + " statement is given more "
                            "than 255 times.");
    if (!numbers.empty())
        warning(lastKeyword_.pos, "Option " + option + " of the " + stmt +
                                      " statement is given more than once; its variables are "
                                      "kept in the order given and the first, " + names[0] +
                                      ", is used.");
    numbers.push_back(number);
    names.push_back(name);
    s.role.count = static_cast<uint8_t>(numbers.size());
    s.role.varNums = rt_.roleList(numbers);
}

// Parses from la_ through the semicolon with an explicit stack of symbols. A nonterminal on top is
// replaced by the production predicted for the look-ahead, a terminal must equal it, and an action
// is carried out. Errors leave by StatementFailed, so the state of the previous statement is reset
// here at the start instead of at the end.
void StepParser::parseStatement(bool first) {
    kind_ = Kind::None;
    datasetSlot_ = 0;
    roleDs_ = nullptr;
    pendingInteger_ = pendingRole_ = 0;
    captureName_ = haveDsName_ = false;
    traceSyn("statement " + std::to_string(statement_ + 1) + " at line " +
             std::to_string(la_.pos.line) + ", column " + std::to_string(la_.pos.column));

    const int eoi = g_.endOfInput();
    std::vector<int> stack{g_.firstNonterminal()}; // the start symbol
    bool ended = false;                             // ENDJB matched: look-ahead is "$$$"
    // a bound on expansions without a match, against tables that loop
    const long limit = 4L * (g_.productions() + g_.nonterminals()) + 16;
    // Counts expansions since a terminal was last on top; with 50 productions and 20 nonterminals,
    // 4 * 70 + 16 = 296 in a row are allowed.
    long idle = 0;
    while (!stack.empty()) {
        int top = stack.back();
        stack.pop_back();
        // An action is reached once the symbols to its left have been matched, so la_ already
        // holds the token that comes after it.
        if (top < 0) {
            action(-top - 1);
            continue;
        }
        Token &la = la_;
        int laNumber = ended ? eoi : la.number;
        if (!g_.isNonterminal(top)) {
            idle = 0;
            if (top == laNumber) {
                if (ended) continue; // "$$$" after the statement's ";"
                matched(la, false);
                // The token after the semicolon is not read: the grammar sees the end of input
                // instead, and la_ keeps the semicolon. So recover has nothing to skip if a later
                // action fails, and the next statement is not lost.
                if (top == KAV_TOK_ENDJB) ended = true;
                else la_ = nextToken();
                continue;
            }
            // Keywords are not reserved: where the grammar wants a name, a word that is also a
            // keyword may stand.
            if (top == KAV_TOK_NAMEX && la.keyword && !ended) {
                matched(la, true);
                la_ = nextToken();
                continue;
            }
            if (first && kind_ == Kind::None) syntaxError(la, g_.sequence(g_.sequenceCount() - 1));
            syntaxError(la, {top});
        }
        if (++idle > limit) fail(la.pos, "The grammar tables loop without reading the text.");
        int p = g_.predict(top, laNumber);
        bool asName = false;
        // The keyword's own prediction goes first; the token is tried as a name when that fails,
        // which lets a keyword begin a rule that wants a name.
        if (p < 0 && la.keyword && !ended) {
            p = g_.predict(top, KAV_TOK_NAMEX);
            asName = p >= 0;
        }
        if (p < 0) {
            if (first && kind_ == Kind::None)
                syntaxError(la, g_.sequence(g_.sequenceCount() - 1));
            syntaxError(la, g_.expected(top));
        }
        // The token is changed for good, so that the expansions still to come and the final match
        // treat it as a name as well.
        if (asName) {
            traceSyn("keyword " + describe(la) + " taken as a name");
            la.number = KAV_TOK_NAMEX;
            la.keyword = false;
        }
        traceSyn("expand symbol " + std::to_string(top) + " by production " + std::to_string(p) +
                 " on " + describe(la));
        int len = 0;
        const int16_t *sym = g_.storedSymbols(p, &len);
        for (int i = 0; i < len; ++i) stack.push_back(sym[i]); // first symbol ends on top
    }
    traceSyn("statement " + std::to_string(statement_ + 1) + " accepted");
}

// Parses the whole step and gives 0, or 1 if an error was logged. PROC is tested by hand since the
// grammar starts after it, and without it nothing else is parsed. Each statement is then parsed on
// its own; a failed one is skipped to its semicolon and still counted, so the next is not taken
// for the procedure statement.
int StepParser::run() {
    rt_.clearSlots();
    const int eoi = g_.endOfInput();
    la_ = startToken();
    if (la_.number == eoi || upperAscii(la_.text) != "PROC" ||
        (la_.number != KAV_TOK_NAMEX && !la_.keyword)) {
        error(la_.pos, "Syntax error: found " + describe(la_) + ", expected PROC.");
        return status_;
    }
    // Not read through nextToken, whose exception nothing would catch here.
    la_ = lexer_.next();
    if (la_.number == 0) {
        error(lexer_.errorPos(), lexer_.error());
        return status_;
    }
    for (;;) {
        // Extra semicolons are passed over between statements, but not after PROC, where the
        // missing procedure name must be reported.
        if (statement_ > 0) {
            while (la_.number == KAV_TOK_ENDJB) la_ = startToken(); // null statements
            if (la_.number == eoi) break;
        }
        try {
            parseStatement(statement_ == 0);
        } catch (const StatementFailed &) {
            recover();
        }
        ++statement_;
        if (la_.number == eoi) break;
        la_ = startToken();
    }
    if (status_ == 0) checkDataSets();
    return status_;
}

// Before the step runs: what can be found wrong with its outputs without
// computing anything is an error of the step, which then does not run.
void StepParser::checkDataSets() {
    // sets holds the data sets given and slotOf the slot of each under the same index, which leads
    // a reported problem back from p.set to its place in the program.
    std::vector<StepDataSet> sets;
    std::vector<int> slotOf;
    for (int slot = 1; slot < KAV_SLOT_COUNT; ++slot) {
        kavDataSet *ds = rt_.slots()[slot].dataset.handle;
        if (!ds || slotDataSet_[static_cast<size_t>(slot)].empty()) continue;
        sets.push_back({ds, optionName(slot)});
        slotOf.push_back(slot);
    }
    std::vector<StepDataSetProblem> problems = checkStepDataSets(sets);
    // In the order the program names the outputs.
    auto pos = [&](const StepDataSetProblem &p) { return slotPos_[static_cast<size_t>(slotOf[p.set])]; };
    std::stable_sort(problems.begin(), problems.end(), [&](const auto &a, const auto &b) {
        return pos(a).offset < pos(b).offset;
    });
    for (const StepDataSetProblem &p : problems) error(pos(p), p.message);
}

} // namespace

// Gives 0 when the step was parsed without error and 1 otherwise. If the tables are refused, the
// slots are cleared here, since run, which does so otherwise, is not reached.
int parseStep(const void *grammarBlock, const StepSource &source, int traceMode) {
    Runtime &rt = Runtime::current();
    GrammarView view;
    std::string why;
    if (!view.load(grammarBlock, &why)) {
        rt.clearSlots();
        rt.logError("The module's grammar tables are not in the form this host reads: " + why +
                    ".");
        return 1;
    }
    StepParser parser(view, source, traceMode, rt);
    return parser.run();
}

// Parses the current step unless the runtime reports it as prepared; then no parse takes place and
// the status is 0.
int hostParseStep(void *grammarBlock, void *parseState, int traceMode, int, int, int) {
    Runtime &rt = Runtime::current();
    uint16_t status = 1;
    if (!rt.stepPrepared()) {
        status = static_cast<uint16_t>(parseStep(grammarBlock, rt.stepSource(), traceMode));
    } else {
        status = 0;
    }
    // The status goes back twice, as the return value and as 16 bits inside the parse state; a
    // null state is allowed and skips the copy.
    if (parseState)
        std::memcpy(static_cast<uint8_t *>(parseState) + KAV_PARSE_STATUS_OFFSET, &status,
                    sizeof status);
    return status;
}

} // namespace kavhost
