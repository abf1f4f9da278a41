// The statement grammar: token names, the procedure statement's options, the
// role statements with their options, and the tables built from them at
// compile time. The parser's state tables are derived from the productions
// below by tools/grammar at build time.
#include "frame/grammar_tables.h"

namespace {

// ---------------------------------------------------------------------------
// Token names: tables 9 to 11 hold all of them; token i + 1 is entry i.
// ---------------------------------------------------------------------------

constexpr const char *kTokenNames[GRAMMAR_KEYWORDS] = {
    // 1 to 19: the host lexer's token classes
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
    "MISSING", "VLITERAL", "CATNAME", "OXLDS", "RESERVED1", "RESERVED2", "RESERVED3",
    "RESERVED4", "RESERVED5",
    // 20 to 23
    "(", ")", "/", "=",
    // 24 to 119: the keywords
    "ASSOCCP", "ATTR", "ATTRIBUTE", "ATTRIBUTES", "BASE", "BASEFCST", "BND", "CANDPROD",
    "CANDPRODS", "CATSK", "CONFIG", "COST", "COSTRED", "COSTTYPE", "COSTVAL", "CPPOINT",
    "CPPOINTS", "CROSS", "CROSSELAST", "CURPRICE", "DEBUG$", "DECOUT", "DISCOUNT",
    "DOUBLECHECK$", "ELAST", "ENDPERIOD", "GROUP", "ID", "IL", "ILDPOUT", "ILINFO", "ILT",
    "ILTINFO", "INITASSIGN", "INITASSIGNS", "INVENTORY", "ISORIG", "ITEM", "ITEMGROUP",
    "ITEMGROUPS", "ITEMS", "KPI", "KPIOUT", "LOC", "LOCATIONS", "LOCGP", "LOCGROUP",
    "LOCGROUPS", "MAPNUM", "MISCRULE", "MISC_FLG", "MISC_INDEX", "MODEL", "MODELGROUP",
    "MODELGROUPS", "MSGOUT", "NAME", "OWN", "OWNELAST", "PARAM", "PARENTITEM", "PLANPRICE",
    "POINTS", "PRICE", "PRIORITY", "PRVALTYPE", "REFPRICE", "KAV", "SALESAVG", "SHAREMODEL",
    "SOLOUT", "SPTLEVEL", "SPTLEVELS", "SPTMAP", "STPERIOD", "SUPPORT", "SUPPORTMAP",
    "TARGET", "TARGETLB", "TARGETRULE", "TARGETUB", "TGTOUT", "TIERBD", "TIERVENDDEAL",
    "TIME", "TRVOUT", "TSHARE", "TYPE", "UVOLUME", "VAL", "VALUE", "VAT", "VEHCAT",
    "VEHCATEGORY", "VGFLAG", "WEEKS",
    // 120: end of input
    "$$$"};

constexpr bool sameText(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr int textLength(const char *s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// The token number of a keyword; a name that is not a keyword stops the
// compilation.
constexpr int16_t kw(const char *name) {
    for (int i = TOK_FIRST_KEYWORD - 1; i < TOK_EOI - 1; ++i)
        if (sameText(kTokenNames[i], name)) return (int16_t)(i + 1);
    throw "not a keyword";
}

static_assert(kw("ASSOCCP") == 24 && kw("WEEKS") == 119, "keywords are tokens 24 to 119");
static_assert(kw("TIME") == 108, "TIME is keyword 108");
static_assert(kw("KAV") == 91, "the procedure name");

// ---------------------------------------------------------------------------
// The procedure statement's options and the role statements
// ---------------------------------------------------------------------------

struct optionDef {
    const char *keyword;
    int16_t slot;
    int16_t kind; // OPTION_IN, OPTION_OUT, OPTION_INTEGER
};

constexpr optionDef kProcOptions[] = {
    {"CONFIG", 1, OPTION_IN},        {"ITEMS", 2, OPTION_IN},
    {"LOCATIONS", 3, OPTION_IN},     {"ATTRIBUTES", 4, OPTION_IN},
    {"CROSSELAST", 5, OPTION_IN},    {"MODELGROUPS", 6, OPTION_IN},
    {"ITEMGROUPS", 7, OPTION_IN},    {"LOCGROUPS", 8, OPTION_IN},
    {"ILINFO", 9, OPTION_IN},        {"ILTINFO", 10, OPTION_IN},
    {"OWNELAST", 11, OPTION_IN},     {"CANDPRODS", 12, OPTION_IN},
    {"SPTLEVELS", 13, OPTION_IN},    {"TARGETRULE", 14, OPTION_IN},
    {"DECOUT", 15, OPTION_OUT},      {"TRVOUT", 16, OPTION_OUT},
    {"VEHCATEGORY", 17, OPTION_IN},  {"MISCRULE", 18, OPTION_IN},
    {"SHAREMODEL", 19, OPTION_IN},   {"TSHARE", 20, OPTION_IN},
    {"PLANPRICE", 21, OPTION_IN},    {"KPIOUT", 22, OPTION_OUT},
    {"ILDPOUT", 23, OPTION_OUT},     {"MSGOUT", 24, OPTION_OUT},
    {"DEBUG$", 25, OPTION_INTEGER},  {"DOUBLECHECK$", 26, OPTION_INTEGER},
    {"CPPOINTS", 27, OPTION_IN},     {"INITASSIGNS", 28, OPTION_IN},
    {"SUPPORTMAP", 29, OPTION_IN},   {"COSTRED", 30, OPTION_IN},
    {"TIERVENDDEAL", 31, OPTION_IN}, {"SOLOUT", 32, OPTION_OUT},
    {"TGTOUT", 33, OPTION_OUT},
};
constexpr int kProcOptionCount = sizeof kProcOptions / sizeof kProcOptions[0];
static_assert(kProcOptionCount == 33, "33 procedure options");

struct roleDef {
    const char *keyword;
    int16_t slot;
    int16_t kind; // ROLE_NUMERIC, ROLE_CHARACTER
};

struct statementDef {
    const char *keyword;
    int16_t datasetSlot;
    int16_t optionCount;
    roleDef options[8];
};

constexpr int16_t N = ROLE_NUMERIC;
constexpr int16_t C = ROLE_CHARACTER;

constexpr statementDef kStatements[] = {
    {"PARAM", 1, 2, {{"ID", 51, C}, {"VAL", 52, C}}},
    {"ITEM", 2, 3, {{"ID", 53, N}, {"ISORIG", 54, N}, {"UVOLUME", 55, N}}},
    {"LOC", 3, 1, {{"ID", 56, N}}},
    {"ATTRIBUTE", 4, 3, {{"ATTR", 58, C}, {"VALUE", 59, C}, {"ITEM", 60, N}}},
    {"CROSS", 5, 7,
     {{"PARENTITEM", 61, N}, {"LOC", 62, N}, {"ATTR", 63, C}, {"ITEM", 64, N},
      {"MODEL", 65, N}, {"ELAST", 66, N}, {"SPTLEVEL", 67, C}}},
    {"MODELGROUP", 6, 5,
     {{"ITEM", 68, N}, {"LOC", 69, N}, {"PARENTITEM", 70, N}, {"MISC_INDEX", 141, N},
      {"SALESAVG", 71, N}}},
    {"ITEMGROUP", 7, 2, {{"GROUP", 72, N}, {"ITEM", 73, N}}},
    {"LOCGROUP", 8, 2, {{"GROUP", 77, N}, {"LOC", 78, N}}},
    {"IL", 9, 8,
     {{"ITEM", 79, N}, {"LOC", 80, N}, {"CURPRICE", 81, N}, {"REFPRICE", 82, N},
      {"COST", 83, N}, {"INVENTORY", 57, N}, {"VAT", 44, N}, {"BASEFCST", 84, N}}},
    {"ILT", 10, 5,
     {{"ITEM", 85, N}, {"LOC", 86, N}, {"TIME", 87, N}, {"BASEFCST", 88, N},
      {"DISCOUNT", 89, N}}},
    {"OWN", 11, 5,
     {{"ITEM", 90, N}, {"LOC", 92, N}, {"MODEL", 93, N}, {"SPTLEVEL", 95, C}, {"VAL", 94, N}}},
    {"CANDPROD", 12, 2, {{"GROUP", 74, N}, {"ITEM", 75, N}}},
    {"SUPPORT", 13, 1, {{"NAME", 76, C}}},
    {"TARGET", 14, 7,
     {{"ITEMGROUP", 96, N}, {"LOCGROUP", 97, N}, {"KPI", 98, N}, {"TARGETLB", 99, N},
      {"TARGETUB", 100, N}, {"TYPE", 101, N}, {"PRIORITY", 102, N}}},
    {"VEHCAT", 17, 4, {{"CATSK", 103, N}, {"VGFLAG", 104, N}, {"WEEKS", 112, C}, {"LOCGP", 113, N}}},
    {"MISCRULE", 18, 3, {{"CANDPROD", 106, N}, {"BND", 107, N}, {"TYPE", 108, N}}},
    {"SHAREMODEL", 19, 6,
     {{"PARENTITEM", 118, N}, {"LOC", 119, N}, {"MODEL", 122, N}, {"MISC_FLG", 140, N},
      {"ELAST", 121, N}, {"SPTLEVEL", 137, C}}},
    {"TSHARE", 20, 4, {{"PARENTITEM", 126, N}, {"LOC", 127, N}, {"TIME", 129, N}, {"BASE", 128, N}}},
    {"PLANPRICE", 21, 3, {{"ITEM", 123, N}, {"LOC", 124, N}, {"PRICE", 125, N}}},
    {"CPPOINT", 27, 4,
     {{"GROUP", 130, N}, {"PRVALTYPE", 138, N}, {"ASSOCCP", 139, N}, {"POINTS", 131, C}}},
    {"INITASSIGN", 28, 4, {{"ITEM", 132, N}, {"LOC", 133, N}, {"TIME", 134, N}, {"CATSK", 135, N}}},
    {"SPTMAP", 29, 3, {{"CATSK", 109, N}, {"MAPNUM", 110, N}, {"SUPPORT", 111, C}}},
    {"COSTRED", 30, 6,
     {{"ITEMGROUP", 45, N}, {"LOCGROUP", 46, N}, {"STPERIOD", 47, N}, {"ENDPERIOD", 48, N},
      {"COSTTYPE", 49, N}, {"COSTVAL", 50, N}}},
    {"TIERVENDDEAL", 31, 3, {{"TIERBD", 114, N}, {"VALUE", 115, N}, {"TYPE", 116, N}}},
};
constexpr int kStatementCount = sizeof kStatements / sizeof kStatements[0];
static_assert(kStatementCount == 24, "24 role statements");

constexpr int roleOptionCount() {
    int n = 0;
    for (const statementDef &s : kStatements) n += s.optionCount;
    return n;
}
static_assert(roleOptionCount() == 93, "93 role options");

// ---------------------------------------------------------------------------
// Nonterminals (symbol 121 + n) and the productions
// ---------------------------------------------------------------------------

enum {
    NT_INPUT = 0,
    NT_STATEMENT,
    NT_PROC_STATEMENT,
    NT_OPTIONS,
    NT_OPTION,
    NT_DATASET_NAME,
    NT_NAME_PART,
    NT_PAREN_PART,
    NT_FIRST_ROLE // per role statement: role statement, role options, role option
};
constexpr int ntRoleStatement(int i) { return NT_FIRST_ROLE + 3 * i; }
constexpr int ntRoleOptions(int i) { return NT_FIRST_ROLE + 3 * i + 1; }
constexpr int ntRoleOption(int i) { return NT_FIRST_ROLE + 3 * i + 2; }
constexpr int NT_VARIABLE = NT_FIRST_ROLE + 3 * kStatementCount;
constexpr int NT_NAME = NT_VARIABLE + 1;
constexpr int kNonterminals = NT_NAME + 1;

constexpr int16_t nt(int n) { return (int16_t)(GRAMMAR_FIRST_NONTERMINAL + n); }

struct grammarBuild {
    int16_t rhs[2048] = {};
    int32_t rhsWords = 0;
    int16_t rhsStart[512] = {};
    int16_t lhs[512] = {};
    int32_t productions = 0;
    int16_t actionStart[512] = {};
    int32_t actions = 0;
    int16_t actionRecords[1024] = {};
    int32_t actionWords = 0;
    // the production being written, first symbol first
    int16_t pending[16] = {};
    int32_t pendingCount = 0;
    int16_t pendingLhs = 0;

    constexpr void begin(int lhsNonterminal) {
        pendingLhs = nt(lhsNonterminal);
        pendingCount = 0;
    }
    constexpr void sym(int symbol) { pending[pendingCount++] = (int16_t)symbol; }
    template <class... V> constexpr void act(V... values) {
        actionStart[actions] = (int16_t)actionWords;
        actionRecords[actionWords++] = (int16_t)sizeof...(V);
        ((actionRecords[actionWords++] = (int16_t)values), ...);
        sym(-(actions + 1));
        ++actions;
    }
    // Stores the production: its length, then its symbols last first.
    constexpr void end() {
        rhsStart[productions] = (int16_t)rhsWords;
        lhs[productions] = pendingLhs;
        rhs[rhsWords++] = (int16_t)pendingCount;
        for (int i = pendingCount - 1; i >= 0; --i) rhs[rhsWords++] = pending[i];
        ++productions;
    }
};

constexpr grammarBuild buildGrammar() {
    grammarBuild g;
    // input -> statement ENDJB $$$
    g.begin(NT_INPUT);
    g.sym(nt(NT_STATEMENT));
    g.sym(KAV_TOK_ENDJB);
    g.sym(TOK_EOI);
    g.end();
    // statement -> PROC statement | one role statement
    g.begin(NT_STATEMENT);
    g.sym(nt(NT_PROC_STATEMENT));
    g.end();
    for (int i = 0; i < kStatementCount; ++i) {
        g.begin(NT_STATEMENT);
        g.sym(nt(ntRoleStatement(i)));
        g.end();
    }
    // PROC statement -> action (142) KAV options
    g.begin(NT_PROC_STATEMENT);
    g.act(KAV_ACT_PROC);
    g.sym(kw("KAV"));
    g.sym(nt(NT_OPTIONS));
    g.end();
    // options -> option options | empty
    g.begin(NT_OPTIONS);
    g.sym(nt(NT_OPTION));
    g.sym(nt(NT_OPTIONS));
    g.end();
    g.begin(NT_OPTIONS);
    g.end();
    // option -> data set keyword "=" data set name action (8 values)
    for (const optionDef &o : kProcOptions) {
        if (o.kind == OPTION_INTEGER) continue;
        bool in = o.kind == OPTION_IN;
        g.begin(NT_OPTION);
        g.sym(kw(o.keyword));
        g.sym(TOK_EQUALS);
        g.sym(nt(NT_DATASET_NAME));
        g.act(o.slot, in ? 1 : 2, 0, 4, in ? 3 : 4, 4, 0, 0);
        g.end();
    }
    // option -> "DEBUG$" "=" action (25, 1) INT | "DOUBLECHECK$" "=" action (26, 1) INT
    for (const optionDef &o : kProcOptions) {
        if (o.kind != OPTION_INTEGER) continue;
        g.begin(NT_OPTION);
        g.sym(kw(o.keyword));
        g.sym(TOK_EQUALS);
        g.act(o.slot, 1);
        g.sym(KAV_TOK_INT);
        g.end();
    }
    // data set name -> action (208) action (108) name part parenthesised part
    g.begin(NT_DATASET_NAME);
    g.act(KAV_ACT_DSNAME_BEGIN);
    g.act(KAV_ACT_DSNAME_PART);
    g.sym(nt(NT_NAME_PART));
    g.sym(nt(NT_PAREN_PART));
    g.end();
    // name part -> NAMEX | VLITERAL | COMPOUND | FMT | QS
    const int nameParts[] = {KAV_TOK_NAMEX, KAV_TOK_VLITERAL, KAV_TOK_COMPOUND, KAV_TOK_FMT,
                             KAV_TOK_QS};
    for (int t : nameParts) {
        g.begin(NT_NAME_PART);
        g.sym(t);
        g.end();
    }
    // parenthesised part -> action (18) action (1) "(" action (2) ")" action (118) | empty
    g.begin(NT_PAREN_PART);
    g.act(KAV_ACT_DSOPT_BEGIN);
    g.act(KAV_ACT_DSOPT_OPEN);
    g.sym(TOK_LPAREN);
    g.act(KAV_ACT_DSOPT_BODY);
    g.sym(TOK_RPAREN);
    g.act(KAV_ACT_DSOPT_END);
    g.end();
    g.begin(NT_PAREN_PART);
    g.end();
    for (int i = 0; i < kStatementCount; ++i) {
        const statementDef &s = kStatements[i];
        // role statement -> action (data set slot) KEYWORD "/" role option role options
        g.begin(ntRoleStatement(i));
        g.act(s.datasetSlot);
        g.sym(kw(s.keyword));
        g.sym(TOK_SLASH);
        g.sym(nt(ntRoleOption(i)));
        g.sym(nt(ntRoleOptions(i)));
        g.end();
        // role options -> role option role options | empty
        g.begin(ntRoleOptions(i));
        g.sym(nt(ntRoleOption(i)));
        g.sym(nt(ntRoleOptions(i)));
        g.end();
        g.begin(ntRoleOptions(i));
        g.end();
        // role option -> action (slot, kind) OPTION "=" variable
        for (int k = 0; k < s.optionCount; ++k) {
            g.begin(ntRoleOption(i));
            g.act(s.options[k].slot, s.options[k].kind);
            g.sym(kw(s.options[k].keyword));
            g.sym(TOK_EQUALS);
            g.sym(nt(NT_VARIABLE));
            g.end();
        }
    }
    // variable -> name action (1)
    g.begin(NT_VARIABLE);
    g.sym(nt(NT_NAME));
    g.act(KAV_ACT_VARIABLE);
    g.end();
    // name -> NAMEX | VLITERAL
    g.begin(NT_NAME);
    g.sym(KAV_TOK_NAMEX);
    g.end();
    g.begin(NT_NAME);
    g.sym(KAV_TOK_VLITERAL);
    g.end();
    return g;
}

constexpr grammarBuild kBuild = buildGrammar();

template <class T, int Count> struct fixedTable {
    T v[Count];
};

template <int Count> constexpr fixedTable<int16_t, Count> slice(const int16_t *from) {
    fixedTable<int16_t, Count> t{};
    for (int i = 0; i < Count; ++i) t.v[i] = from[i];
    return t;
}

// ---------------------------------------------------------------------------
// Keyword texts (tables 9 to 11)
// ---------------------------------------------------------------------------

constexpr int keywordBytes() {
    int n = 0;
    for (const char *name : kTokenNames) n += 1 + textLength(name);
    return n;
}
constexpr int kKeywordBytes = keywordBytes();

constexpr fixedTable<uint8_t, kKeywordBytes> buildKeywordText() {
    fixedTable<uint8_t, kKeywordBytes> t{};
    int at = 0;
    for (const char *name : kTokenNames) {
        int len = textLength(name);
        t.v[at++] = (uint8_t)len;
        for (int i = 0; i < len; ++i) t.v[at++] = (uint8_t)name[i];
    }
    return t;
}

constexpr fixedTable<int16_t, GRAMMAR_KEYWORDS> buildKeywordStart() {
    fixedTable<int16_t, GRAMMAR_KEYWORDS> t{};
    int at = 0;
    for (int i = 0; i < GRAMMAR_KEYWORDS; ++i) {
        t.v[i] = (int16_t)at;
        at += 1 + textLength(kTokenNames[i]);
    }
    return t;
}

constexpr fixedTable<int16_t, GRAMMAR_KEYWORDS> buildKeywordToken() {
    fixedTable<int16_t, GRAMMAR_KEYWORDS> t{};
    for (int i = 0; i < GRAMMAR_KEYWORDS; ++i) t.v[i] = (int16_t)(i + 1);
    return t;
}

// ---------------------------------------------------------------------------
// Character classes (tables 12 and 13)
// ---------------------------------------------------------------------------

constexpr fixedTable<uint8_t, 256> buildCharClass() {
    fixedTable<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t.v[c] = kavCharClassOf(c);
    return t;
}

constexpr fixedTable<uint16_t, 256> buildCharToken() {
    fixedTable<uint16_t, 256> t{};
    t.v[(int)';'] = KAV_TOK_ENDJB;
    t.v[(int)'('] = TOK_LPAREN;
    t.v[(int)')'] = TOK_RPAREN;
    t.v[(int)'/'] = TOK_SLASH;
    t.v[(int)'='] = TOK_EQUALS;
    return t;
}

// ---------------------------------------------------------------------------
// Token sequences (tables 14 and 15)
// ---------------------------------------------------------------------------

constexpr int kSequenceCount = 2 * kStatementCount + 2;
constexpr int kSequenceWords = kStatementCount * (1 + 4) + kStatementCount * (1 + 2) + (1 + 2) + (1 + 1);

struct sequenceBuild {
    int16_t words[kSequenceWords] = {};
    int16_t start[kSequenceCount] = {};
    int32_t at = 0;
    int32_t count = 0;
    template <class... T> constexpr void add(T... tokens) {
        start[count++] = (int16_t)at;
        words[at++] = (int16_t)sizeof...(T);
        ((words[at++] = (int16_t)tokens), ...);
    }
};

constexpr sequenceBuild buildSequences() {
    sequenceBuild s;
    for (const statementDef &st : kStatements)
        s.add(kw(st.keyword), TOK_SLASH, kw(st.options[0].keyword), TOK_EQUALS);
    for (const statementDef &st : kStatements) s.add(kw(st.options[0].keyword), TOK_EQUALS);
    s.add(kw("CONFIG"), TOK_EQUALS);
    s.add(kw("KAV"));
    return s;
}
constexpr sequenceBuild kSequences = buildSequences();
static_assert(kSequences.at == kSequenceWords && kSequences.count == kSequenceCount,
              "token sequence sizes");

// ---------------------------------------------------------------------------
// Nonterminal names, for diagnostics
// ---------------------------------------------------------------------------

constexpr fixedTable<const char *, kNonterminals> buildNonterminalNames() {
    fixedTable<const char *, kNonterminals> t{};
    t.v[NT_INPUT] = "input";
    t.v[NT_STATEMENT] = "statement";
    t.v[NT_PROC_STATEMENT] = "PROC statement";
    t.v[NT_OPTIONS] = "options";
    t.v[NT_OPTION] = "option";
    t.v[NT_DATASET_NAME] = "data set name";
    t.v[NT_NAME_PART] = "name part";
    t.v[NT_PAREN_PART] = "parenthesised part";
    for (int i = 0; i < kStatementCount; ++i) {
        t.v[ntRoleStatement(i)] = kStatements[i].keyword;
        t.v[ntRoleOptions(i)] = "role options";
        t.v[ntRoleOption(i)] = "role option";
    }
    t.v[NT_VARIABLE] = "variable";
    t.v[NT_NAME] = "name";
    return t;
}

// The tables themselves.
constexpr auto kRhs = slice<kBuild.rhsWords>(kBuild.rhs);
constexpr auto kRhsStart = slice<kBuild.productions>(kBuild.rhsStart);
constexpr auto kLhs = slice<kBuild.productions>(kBuild.lhs);
constexpr auto kActionStart = slice<kBuild.actions>(kBuild.actionStart);
constexpr auto kActionRecords = slice<kBuild.actionWords>(kBuild.actionRecords);
constexpr auto kKeywordText = buildKeywordText();
constexpr auto kKeywordStart = buildKeywordStart();
constexpr auto kKeywordToken = buildKeywordToken();
constexpr auto kCharClass = buildCharClass();
constexpr auto kCharToken = buildCharToken();
constexpr auto kNonterminalNames = buildNonterminalNames();

} // namespace

const grammarControlBlock grammarStaticBlock = {
    KAV_GRAMMAR_FORMAT, GRAMMAR_FIRST_NONTERMINAL, GRAMMAR_KEYWORDS, KAV_GRAMMAR_MARK,
    {},                 {127, 63, 196},             {},               nullptr,
    nullptr,            {},                         GRAMMAR_TOKEN_CLASSES, {},
    nullptr,            {}};

const grammarSource grammarTables = {
    kRhs.v,          kBuild.rhsWords,   kRhsStart.v,      kLhs.v,
    kBuild.productions, kNonterminals,  kActionStart.v,   kBuild.actions,
    kActionRecords.v, kBuild.actionWords, kKeywordText.v, kKeywordBytes,
    kKeywordStart.v, kKeywordToken.v,   GRAMMAR_KEYWORDS, kCharClass.v,
    kCharToken.v,    kSequences.words,  kSequenceWords,   kSequences.start,
    kSequenceCount,  kNonterminalNames.v};
