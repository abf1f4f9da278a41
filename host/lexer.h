// The host's lexer for the statement language: names, name literals 'x'n,
// quoted strings, two-level names lib.member, integers, numbers, the
// one-character tokens ( ) / = ;, comments /* */ and comment statements
// * ... ; . Characters are classified through a 256-entry class table and a
// token table (the grammar block's tables 12 and 13 for a step, the host's
// own for its program statements); keywords come from a keyword map built
// from the grammar block's keyword table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "kav/host_abi.h"

namespace kavhost {

struct LexTables {
    const uint8_t *charClass = nullptr;  // 256 KAV_CC_* classes
    const uint16_t *charToken = nullptr; // 256 token numbers of one-character tokens
    // Upper-cased keyword text -> token number; null when there are none.
    const std::unordered_map<std::string, int> *keywords = nullptr;
    int endOfInput = 120; // the "$$$" token
};

// The host's own tables for its program statements (no keywords).
const LexTables &hostLexTables();

struct SourcePos {
    size_t offset = 0;
    int line = 1;
    int column = 1;
};

struct Token {
    int number = 0;       // token number; 0 for a lexical error
    bool keyword = false; // a name the keyword table knows (number is the keyword's)
    SourcePos pos;
    size_t end = 0;       // offset just past the token
    std::string text;     // as written
    std::string value;    // names: as written; strings and name literals: their content
    std::string library;  // two-level names: the two parts as written
    std::string member;
    double numeric = 0.0; // INT and NBR
};

class Lexer {
public:
    Lexer(const LexTables &tables, const std::string &text, SourcePos start = {});

    // The next token: a token of the language, the end of input (endOfInput)
    // at the end of the text, or number 0 with error() set. Blanks, comments
    // and comment statements are skipped.
    Token next();

    // Skips blanks, comments and comment statements; false (with error() set)
    // at a comment that is not closed.
    bool skipSpace();
    bool atEnd() const { return pos_.offset >= text_.size(); }
    int peek(size_t ahead = 0) const;
    SourcePos position() const { return pos_; }
    void advance(); // one byte

    // The raw text of a macro statement up to its ";" (comments removed;
    // quotes are not special). *terminated is false when the text ended first.
    std::string rawToSemicolon(bool *terminated);
    // After an error: to just past the next ";" outside quotes and comments.
    void skipStatement();
    // Whether the next token starts a statement (a "*" there opens a comment).
    bool atStatementStart() const { return statementStart_; }

    const std::string &error() const { return error_; }
    SourcePos errorPos() const { return errorPos_; }

private:
    int classOf(int c) const;
    Token fail(SourcePos at, const std::string &message);
    bool skipBlockComment();
    Token name(SourcePos start);
    Token number(SourcePos start);
    Token quoted(SourcePos start);

    const LexTables &tables_;
    const std::string &text_;
    SourcePos pos_;
    bool statementStart_ = true;
    std::string error_;
    SourcePos errorPos_;
};

// A token as messages show it: its text, or a description at the end.
std::string describeToken(const Token &token, int endOfInput);

} // namespace kavhost
