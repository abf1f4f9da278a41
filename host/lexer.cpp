/*
 * Turns statement text into tokens, driven by a class table, a token table and an optional keyword
 * map. next skips blanks and comments, then picks the reader for names, numbers or quoted strings
 * from the class of the first character. The reading position moves through advance alone, which
 * keeps offset, line and column in step. A flag remembers whether a statement is about to begin,
 * since a star opens a comment there. A failed read stores its message and place and hands back
 * token number 0, and the next call goes on behind the text already read.
 */
#include "host/lexer.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "host/ascii.h"

namespace kavhost {

namespace {

struct HostTables {
    std::array<uint8_t, 256> classes{};
    std::array<uint16_t, 256> tokens{};
    LexTables tables;
    HostTables() {
        for (int c = 0; c < 256; ++c) {
            classes[static_cast<size_t>(c)] = kavCharClassOf(c);
            tokens[static_cast<size_t>(c)] = kavCharTokenOf(c);
        }
        // The pointers lead into this object's own arrays, so a copy would still point at the
        // first one; the single static instance is used in place.
        tables.charClass = classes.data();
        tables.charToken = tokens.data();
    }
};

} // namespace

const LexTables &hostLexTables() {
    static const HostTables host;
    return host.tables;
}

Lexer::Lexer(const LexTables &tables, const std::string &text, SourcePos start)
    : tables_(tables), text_(text), pos_(start) {}

int Lexer::peek(size_t ahead) const {
    size_t at = pos_.offset + ahead;
    // The byte is taken as unsigned, so 0xFF gives 255 and cannot be mistaken for the -1 that
    // marks the end.
    return at < text_.size() ? static_cast<unsigned char>(text_[at]) : -1;
}

int Lexer::classOf(int c) const {
    if (c < 0) return -1;
    return tables_.charClass[static_cast<unsigned char>(c)];
}

void Lexer::advance() {
    // Doing nothing at the end lets loops that stop at the end or at a delimiter call this once
    // more without a test.
    if (atEnd()) return;
    if (text_[pos_.offset] == '\n') {
        ++pos_.line;
        pos_.column = 1;
    } else {
        ++pos_.column;
    }
    ++pos_.offset;
}

Token Lexer::fail(SourcePos at, const std::string &message) {
    error_ = message;
    errorPos_ = at;
    Token t;
    t.number = 0;
    t.pos = at;
    t.end = pos_.offset;
    // The token's text runs from the start of the trouble to the reading position, so callers
    // consume the bad text before they call this.
    t.text = text_.substr(at.offset, pos_.offset - at.offset);
    return t;
}

bool Lexer::skipBlockComment() {
    SourcePos start = pos_;
    advance();
    advance();
    while (!atEnd()) {
        if (peek() == '*' && peek(1) == '/') {
            advance();
            advance();
            return true;
        }
        advance();
    }
    fail(start, "The comment is not closed.");
    return false;
}

bool Lexer::skipSpace() {
    for (;;) {
        int c = peek();
        int k = classOf(c);
        if (k == KAV_CC_BLANK || k == KAV_CC_NEWLINE) {
            advance();
        } else if (c == '/' && peek(1) == '*') {
            if (!skipBlockComment()) return false;
        } else if (statementStart_ && k == KAV_CC_STAR) {
            // a comment statement: up to and including its ";"
            while (!atEnd() && peek() != ';') advance();
            advance();
        } else {
            return true;
        }
    }
}

Token Lexer::next() {
    if (!skipSpace()) {
        Token t;
        t.pos = errorPos_;
        t.end = pos_.offset;
        return t;
    }
    SourcePos start = pos_;
    Token t;
    t.pos = start;
    if (atEnd()) {
        t.number = tables_.endOfInput;
        t.end = start.offset;
        return t;
    }
    int c = peek();
    int k = classOf(c);
    // A sign before a digit belongs to the number whatever came before it: a-1 gives the name a
    // and the number -1.
    bool digitNext = classOf(peek(1)) == KAV_CC_DIGIT;
    if (k == KAV_CC_LETTER) {
        t = name(start);
    } else if (k == KAV_CC_DIGIT || (k == KAV_CC_PERIOD && digitNext) ||
               (k == KAV_CC_SIGN &&
                (digitNext || (classOf(peek(1)) == KAV_CC_PERIOD &&
                               classOf(peek(2)) == KAV_CC_DIGIT)))) {
        t = number(start);
    } else if (k == KAV_CC_QUOTE) {
        t = quoted(start);
    } else if ((k == KAV_CC_SINGLE || k == KAV_CC_SLASH) && tables_.charToken[c] != 0) {
        advance();
        t.number = tables_.charToken[c];
        t.text = std::string(1, static_cast<char>(c));
        t.value = t.text;
        t.end = pos_.offset;
    } else {
        advance();
        char shown[32];
        if (c >= 0x21 && c < 0x7f)
            std::snprintf(shown, sizeof shown, "\"%c\"", c);
        else
            std::snprintf(shown, sizeof shown, "0x%02X", c);
        return fail(start, std::string("Unexpected character ") + shown + ".");
    }
    // After a semicolon the next star opens a comment statement. A failed token leaves the flag as
    // it was.
    if (t.number != 0) statementStart_ = t.number == KAV_TOK_ENDJB;
    return t;
}

Token Lexer::name(SourcePos start) {
    Token t;
    t.pos = start;
    auto nameChar = [&](int c) {
        int k = classOf(c);
        return k == KAV_CC_LETTER || k == KAV_CC_DIGIT;
    };
    while (nameChar(peek())) advance();
    bool dollar = false;
    if (classOf(peek()) == KAV_CC_DOLLAR) {
        advance();
        dollar = true;
    }
    std::string first = text_.substr(start.offset, pos_.offset - start.offset);
    // The period joins two names when a letter follows directly, so work.items is one token with
    // both parts, while a.1 is left as the name a and the number .1.
    if (!dollar && classOf(peek()) == KAV_CC_PERIOD && classOf(peek(1)) == KAV_CC_LETTER) {
        advance();
        size_t memberStart = pos_.offset;
        while (nameChar(peek())) advance();
        t.number = KAV_TOK_COMPOUND;
        t.library = first;
        t.member = text_.substr(memberStart, pos_.offset - memberStart);
    } else {
        t.number = KAV_TOK_NAMEX;
        if (tables_.keywords) {
            std::string key = upperAscii(first);
            auto it = tables_.keywords->find(key);
            // Keywords may be stored with a trailing dollar; a name written without one finds them
            // too, after the exact spelling has been tried.
            if (it == tables_.keywords->end() && !dollar) it = tables_.keywords->find(key + "$");
            if (it != tables_.keywords->end()) {
                t.number = it->second;
                t.keyword = true;
            }
        }
    }
    t.end = pos_.offset;
    t.text = text_.substr(start.offset, t.end - start.offset);
    t.value = t.text;
    return t;
}

Token Lexer::number(SourcePos start) {
    Token t;
    t.pos = start;
    bool integer = true;
    if (classOf(peek()) == KAV_CC_SIGN) advance();
    while (classOf(peek()) == KAV_CC_DIGIT) advance();
    if (classOf(peek()) == KAV_CC_PERIOD) {
        integer = false;
        advance();
        while (classOf(peek()) == KAV_CC_DIGIT) advance();
    }
    // An e counts as an exponent when digits follow, with or without a sign: 1e5 is one number,
    // 12e is the integer 12 and then the name e.
    if ((peek() == 'e' || peek() == 'E') &&
        (classOf(peek(1)) == KAV_CC_DIGIT ||
         (classOf(peek(1)) == KAV_CC_SIGN && classOf(peek(2)) == KAV_CC_DIGIT))) {
        integer = false;
        advance();
        if (classOf(peek()) == KAV_CC_SIGN) advance();
        while (classOf(peek()) == KAV_CC_DIGIT) advance();
    }
    t.end = pos_.offset;
    t.text = text_.substr(start.offset, t.end - start.offset);
    t.value = t.text;
    t.number = integer ? KAV_TOK_INT : KAV_TOK_NBR;
    t.numeric = std::strtod(t.text.c_str(), nullptr);
    return t;
}

Token Lexer::quoted(SourcePos start) {
    int q = peek();
    advance();
    std::string content;
    for (;;) {
        if (atEnd())
            return fail(start, "The quoted string is not closed.");
        int c = peek();
        if (c == q) {
            // A doubled quote stands for one quote in the content, so 'it''s' yields it's.
            if (peek(1) == q) {
                content.push_back(static_cast<char>(q));
                advance();
                advance();
                continue;
            }
            advance();
            break;
        }
        content.push_back(static_cast<char>(c));
        advance();
    }
    Token t;
    t.pos = start;
    t.number = KAV_TOK_QS;
    // The n makes a name literal when no letter or digit follows it; in 'x'name the string ends at
    // its quote and name is the next token.
    int after = classOf(peek(1));
    if ((peek() == 'n' || peek() == 'N') && after != KAV_CC_LETTER && after != KAV_CC_DIGIT) {
        advance();
        t.number = KAV_TOK_VLITERAL;
    }
    t.end = pos_.offset;
    t.text = text_.substr(start.offset, t.end - start.offset);
    t.value = content;
    return t;
}

std::string Lexer::rawToSemicolon(bool *terminated) {
    std::string out;
    *terminated = false;
    while (!atEnd()) {
        int c = peek();
        if (c == '/' && peek(1) == '*') {
            if (!skipBlockComment()) break;
            // A blank takes the comment's place, so the words on its two sides do not run
            // together.
            out.push_back(' ');
            continue;
        }
        advance();
        if (c == ';') {
            *terminated = true;
            break;
        }
        out.push_back(static_cast<char>(c));
    }
    statementStart_ = true;
    return out;
}

void Lexer::skipStatement() {
    while (!atEnd()) {
        int c = peek();
        if (c == '/' && peek(1) == '*') {
            if (!skipBlockComment()) break;
            continue;
        }
        if (classOf(c) == KAV_CC_QUOTE) {
            // A doubled quote needs no care here: it ends one string and at once opens another.
            advance();
            while (!atEnd() && peek() != c) advance();
            advance();
            continue;
        }
        advance();
        if (c == ';') break;
    }
    statementStart_ = true;
}

std::string describeToken(const Token &token, int endOfInput) {
    if (token.number == endOfInput) return "the end of the text";
    std::string text = token.text;
    // 57 characters and three dots make 60, the longest text shown.
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return "\"" + text + "\"";
}

} // namespace kavhost
