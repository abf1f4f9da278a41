// The host's table-driven statement parser. It reads the module's grammar
// control block (productions, semantic actions, the predictive parser's
// state tables, keyword and character tables, token sequences), lexes the
// step's text with those tables and executes the semantic actions into the
// runtime's stmtResults slots: data set handles for the procedure's data set
// options (inputs opened at parse time), integer options, and for role
// options the count byte and the list of variable numbers resolved in the
// role statement's data set.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/lexer.h"
#include "host/runtime.h"

namespace kavhost {

// A checked view of a grammar control block and its fifteen tables.
class GrammarView {
public:
    // False (with *error) when the block or a table is not in the form this
    // host reads; every index the parser follows is checked here.
    bool load(const void *block, std::string *error);

    int productions() const { return productions_; }
    int nonterminals() const { return nonterminals_; }
    int terminals() const { return terminals_; }
    int firstNonterminal() const { return firstNonterminal_; }
    int endOfInput() const { return terminals_; }
    bool isNonterminal(int symbol) const {
        return symbol >= firstNonterminal_ && symbol < firstNonterminal_ + nonterminals_;
    }

    // Production p's symbols as stored (last symbol first) and its length.
    const int16_t *storedSymbols(int p, int *length) const;
    int lhs(int p) const { return lhs_[p]; }
    // The production to expand for nonterminal symbol `symbol` on `token`,
    // or -1.
    int predict(int symbol, int token) const;
    // The look-ahead tokens of a nonterminal's row, ascending.
    std::vector<int> expected(int symbol) const;
    // Action k's values (empty when it has no record).
    std::vector<int> actionValues(int k) const;
    int actions() const { return actions_; }

    const std::string &tokenName(int token) const;
    const LexTables &lexTables() const { return lex_; }
    std::vector<int> sequence(int i) const;
    int sequenceCount() const { return sequenceCount_; }

private:
    const int16_t *table16(int i) const { return static_cast<const int16_t *>(tables_[i]); }

    const void *tables_[KAV_GRAMMAR_TABLE_COUNT] = {};
    int productions_ = 0, nonterminals_ = 0, terminals_ = 0, actions_ = 0;
    int firstNonterminal_ = 0, predictions_ = 0, actionWords_ = 0, sequenceCount_ = 0;
    const int16_t *rhs_ = nullptr, *rhsStart_ = nullptr, *lhs_ = nullptr;
    const int16_t *predictStart_ = nullptr, *predict_ = nullptr;
    const int16_t *actionStart_ = nullptr, *actionRecords_ = nullptr;
    const int16_t *sequences_ = nullptr, *sequenceStart_ = nullptr;
    std::vector<std::string> tokenNames_;
    std::unordered_map<std::string, int> keywords_;
    LexTables lex_;
};

// Parses one step's text (from PROC up to its RUN) with the grammar block's
// tables into Runtime::current().slots(), which it clears first. Syntax and
// semantic errors are logged with the file, line and column. Returns the
// parse status: 0 parsed, 1 not.
int parseStep(const void *grammarBlock, const StepSource &source, int traceMode);

} // namespace kavhost
