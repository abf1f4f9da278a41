// The statement grammar: token names, the procedure statement's options, the
// role statements with their options, and the tables built from them at
// compile time. The parser's state tables are derived from the productions
// below by tools/grammar at build time.
#include "frame/grammar_tables.h"

#include "store/roles.h"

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

// Compares at compile time, where std::strcmp cannot be used. The loop stops at the first
// difference or at the end of a, and the last test is true only if both texts end there: ITEM
// against ITEMS compares NUL with S and fails.
constexpr bool sameText(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Counts the characters before the NUL, which is not included.
constexpr int textLength(const char *s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// The token number of a keyword; a name that is not a keyword stops the
// compilation.
constexpr int16_t kw(const char *name) {
    // Entry i holds token i + 1. The search starts at the first keyword because TIME is in the
    // list twice, as lexer class 9 and as keyword 108; a search from entry 0 would find the class.
    // It ends before the end-of-input entry.
    for (int i = TOK_FIRST_KEYWORD - 1; i < TOK_EOI - 1; ++i)
        if (sameText(kTokenNames[i], name)) return (int16_t)(i + 1);
    // Constant evaluation may not reach a throw, and that is what turns a misspelt name into a
    // compile error.
    throw "not a keyword";
}

// Adding or removing one name shifts the numbers of those after it, and checking both ends of the
// range catches that.
static_assert(kw("ASSOCCP") == 24 && kw("WEEKS") == 119, "keywords are tokens 24 to 119");
// Confirms that kw skips the lexer class of the same name.
static_assert(kw("TIME") == 108, "TIME is keyword 108");
static_assert(kw("KAV") == 91, "the procedure name");

// ---------------------------------------------------------------------------
// The procedure statement's options and the role statements
// ---------------------------------------------------------------------------

struct optionDef {
    const char *keyword;
    // Becomes the first value of the option's action record, so it is the number by which the
    // action tells the options apart.
    int16_t slot;
    int16_t kind; // OPTION_IN, OPTION_OUT, OPTION_INTEGER
};

// Slots run from 1 to 33 without a gap. The 24 OPTION_IN entries share their slot with the role
// statement for the same data set: ITEMS and ITEM are both 2, SUPPORTMAP and SPTMAP both 29. Keep
// the two tables in step when a data set is added.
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

// One option of a role statement. The same keyword may serve several statements, as ITEM and LOC
// do, so the slot and not the keyword identifies the role.
struct roleDef {
    const char *keyword;
    int16_t slot;
    int16_t kind; // ROLE_NUMERIC, ROLE_CHARACTER
};

// One role statement with its options. The first option must be present, because buildSequences
// reads it without looking at optionCount.
struct statementDef {
    const char *keyword;
    // The slot of the matching input option in kProcOptions.
    int16_t datasetSlot;
    // Bounds the loop over options; entries past it are zeroed and their keyword is null, so a
    // count set too high would hand kw a null pointer.
    int16_t optionCount;
    // Eight is the capacity, and IL uses all of it.
    roleDef options[8];
};

constexpr int16_t N = ROLE_NUMERIC;
constexpr int16_t C = ROLE_CHARACTER;

constexpr statementDef kStatements[] = {
    {"PARAM", 1, 2, {{"ID", ROLE_PARAM_ID, C}, {"VAL", ROLE_PARAM_VAL, C}}},
    {"ITEM", 2, 3,
     {{"ID", ROLE_ITEM_ID, N}, {"ISORIG", ROLE_ITEM_ISORIG, N}, {"UVOLUME", ROLE_ITEM_UVOLUME, N}}},
    {"LOC", 3, 1, {{"ID", ROLE_LOC_ID, N}}},
    {"ATTRIBUTE", 4, 3,
     {{"ATTR", ROLE_ATTRIBUTE_ATTR, C}, {"VALUE", ROLE_ATTRIBUTE_VALUE, C},
      {"ITEM", ROLE_ATTRIBUTE_ITEM, N}}},
    {"CROSS", 5, 7,
     {{"PARENTITEM", ROLE_CROSS_PARENTITEM, N}, {"LOC", ROLE_CROSS_LOC, N},
      {"ATTR", ROLE_CROSS_ATTR, C}, {"ITEM", ROLE_CROSS_ITEM, N}, {"MODEL", ROLE_CROSS_MODEL, N},
      {"ELAST", ROLE_CROSS_ELAST, N}, {"SPTLEVEL", ROLE_CROSS_SPTLEVEL, C}}},
    {"MODELGROUP", 6, 5,
     {{"ITEM", ROLE_MODELGROUP_ITEM, N}, {"LOC", ROLE_MODELGROUP_LOC, N},
      {"PARENTITEM", ROLE_MODELGROUP_PARENTITEM, N}, {"MISC_INDEX", ROLE_MODELGROUP_MISC_INDEX, N},
      {"SALESAVG", ROLE_MODELGROUP_SALESAVG, N}}},
    {"ITEMGROUP", 7, 2, {{"GROUP", ROLE_ITEMGROUP_GROUP, N}, {"ITEM", ROLE_ITEMGROUP_ITEM, N}}},
    {"LOCGROUP", 8, 2, {{"GROUP", ROLE_LOCGROUP_GROUP, N}, {"LOC", ROLE_LOCGROUP_LOC, N}}},
    {"IL", 9, 8,
     {{"ITEM", ROLE_IL_ITEM, N}, {"LOC", ROLE_IL_LOC, N}, {"CURPRICE", ROLE_IL_CURPRICE, N},
      {"REFPRICE", ROLE_IL_REFPRICE, N}, {"COST", ROLE_IL_COST, N},
      {"INVENTORY", ROLE_IL_INVENTORY, N}, {"VAT", ROLE_IL_VAT, N},
      {"BASEFCST", ROLE_IL_BASEFCST, N}}},
    {"ILT", 10, 5,
     {{"ITEM", ROLE_ILT_ITEM, N}, {"LOC", ROLE_ILT_LOC, N}, {"TIME", ROLE_ILT_TIME, N},
      {"BASEFCST", ROLE_ILT_BASEFCST, N}, {"DISCOUNT", ROLE_ILT_DISCOUNT, N}}},
    {"OWN", 11, 5,
     {{"ITEM", ROLE_OWN_ITEM, N}, {"LOC", ROLE_OWN_LOC, N}, {"MODEL", ROLE_OWN_MODEL, N},
      {"SPTLEVEL", ROLE_OWN_SPTLEVEL, C}, {"VAL", ROLE_OWN_VAL, N}}},
    {"CANDPROD", 12, 2, {{"GROUP", ROLE_CANDPROD_GROUP, N}, {"ITEM", ROLE_CANDPROD_ITEM, N}}},
    {"SUPPORT", 13, 1, {{"NAME", ROLE_SUPPORT_NAME, C}}},
    {"TARGET", 14, 7,
     {{"ITEMGROUP", ROLE_TARGET_ITEMGROUP, N}, {"LOCGROUP", ROLE_TARGET_LOCGROUP, N},
      {"KPI", ROLE_TARGET_KPI, N}, {"TARGETLB", ROLE_TARGET_TARGETLB, N},
      {"TARGETUB", ROLE_TARGET_TARGETUB, N}, {"TYPE", ROLE_TARGET_TYPE, N},
      {"PRIORITY", ROLE_TARGET_PRIORITY, N}}},
    {"VEHCAT", 17, 4,
     {{"CATSK", ROLE_VEHCAT_CATSK, N}, {"VGFLAG", ROLE_VEHCAT_VGFLAG, N},
      {"WEEKS", ROLE_VEHCAT_WEEKS, C}, {"LOCGP", ROLE_VEHCAT_LOCGP, N}}},
    {"MISCRULE", 18, 3,
     {{"CANDPROD", ROLE_MISCRULE_CANDPROD, N}, {"BND", ROLE_MISCRULE_BND, N},
      {"TYPE", ROLE_MISCRULE_TYPE, N}}},
    {"SHAREMODEL", 19, 6,
     {{"PARENTITEM", ROLE_SHAREMODEL_PARENTITEM, N}, {"LOC", ROLE_SHAREMODEL_LOC, N},
      {"MODEL", ROLE_SHAREMODEL_MODEL, N}, {"MISC_FLG", ROLE_SHAREMODEL_MISC_FLG, N},
      {"ELAST", ROLE_SHAREMODEL_ELAST, N}, {"SPTLEVEL", ROLE_SHAREMODEL_SPTLEVEL, C}}},
    {"TSHARE", 20, 4,
     {{"PARENTITEM", ROLE_TSHARE_PARENTITEM, N}, {"LOC", ROLE_TSHARE_LOC, N},
      {"TIME", ROLE_TSHARE_TIME, N}, {"BASE", ROLE_TSHARE_BASE, N}}},
    {"PLANPRICE", 21, 3,
     {{"ITEM", ROLE_PLANPRICE_ITEM, N}, {"LOC", ROLE_PLANPRICE_LOC, N},
      {"PRICE", ROLE_PLANPRICE_PRICE, N}}},
    {"CPPOINT", 27, 4,
     {{"GROUP", ROLE_CPPOINT_GROUP, N}, {"PRVALTYPE", ROLE_CPPOINT_PRVALTYPE, N},
      {"ASSOCCP", ROLE_CPPOINT_ASSOCCP, N}, {"POINTS", ROLE_CPPOINT_POINTS, C}}},
    {"INITASSIGN", 28, 4,
     {{"ITEM", ROLE_INITASSIGN_ITEM, N}, {"LOC", ROLE_INITASSIGN_LOC, N},
      {"TIME", ROLE_INITASSIGN_TIME, N}, {"CATSK", ROLE_INITASSIGN_CATSK, N}}},
    {"SPTMAP", 29, 3,
     {{"CATSK", ROLE_SPTMAP_CATSK, N}, {"MAPNUM", ROLE_SPTMAP_MAPNUM, N},
      {"SUPPORT", ROLE_SPTMAP_SUPPORT, C}}},
    {"COSTRED", 30, 6,
     {{"ITEMGROUP", ROLE_COSTRED_ITEMGROUP, N}, {"LOCGROUP", ROLE_COSTRED_LOCGROUP, N},
      {"STPERIOD", ROLE_COSTRED_STPERIOD, N}, {"ENDPERIOD", ROLE_COSTRED_ENDPERIOD, N},
      {"COSTTYPE", ROLE_COSTRED_COSTTYPE, N}, {"COSTVAL", ROLE_COSTRED_COSTVAL, N}}},
    {"TIERVENDDEAL", 31, 3,
     {{"TIERBD", ROLE_TIERVENDDEAL_TIERBD, N}, {"VALUE", ROLE_TIERVENDDEAL_VALUE, N},
      {"TYPE", ROLE_TIERVENDDEAL_TYPE, N}}},
};
constexpr int kStatementCount = sizeof kStatements / sizeof kStatements[0];
static_assert(kStatementCount == 24, "24 role statements");

constexpr int roleOptionCount() {
    int n = 0;
    // Adds up the stated counts, not the filled entries, so a new option needs both its entry and
    // a higher optionCount.
    for (const statementDef &s : kStatements) n += s.optionCount;
    return n;
}
static_assert(roleOptionCount() == 93, "93 role options");

// ---------------------------------------------------------------------------
// Nonterminals (symbol 121 + n) and the productions
// ---------------------------------------------------------------------------

enum {
    // These numbers index the nonterminal names directly; nt adds the symbol offset before they go
    // into a production.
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
// Each role statement owns three consecutive numbers. NT_FIRST_ROLE is 8, so PARAM (i = 0) has 8,
// 9 and 10, and ITEM (i = 1) has 11, 12 and 13.
constexpr int ntRoleStatement(int i) { return NT_FIRST_ROLE + 3 * i; }
constexpr int ntRoleOptions(int i) { return NT_FIRST_ROLE + 3 * i + 1; }
constexpr int ntRoleOption(int i) { return NT_FIRST_ROLE + 3 * i + 2; }
// Follows the last role block: 8 + 3 * 24 = 80. NT_NAME is then 81 and kNonterminals 82.
constexpr int NT_VARIABLE = NT_FIRST_ROLE + 3 * kStatementCount;
constexpr int NT_NAME = NT_VARIABLE + 1;
constexpr int kNonterminals = NT_NAME + 1;

// Nonterminals are numbered after the tokens, so one positive number names either kind:
// nt(NT_STATEMENT) is 122.
constexpr int16_t nt(int n) { return (int16_t)(GRAMMAR_FIRST_NONTERMINAL + n); }

// Collects productions and action records at compile time. Each production is written as begin,
// then sym and act calls in reading order, then end. The arrays are larger than needed and are
// trimmed by slice later; writing past one of them is not allowed in constant evaluation, so a
// grammar that outgrows them fails to compile.
struct grammarBuild {
    // Holds the productions one after another, each as a length word followed by its symbols. A
    // positive symbol is a token or nonterminal, a negative one an action.
    int16_t rhs[2048] = {};
    int32_t rhsWords = 0;
    // Offset of each production's length word in rhs.
    int16_t rhsStart[512] = {};
    int16_t lhs[512] = {};
    int32_t productions = 0;
    // Offset of each action's length word in actionRecords.
    int16_t actionStart[512] = {};
    int32_t actions = 0;
    int16_t actionRecords[1024] = {};
    int32_t actionWords = 0;
    // the production being written, first symbol first
    int16_t pending[16] = {};
    int32_t pendingCount = 0;
    int16_t pendingLhs = 0;

    // Drops whatever is pending, so a production not closed with end is lost.
    constexpr void begin(int lhsNonterminal) {
        pendingLhs = nt(lhsNonterminal);
        pendingCount = 0;
    }
    constexpr void sym(int symbol) { pending[pendingCount++] = (int16_t)symbol; }
    // Writes a record of the value count and the values, and places the action at the current
    // position of the production. act(25, 1) stores 2, 25, 1.
    template <class... V> constexpr void act(V... values) {
        actionStart[actions] = (int16_t)actionWords;
        actionRecords[actionWords++] = (int16_t)sizeof...(V);
        ((actionRecords[actionWords++] = (int16_t)values), ...);
        // The number is shifted by one because 0 cannot carry a sign: action 0 becomes symbol -1,
        // action 1 becomes -2.
        sym(-(actions + 1));
        ++actions;
    }
    // Stores the production: its length, then its symbols last first.
    constexpr void end() {
        // Taken before the length word is written, so the offset points at that word.
        rhsStart[productions] = (int16_t)rhsWords;
        lhs[productions] = pendingLhs;
        rhs[rhsWords++] = (int16_t)pendingCount;
        // With the last symbol first, a reader that pushes the words onto a stack ends with the
        // first symbol on top. The input production is stored as 3, 120, 1, 122. An empty
        // production is the single word 0.
        for (int i = pendingCount - 1; i >= 0; --i) rhs[rhsWords++] = pending[i];
        ++productions;
    }
};

// Writes the whole grammar. Productions and actions are numbered in the order written here, so
// moving a block renumbers what follows, and the state tables derived from the productions must
// match. The result has 238 productions and 158 actions.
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
    // The action stands before the keyword, so it comes before any option's action.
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
    // Ends the list, and also allows a procedure statement without options.
    g.end();
    // option -> data set keyword "=" data set name action (8 values)
    for (const optionDef &o : kProcOptions) {
        // Integer options wait for the second loop because their action sits elsewhere. The
        // production order therefore differs from the slot order: MSGOUT (24) is followed by
        // CPPOINTS (27), and DEBUG$ (25) comes after TGTOUT (33).
        if (o.kind == OPTION_INTEGER) continue;
        bool in = o.kind == OPTION_IN;
        g.begin(NT_OPTION);
        g.sym(kw(o.keyword));
        g.sym(TOK_EQUALS);
        g.sym(nt(NT_DATASET_NAME));
        // Stands after the data set name, so the name's own actions come first. CONFIG gives 1, 1,
        // 0, 4, 3, 4, 0, 0 and DECOUT gives 15, 2, 0, 4, 4, 4, 0, 0; only the slot and the two
        // direction values vary.
        g.act(o.slot, in ? 1 : 2, 0, 4, in ? 3 : 4, 4, 0, 0);
        g.end();
    }
    // option -> "DEBUG$" "=" action (25, 1) INT | "DOUBLECHECK$" "=" action (26, 1) INT
    for (const optionDef &o : kProcOptions) {
        if (o.kind != OPTION_INTEGER) continue;
        g.begin(NT_OPTION);
        g.sym(kw(o.keyword));
        g.sym(TOK_EQUALS);
        // Unlike the data set options, the action comes before the value, so it is reached before
        // the INT token.
        g.act(o.slot, 1);
        g.sym(KAV_TOK_INT);
        g.end();
    }
    // data set name -> action (208) action (108) name part parenthesised part
    g.begin(NT_DATASET_NAME);
    // Both actions precede the name part, so they are reached before its token is matched.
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
    // No symbol describes the text between the parentheses; this action alone stands for it.
    g.act(KAV_ACT_DSOPT_BODY);
    g.sym(TOK_RPAREN);
    g.act(KAV_ACT_DSOPT_END);
    g.end();
    // The empty alternative allows a data set name without parentheses.
    g.begin(NT_PAREN_PART);
    g.end();
    for (int i = 0; i < kStatementCount; ++i) {
        const statementDef &s = kStatements[i];
        // role statement -> action (data set slot) KEYWORD "/" role option role options
        g.begin(ntRoleStatement(i));
        // The only value is the data set slot, so this record has one value where those of the
        // role options have two.
        g.act(s.datasetSlot);
        g.sym(kw(s.keyword));
        g.sym(TOK_SLASH);
        // One option is required before the optional list, so a statement that ends right after
        // the slash does not fit the grammar.
        g.sym(nt(ntRoleOption(i)));
        g.sym(nt(ntRoleOptions(i)));
        g.end();
        // role options -> role option role options | empty
        g.begin(ntRoleOptions(i));
        // Each statement has a list of its own, which keeps it from accepting another statement's
        // options. Order and repetition are not restricted by the productions.
        g.sym(nt(ntRoleOption(i)));
        g.sym(nt(ntRoleOptions(i)));
        g.end();
        g.begin(ntRoleOptions(i));
        g.end();
        // role option -> action (slot, kind) OPTION "=" variable
        for (int k = 0; k < s.optionCount; ++k) {
            g.begin(ntRoleOption(i));
            // Slot and kind are given before the variable is read, so the variable's own action,
            // which is the same for every role, comes after them.
            g.act(s.options[k].slot, s.options[k].kind);
            g.sym(kw(s.options[k].keyword));
            g.sym(TOK_EQUALS);
            g.sym(nt(NT_VARIABLE));
            g.end();
        }
    }
    // variable -> name action (1)
    g.begin(NT_VARIABLE);
    // A single name, so an option takes one variable and not a list.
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

// The constexpr object forces the build into compile time, and its counters can then serve as
// template arguments for slice.
constexpr grammarBuild kBuild = buildGrammar();

// Wraps an array because a function cannot return a bare one.
template <class T, int Count> struct fixedTable {
    T v[Count];
};

// Copies the first Count elements, dropping the unused tail of a build array. Count must be a
// constant and not exceed the source array.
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
    // One length byte and the characters, without a NUL; buildKeywordText and buildKeywordStart
    // must keep to the same layout.
    for (const char *name : kTokenNames) n += 1 + textLength(name);
    return n;
}
constexpr int kKeywordBytes = keywordBytes();

constexpr fixedTable<uint8_t, kKeywordBytes> buildKeywordText() {
    fixedTable<uint8_t, kKeywordBytes> t{};
    int at = 0;
    for (const char *name : kTokenNames) {
        int len = textLength(name);
        // The length has to fit one byte. ENDJB fills bytes 0 to 5 as 5 and its letters, and NAMEX
        // begins at byte 6.
        t.v[at++] = (uint8_t)len;
        for (int i = 0; i < len; ++i) t.v[at++] = (uint8_t)name[i];
    }
    return t;
}

constexpr fixedTable<int16_t, GRAMMAR_KEYWORDS> buildKeywordStart() {
    fixedTable<int16_t, GRAMMAR_KEYWORDS> t{};
    int at = 0;
    for (int i = 0; i < GRAMMAR_KEYWORDS; ++i) {
        // Points at the length byte, not the first letter: the first offsets are 0, 6, 12 and 15.
        t.v[i] = (int16_t)at;
        at += 1 + textLength(kTokenNames[i]);
    }
    return t;
}

constexpr fixedTable<int16_t, GRAMMAR_KEYWORDS> buildKeywordToken() {
    fixedTable<int16_t, GRAMMAR_KEYWORDS> t{};
    // Entry and token number differ by one, the same relation that kw relies on.
    for (int i = 0; i < GRAMMAR_KEYWORDS; ++i) t.v[i] = (int16_t)(i + 1);
    return t;
}

// ---------------------------------------------------------------------------
// Character classes (tables 12 and 13)
// ---------------------------------------------------------------------------

constexpr fixedTable<uint8_t, 256> buildCharClass() {
    fixedTable<uint8_t, 256> t{};
    // Covers each byte value from 0 to 255, so a lookup must index with an unsigned character.
    for (int c = 0; c < 256; ++c) t.v[c] = kavCharClassOf(c);
    return t;
}

constexpr fixedTable<uint16_t, 256> buildCharToken() {
    fixedTable<uint16_t, 256> t{};
    // Has the same 256 indexes as the class table, but with 16-bit entries.
    for (int c = 0; c < 256; ++c) t.v[c] = kavCharTokenOf(c);
    return t;
}

// ---------------------------------------------------------------------------
// Token sequences (tables 14 and 15)
// ---------------------------------------------------------------------------

constexpr int kSequenceCount = 2 * kStatementCount + 2;
// Counts a length word for each sequence: 24 * 5 + 24 * 3 + 3 + 2 = 197 words for the 50
// sequences. Change it together with buildSequences.
constexpr int kSequenceWords = kStatementCount * (1 + 4) + kStatementCount * (1 + 2) + (1 + 2) + (1 + 1);

// Collects token sequences, each a length word followed by its tokens. The arrays have exactly the
// computed sizes, so one sequence too many fails to compile.
struct sequenceBuild {
    int16_t words[kSequenceWords] = {};
    int16_t start[kSequenceCount] = {};
    int32_t at = 0;
    int32_t count = 0;
    template <class... T> constexpr void add(T... tokens) {
        // Records the offset of the length word: the first sequence starts at word 0 and, having
        // four tokens, the second at word 5.
        start[count++] = (int16_t)at;
        words[at++] = (int16_t)sizeof...(T);
        ((words[at++] = (int16_t)tokens), ...);
    }
};

constexpr sequenceBuild buildSequences() {
    sequenceBuild s;
    // Entry i belongs to statement i. PARAM gives the four tokens PARAM, slash, ID and equals
    // sign; only the first option of a statement is used.
    for (const statementDef &st : kStatements)
        s.add(kw(st.keyword), TOK_SLASH, kw(st.options[0].keyword), TOK_EQUALS);
    // These follow as entries 24 to 47, starting at word 120, again in statement order.
    for (const statementDef &st : kStatements) s.add(kw(st.options[0].keyword), TOK_EQUALS);
    // The last two are entry 48 at word 192 and entry 49 at word 195.
    s.add(kw("CONFIG"), TOK_EQUALS);
    s.add(kw("KAV"));
    return s;
}
constexpr sequenceBuild kSequences = buildSequences();
// Catches sizes that are too large, which would otherwise leave zeroed entries at the end.
static_assert(kSequences.at == kSequenceWords && kSequences.count == kSequenceCount,
              "token sequence sizes");

// ---------------------------------------------------------------------------
// Nonterminal names, for diagnostics
// ---------------------------------------------------------------------------

constexpr fixedTable<const char *, kNonterminals> buildNonterminalNames() {
    // Indexed by nonterminal number without the symbol offset. A nonterminal added to the enum
    // needs a name here, or its entry stays null.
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
        // The role statement goes by its keyword, while the two helper nonterminals have the same
        // text for every statement.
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
// This table and kLhs have one entry per production and must be cut to the same count, as both are
// indexed by production number.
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

// Constant template for buildGrammarBlock, which fills in the table pointers in its copy and
// leaves this one unchanged.
const grammarControlBlock grammarStaticBlock = {
    KAV_GRAMMAR_FORMAT, GRAMMAR_FIRST_NONTERMINAL, GRAMMAR_KEYWORDS, KAV_GRAMMAR_MARK,
    {},                 {127, 63, 196},             {},               nullptr,
    nullptr,            {},                         GRAMMAR_TOKEN_CLASSES, {},
    nullptr,            {}};

// Pairs the tables with their sizes by position, so the order must follow the members of
// grammarSource. The pointers lead to objects of static storage and stay valid for as long as the
// module is loaded.
const grammarSource grammarTables = {
    kRhs.v,          kBuild.rhsWords,   kRhsStart.v,      kLhs.v,
    kBuild.productions, kNonterminals,  kActionStart.v,   kBuild.actions,
    kActionRecords.v, kBuild.actionWords, kKeywordText.v, kKeywordBytes,
    kKeywordStart.v, kKeywordToken.v,   GRAMMAR_KEYWORDS, kCharClass.v,
    kCharToken.v,    kSequences.words,  kSequenceWords,   kSequences.start,
    kSequenceCount,  kNonterminalNames.v};
