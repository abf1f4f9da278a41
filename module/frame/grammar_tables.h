// The statement grammar as static tables: the control block's fixed
// contents and the fifteen tables the host's lexer and parser read.
//
// Tables 1 to 3 and 7 to 15 are written in grammar_tables.cpp from the
// statement and option lists; the parser's state tables 4 to 6 are derived
// from those productions at build time by tools/grammar (generated file
// grammar_states.cpp). Nothing here depends on the service vector, so the
// generator links grammar_tables.cpp on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kav/host_abi.h"

// Token numbers: 1 to 19 the lexer's classes, 20 to 23 "(", ")", "/", "=",
// 24 to 119 the keywords, 120 "$$$" (end of input).
enum {
    TOK_LPAREN = KAV_TOK_LPAREN,
    TOK_RPAREN = KAV_TOK_RPAREN,
    TOK_SLASH = KAV_TOK_SLASH,
    TOK_EQUALS = KAV_TOK_EQUALS,
    TOK_FIRST_KEYWORD = 24,
    TOK_EOI = 120,
    GRAMMAR_TOKEN_CLASSES = 19,
    GRAMMAR_KEYWORDS = 120,          // entries of tables 9 to 11
    GRAMMAR_FIRST_NONTERMINAL = 121  // nonterminal n is symbol 121 + n
};

// Kinds of the procedure statement's options and of role options.
enum { OPTION_IN = 1, OPTION_OUT = 2, OPTION_INTEGER = 3 };
enum { ROLE_NUMERIC = 1, ROLE_CHARACTER = 2 };

// The 328-byte grammar control block.
struct grammarControlBlock {
    uint16_t format;           // 0: 1
    uint16_t firstNonterminal; // 2: 121
    uint16_t keywordCount;     // 4: 120
    uint16_t mark;             // 6: 565
    const void *tables[KAV_GRAMMAR_TABLE_COUNT]; // 8 to 127
    uint16_t hostValues[3];    // 128 to 133: 127, 63, 196
    uint8_t pad1[2];
    void *callback1;           // 136
    void *callback2;           // 144
    uint8_t pad2[40];
    uint8_t tokenClasses;      // 192: 19
    uint8_t pad3[55];
    void *callback3;           // 248
    uint8_t pad4[72];
};
static_assert(sizeof(grammarControlBlock) == KAV_GRAMMAR_BLOCK_SIZE, "control block size");
static_assert(offsetof(grammarControlBlock, tables) == KAV_GRAMMAR_TABLES_OFFSET, "tables");
static_assert(offsetof(grammarControlBlock, hostValues) == KAV_GRAMMAR_HOST_VALUES_OFFSET,
              "host values");
static_assert(offsetof(grammarControlBlock, callback1) == KAV_GRAMMAR_CALLBACK1_OFFSET, "cb 1");
static_assert(offsetof(grammarControlBlock, callback2) == KAV_GRAMMAR_CALLBACK2_OFFSET, "cb 2");
static_assert(offsetof(grammarControlBlock, tokenClasses) == KAV_GRAMMAR_TOKEN_CLASSES_OFFSET,
              "token classes");
static_assert(offsetof(grammarControlBlock, callback3) == KAV_GRAMMAR_CALLBACK3_OFFSET, "cb 3");

// The static copy: fixed contents, table pointers and callbacks empty.
extern const grammarControlBlock grammarStaticBlock;

// The written tables with their sizes (in entries of their element type).
struct grammarSource {
    const int16_t *rhs;          // table 1
    int32_t rhsWords;
    const int16_t *rhsStart;     // table 2
    const int16_t *lhs;          // table 3
    int32_t productions;
    int32_t nonterminals;
    const int16_t *actionStart;  // table 7
    int32_t actions;
    const int16_t *actionRecords; // table 8
    int32_t actionWords;
    const uint8_t *keywordText;  // table 9
    int32_t keywordBytes;
    const int16_t *keywordStart; // table 10
    const int16_t *keywordToken; // table 11
    int32_t keywords;
    const uint8_t *charClass;    // table 12
    const uint16_t *charToken;   // table 13
    const int16_t *sequences;    // table 14
    int32_t sequenceWords;
    const int16_t *sequenceStart; // table 15
    int32_t sequenceCount;
    const char *const *nonterminalNames; // for the generator's diagnostics
};
extern const grammarSource grammarTables;

// Tables 4 to 6, generated from the productions (grammar_states.cpp).
extern const int16_t grammarPredictStart[];
extern const int16_t grammarPredict[];
extern const int16_t grammarDimensions[];
