// The module's side of the statement parser: the grammar control block and
// its tables, the DEBUG option, the callback binding and the parse call.
// The parser set-up runs against a recording service vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "frame/driver.h"
#include "frame/grammar_tables.h"
#include "store/services.h"
#include "host/lexer.h"
#include "host/parser.h"
#include "statement_tables.h"

namespace {

// ---------------------------------------------------------------------------
// A recording service vector
// ---------------------------------------------------------------------------

struct EndProc {
    // Thrown by fakeEndProc in place of ending the procedure; a test catches it and reads here the
    // code the module wanted to end with.
    int code;
};

// One request for memory as the module made it. A refused request is recorded too, with a null
// block, so indexes into the list count requests and not successes.
struct Alloc {
    kavPool *pool;
    size_t size;
    int flags;
    void *block;
};

// Holds both sides of a test: the settings that steer the fake services (failAll, failSize,
// setupResult, option, bindResults) and what those services were called with. The fixture owns one
// per test, so nothing carries over to the next test.
struct Recorder {
    std::vector<Alloc> allocs;
    std::vector<void *> freed;
    bool failAll = false;  // every block fails
    size_t failSize = 0;   // blocks of this size fail
    int setupResult = 0;
    int setupCalls = 0;
    const char *option = nullptr;
    int optionLength = 0;
    // A copy of the name, so it can still be compared after the module's call has returned.
    std::string askedOption;
    int upcaseCalls = 0;
    // Starts at -1, which no real call passes, so "not called" differs from "called with length
    // 0".
    int upcaseLength = -1;
    std::vector<int> bindResults; // per call; 0 when exhausted
    struct Bind {
        void *routine;
        void **out;
        kavProgram *program;
        void *context;
    };
    std::vector<Bind> binds;
    std::vector<std::pair<int, int>> sysErrors;
    struct Parse {
        void *block;
        void *state;
        int trace, a, b, c;
    };
    std::vector<Parse> parses;
    std::vector<std::string> logs;
};

// The fake services are plain functions without an object, so they reach the current test's
// Recorder through this pointer. It is valid between SetUp and TearDown and null outside.
Recorder *rec = nullptr;
// Made-up addresses that serve as marks. They are compared but not followed, which works because
// fakeAlloc ignores the pool when it gets its memory from calloc.
kavPool *const kHeap = reinterpret_cast<kavPool *>(0x1000);
kavProgram *const kProgram = reinterpret_cast<kavProgram *>(0x2000);
// Their addresses alone matter: they stand in the vector as the parser's routines, are handed to
// the bind service and are never called.
char routine1, routine2, routine3;
unsigned char upcaseTable[256];

void *fakeAlloc(kavPool *pool, size_t size, int flags) {
    // With failSize left at 0, no request of a real size is refused by the second condition.
    if (rec->failAll || size == rec->failSize) {
        rec->allocs.push_back({pool, size, flags, nullptr});
        return nullptr;
    }
    void *block = std::calloc(1, size);
    // A block that was not asked for as zeroed is filled with 0xAB. Code that wrongly counts on
    // zeros in a plain block then finds garbage instead of passing by luck.
    if (flags != KAV_ALLOC_ZERO && flags != KAV_ALLOC_STARTUP_ZERO) std::memset(block, 0xAB, size);
    rec->allocs.push_back({pool, size, flags, block});
    return block;
}
// Only takes note. The memory stays allocated until TearDown, so a recorded address cannot be
// handed out again and a block can still be looked at after the module gave it back.
void fakeFree(kavPool *, void *block, int, int) { rec->freed.push_back(block); }
// Keeps the format text and ignores the arguments, so tests can check which message was logged but
// not the values in it.
void fakeLog(const char *format, ...) { rec->logs.push_back(format); }
// The module does not expect this service to return. The exception keeps that promise and takes
// control back to the test.
[[noreturn]] void fakeEndProc(int code, int) { throw EndProc{code}; }
void fakeSysError(int a, int b) { rec->sysErrors.push_back({a, b}); }
// Returns the test's own pointer, not a copy, so the option text has to outlive the module's call.
// The length is given separately and may differ from the text's real length on purpose.
const char *fakeGetOption(const char *name, int *length) {
    rec->askedOption = name;
    *length = rec->optionLength;
    return rec->option;
}
void fakeUpcase(const char *text, int length, char *out, const unsigned char *table) {
    ++rec->upcaseCalls;
    rec->upcaseLength = length;
    // The cast to unsigned char comes before the indexing, because a char above 127 may be
    // negative and would read in front of the table.
    for (int i = 0; i < length; ++i) out[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}
int fakeSetup(void *) {
    ++rec->setupCalls;
    return rec->setupResult;
}
int fakeBind(void *routine, void **out, kavProgram *program, void *context) {
    rec->binds.push_back({routine, out, program, context});
    size_t i = rec->binds.size() - 1;
    // The call was already recorded, so its index is size - 1. Calls beyond the end of bindResults
    // succeed with 0.
    int result = i < rec->bindResults.size() ? rec->bindResults[i] : 0;
    // The output slot is written on success alone, so after a failure it keeps what it held
    // before.
    if (result == 0) *out = routine;
    return result;
}
int fakeParse(void *block, void *state, int trace, int a, int b, int c) {
    rec->parses.push_back({block, state, trace, a, b, c});
    return 0;
}
kavProgram *fakeCurrentProgram() { return kProgram; }

// Points the module's hostVector and hostContext at a vector made of the fake services for the
// length of one test. Both are globals of the module, so they are saved in SetUp and put back in
// TearDown, also after a failed assertion.
class GrammarSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        for (int c = 0; c < 256; ++c)
            upcaseTable[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        // Services that are not set below stay null. If the module starts to use another one, the
        // test crashes at that call instead of passing unnoticed.
        std::memset(&vector_, 0, sizeof vector_);
        vector_.size = sizeof vector_;
        vector_.version = KAV_SERVICES_VERSION;
        vector_.memory.hostAlloc = fakeAlloc;
        vector_.memory.hostFree = fakeFree;
        vector_.memory.hostHeap = kHeap;
        vector_.log.hostLog = fakeLog;
        vector_.control.hostEndProc = fakeEndProc;
        vector_.control.hostSysError = fakeSysError;
        vector_.option.hostGetOption = fakeGetOption;
        vector_.option.hostUpcase = fakeUpcase;
        vector_.option.upcaseTable = upcaseTable;
        vector_.parser.hostParseSetup = fakeSetup;
        vector_.parser.hostBindCallback = fakeBind;
        vector_.parser.parserRoutine1 = &routine1;
        vector_.parser.parserRoutine2 = &routine2;
        vector_.parser.parserRoutine3 = &routine3;
        vector_.parser.hostParse = fakeParse;
        vector_.parser.hostCurrentProgram = fakeCurrentProgram;
        savedVector_ = hostVector;
        savedContext_ = hostContext;
        hostVector = &vector_;
        hostContext = &context_;
        rec = &rec_;
    }
    void TearDown() override {
        hostVector = savedVector_;
        hostContext = savedContext_;
        // Frees every block, including those the module gave back, since fakeFree released
        // nothing. The null blocks of refused requests do no harm to std::free.
        for (const Alloc &a : rec_.allocs) std::free(a.block);
        rec = nullptr;
    }

    // prepareParse with the DEBUG text; the trace flags it set.
    std::pair<int, int> flagsFor(const char *text, int length) {
        // Runs the whole of prepareParse, so every call adds a new record to the allocations.
        // Tests that index allocs after several calls have to count these.
        rec_.option = text;
        rec_.optionLength = length;
        uint8_t *ps = prepareParse();
        return {ps[KAV_PARSE_SYN_OFFSET], ps[KAV_PARSE_SEM_OFFSET]};
    }

    kavServices vector_;
    Recorder rec_;
    int context_ = 0;
    const kavServices *savedVector_ = nullptr;
    void *savedContext_ = nullptr;
};

// Reads through memcpy, so offsets into the block can be used whatever their alignment and without
// the block's declared type.
uint16_t u16(const void *p, size_t offset) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, 2);
    return v;
}

void *pointerAt(const void *p, size_t offset) {
    void *v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------
// The control block
// ---------------------------------------------------------------------------

TEST(GrammarBlock, StaticCopyHoldsTheFixedContentsAndNoCallbacks) {
    // The block is checked by byte offsets, since the host knows it by its layout. The three null
    // pointers at 136, 144 and 248 are the places runParse fills later; if they were set here,
    // runParse would take the callbacks as already bound.
    const void *b = &grammarStaticBlock;
    EXPECT_EQ(sizeof grammarStaticBlock, 328u);
    EXPECT_EQ(u16(b, 0), 1);
    EXPECT_EQ(u16(b, 2), 121);
    EXPECT_EQ(u16(b, 4), 120);
    EXPECT_EQ(u16(b, 6), 565);
    EXPECT_EQ(u16(b, 128), 127);
    EXPECT_EQ(u16(b, 130), 63);
    EXPECT_EQ(u16(b, 132), 196);
    EXPECT_EQ(static_cast<const uint8_t *>(b)[192], 19);
    EXPECT_EQ(pointerAt(b, 136), nullptr);
    EXPECT_EQ(pointerAt(b, 144), nullptr);
    EXPECT_EQ(pointerAt(b, 248), nullptr);
}

// The block handed to the host is a copy in the host's heap; the static one serves as its pattern.
// The head of 8 bytes is followed by 15 table pointers up to offset 128, and the 200 bytes from
// there to the end at 328 must equal the pattern.
TEST_F(GrammarSetUp, BuildGrammarBlockCopiesTheBlockIntoAHostBlockWithTheTables) {
    void *block = buildGrammarBlock();
    ASSERT_EQ(rec_.allocs.size(), 1u);
    EXPECT_EQ(rec_.allocs[0].pool, kHeap);
    EXPECT_EQ(rec_.allocs[0].size, 328u);
    EXPECT_EQ(rec_.allocs[0].flags, 8196);
    EXPECT_EQ(block, rec_.allocs[0].block);
    // the fixed contents survive the copy (the fake fills plain blocks with 0xAB)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(block) + 128,
                          reinterpret_cast<const uint8_t *>(&grammarStaticBlock) + 128, 200),
              0);
    EXPECT_EQ(u16(block, 6), 565);
    // The order is fixed by position, as the host finds a table by its index alone. Table i lies
    // at 8 + 8 * i, so the last one, i = 14, lies at 120 and ends at 128.
    const void *expected[15] = {grammarTables.rhs,          grammarTables.rhsStart,
                                grammarTables.lhs,          grammarPredictStart,
                                grammarPredict,             grammarDimensions,
                                grammarTables.actionStart,  grammarTables.actionRecords,
                                grammarTables.keywordText,  grammarTables.keywordStart,
                                grammarTables.keywordToken, grammarTables.charClass,
                                grammarTables.charToken,    grammarTables.sequences,
                                grammarTables.sequenceStart};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(pointerAt(block, 8 + 8 * i), expected[i]) << "table " << i + 1;
    EXPECT_EQ(pointerAt(block, 136), nullptr);
}

TEST_F(GrammarSetUp, BuildGrammarBlockWithoutMemoryEndsWith1016) {
    rec_.failAll = true;
    try {
        buildGrammarBlock();
        // Reached only if the call comes back, which would mean the module went on without its
        // block. The catch takes EndProc alone, so any other exception still fails the test.
        FAIL() << "buildGrammarBlock returned";
    } catch (const EndProc &e) {
        EXPECT_EQ(e.code, 1016);
    }
}

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

// Tokens 1 to 120 in the order the statement language numbers them.
const char *const kTokens[120] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
    "MISSING", "VLITERAL", "CATNAME", "OXLDS", "RESERVED1", "RESERVED2", "RESERVED3",
    "RESERVED4", "RESERVED5", "(", ")", "/", "=", "ASSOCCP", "ATTR", "ATTRIBUTE",
    "ATTRIBUTES", "BASE", "BASEFCST", "BND", "CANDPROD", "CANDPRODS", "CATSK", "CONFIG",
    "COST", "COSTRED", "COSTTYPE", "COSTVAL", "CPPOINT", "CPPOINTS", "CROSS", "CROSSELAST",
    "CURPRICE", "DEBUG$", "DECOUT", "DISCOUNT", "DOUBLECHECK$", "ELAST", "ENDPERIOD", "GROUP",
    "ID", "IL", "ILDPOUT", "ILINFO", "ILT", "ILTINFO", "INITASSIGN", "INITASSIGNS",
    "INVENTORY", "ISORIG", "ITEM", "ITEMGROUP", "ITEMGROUPS", "ITEMS", "KPI", "KPIOUT", "LOC",
    "LOCATIONS", "LOCGP", "LOCGROUP", "LOCGROUPS", "MAPNUM", "MISCRULE", "MISC_FLG",
    "MISC_INDEX", "MODEL", "MODELGROUP", "MODELGROUPS", "MSGOUT", "NAME", "OWN", "OWNELAST",
    "PARAM", "PARENTITEM", "PLANPRICE", "POINTS", "PRICE", "PRIORITY", "PRVALTYPE",
    "REFPRICE", "KAV", "SALESAVG", "SHAREMODEL", "SOLOUT", "SPTLEVEL", "SPTLEVELS", "SPTMAP",
    "STPERIOD", "SUPPORT", "SUPPORTMAP", "TARGET", "TARGETLB", "TARGETRULE", "TARGETUB",
    "TGTOUT", "TIERBD", "TIERVENDDEAL", "TIME", "TRVOUT", "TSHARE", "TYPE", "UVOLUME", "VAL",
    "VALUE", "VAT", "VEHCAT", "VEHCATEGORY", "VGFLAG", "WEEKS", "$$$"};

int token(const std::string &name) {
    // The search starts at index 23, token 24, behind the word classes and the signs, and leaves
    // out the final "$$$". "TIME" stands in the list twice, as token 9 and as token 108, and this
    // start makes it give the keyword, 108.
    for (int i = 23; i < 119; ++i)
        if (name == kTokens[i]) return i + 1;
    // The failure is recorded but the function goes on and returns 0, which is no token's number,
    // so the comparisons that follow do not match by accident.
    ADD_FAILURE() << name << " is not a keyword";
    return 0;
}

TEST(GrammarTables, KeywordTablesHoldEveryTokenNameWithItsNumber) {
    const grammarSource &g = grammarTables;
    ASSERT_EQ(g.keywords, 120);
    for (int i = 0; i < 120; ++i) {
        // Each text is stored with its length in the first byte and the characters after it, with
        // no NUL counted on. keywordStart gives the place of that length byte.
        int at = g.keywordStart[i];
        std::string text(reinterpret_cast<const char *>(g.keywordText + at + 1), g.keywordText[at]);
        EXPECT_EQ(text, kTokens[i]) << "keyword " << i;
        EXPECT_EQ(g.keywordToken[i], i + 1) << "keyword " << i;
    }
}

// A production decoded: symbols first to last, actions as their values.
struct Decoded {
    int lhs;
    std::vector<int> symbols;                // actions as -(k+1)
    std::vector<std::vector<int>> actions;   // in order of occurrence
};

// Turns a stored production back into reading order. The entry at rhsStart[p] is the number of
// symbols, which follow it last symbol first, so the loop runs from that count down to 1. A count
// of 0 gives an empty production.
Decoded decode(int p) {
    const grammarSource &g = grammarTables;
    Decoded d;
    d.lhs = g.lhs[p];
    int at = g.rhsStart[p];
    for (int i = g.rhs[at]; i >= 1; --i) {
        int s = g.rhs[at + i];
        d.symbols.push_back(s);
        if (s < 0) {
            // Actions are stored as negative numbers so that they differ from tokens and
            // nonterminals: -1 is action 0 and -5 is action 4.
            int k = -s - 1;
            std::vector<int> values;
            int r = g.actionStart[k];
            // A negative start means that the action has no record, and r >= 0 is tested first so
            // that actionRecords is not read in front of its beginning. Otherwise the record holds
            // a count and then that many values.
            for (int j = 1; r >= 0 && j <= g.actionRecords[r]; ++j) values.push_back(g.actionRecords[r + j]);
            d.actions.push_back(values);
        }
    }
    return d;
}

// The production whose symbols (actions left out) are exactly `terminals`.
std::vector<Decoded> productionsWith(const std::vector<int> &prefix) {
    // The match is on the beginning of the plain symbols, so longer productions are found as well.
    // Callers that expect a single one check the size of the result.
    std::vector<Decoded> out;
    for (int p = 0; p < grammarTables.productions; ++p) {
        Decoded d = decode(p);
        std::vector<int> plain;
        for (int s : d.symbols)
            if (s > 0) plain.push_back(s);
        // The length must be compared first, because std::equal reads as many symbols from plain
        // as prefix has.
        if (plain.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), plain.begin()))
            out.push_back(d);
    }
    return out;
}

TEST(GrammarTables, ProductionsAreStoredLastSymbolFirst) {
    const grammarSource &g = grammarTables;
    // input -> statement ENDJB $$$ is the first production, of nonterminal 121
    EXPECT_EQ(g.lhs[0], 121);
    // The stored entries read 3, 120, 1, statement: the count and then the symbols from the back.
    // Token numbers end at 120 and nonterminals begin at 121, which is how the two are told apart.
    int at = g.rhsStart[0];
    ASSERT_EQ(g.rhs[at], 3);
    EXPECT_EQ(g.rhs[at + 1], 120); // "$$$" last, stored first
    EXPECT_EQ(g.rhs[at + 2], 1);   // ENDJB
    EXPECT_GE(g.rhs[at + 3], 121); // statement
    // every left-hand side is a nonterminal
    for (int p = 0; p < g.productions; ++p) {
        EXPECT_GE(g.lhs[p], 121);
        // The upper bound matters as much as the lower one, since lhs - 121 serves as a row number
        // in the prediction tables.
        EXPECT_LT(g.lhs[p], 121 + g.nonterminals);
    }
}

TEST(GrammarTables, ProcedureStatementStartsWithAction142AndTheName) {
    // The action does not disturb the search, because productionsWith compares plain symbols only.
    // That the action stands in front of the name is checked separately, through symbols[0] and
    // symbols[1].
    std::vector<Decoded> procs = productionsWith({token("KAV")});
    ASSERT_EQ(procs.size(), 1u);
    const Decoded &d = procs[0];
    ASSERT_GE(d.symbols.size(), 2u);
    EXPECT_LT(d.symbols[0], 0);
    EXPECT_EQ(d.actions.at(0), std::vector<int>{142});
    EXPECT_EQ(d.symbols[1], token("KAV"));
}


TEST(GrammarTables, EveryProcedureOptionCarriesItsSlotRecord) {
    for (const ProcOption &c : kProcOptions) {
        SCOPED_TRACE(c.keyword);
        // 23 is the "=" sign. Asking for the keyword with the sign after it leaves out productions
        // where the same keyword is followed by something else.
        std::vector<Decoded> found = productionsWith({token(c.keyword), 23});
        ASSERT_EQ(found.size(), 1u);
        const Decoded &d = found[0];
        ASSERT_EQ(d.actions.size(), 1u);
        // The kind decides the shape of the action. An 'n' option has the slot and 1 and ends in
        // an INT token. The other two have eight values that differ in the second and the fifth: 1
        // and 3 for 'i', 2 and 4 for the rest.
        if (c.kind == 'n') {
            EXPECT_EQ(d.actions[0], (std::vector<int>{c.slot, 1}));
            EXPECT_EQ(d.symbols.back(), 4); // INT
        } else if (c.kind == 'i') {
            EXPECT_EQ(d.actions[0], (std::vector<int>{c.slot, 1, 0, 4, 3, 4, 0, 0}));
        } else {
            EXPECT_EQ(d.actions[0], (std::vector<int>{c.slot, 2, 0, 4, 4, 4, 0, 0}));
        }
    }
}


// Keeps the order of the table, and callers depend on it: they compare the results by position
// with lists written in the same order.
std::vector<Decoded> productionsOf(int lhs) {
    std::vector<Decoded> out;
    for (int p = 0; p < grammarTables.productions; ++p)
        if (grammarTables.lhs[p] == lhs) out.push_back(decode(p));
    return out;
}

TEST(GrammarTables, EveryRoleStatementAndRoleOptionCarriesItsSlotAndKind) {
    // Holds the nonterminal of a variable name once the first option has shown it; 0 means not yet
    // known, as symbols are never 0 there. Each later option must use the same one.
    int variable = 0;
    for (const RoleStatement &c : kRoleStatements) {
        SCOPED_TRACE(c.keyword);
        // role statement -> action (data set slot) KEYWORD "/" role option role options
        std::vector<Decoded> found = productionsWith({token(c.keyword), 22});
        ASSERT_EQ(found.size(), 1u);
        const Decoded &st = found[0];
        // The five symbols are the action, the keyword, "/", one option and the list of further
        // options. A role statement therefore needs at least one option.
        ASSERT_EQ(st.symbols.size(), 5u);
        EXPECT_LT(st.symbols[0], 0);
        EXPECT_EQ(st.actions, (std::vector<std::vector<int>>{{c.datasetSlot}}));
        int roleOption = st.symbols[3], roleOptions = st.symbols[4];
        // role options -> role option role options | empty
        std::vector<Decoded> rest = productionsOf(roleOptions);
        ASSERT_EQ(rest.size(), 2u);
        // The list refers to itself at its end and also has an empty form, so it takes any number
        // of options after the first and stops at a token that starts none.
        EXPECT_EQ(rest[0].symbols, (std::vector<int>{roleOption, roleOptions}));
        EXPECT_TRUE(rest[1].symbols.empty());
        // role option -> action (slot, kind) OPTION "=" variable, one per option
        std::vector<Decoded> options = productionsOf(roleOption);
        // The sizes must agree before the loop, because k indexes both lists.
        ASSERT_EQ(options.size(), c.options.size());
        for (size_t k = 0; k < options.size(); ++k) {
            const auto &[keyword, slot, kind] = c.options[k];
            SCOPED_TRACE(keyword);
            const Decoded &o = options[k];
            ASSERT_EQ(o.symbols.size(), 4u);
            EXPECT_LT(o.symbols[0], 0);
            EXPECT_EQ(o.symbols[1], token(keyword));
            EXPECT_EQ(o.symbols[2], 23);
            // The second value tells the type of the variable: 2 for kind 'c' and 1 for the
            // others.
            EXPECT_EQ(o.actions, (std::vector<std::vector<int>>{{slot, kind == 'c' ? 2 : 1}}));
            if (variable == 0) variable = o.symbols[3];
            EXPECT_EQ(o.symbols[3], variable); // every option names its variable alike
        }
    }
    // variable -> name action (1); name -> NAMEX | VLITERAL
    std::vector<Decoded> v = productionsOf(variable);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].symbols.size(), 2u);
    // The action stands after the name, so it runs when the name has been read, while the options'
    // actions stand in front of their keywords.
    EXPECT_LT(v[0].symbols[1], 0);
    EXPECT_EQ(v[0].actions, (std::vector<std::vector<int>>{{1}}));
    std::vector<Decoded> names = productionsOf(v[0].symbols[0]);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].symbols, std::vector<int>{KAV_TOK_NAMEX});
    EXPECT_EQ(names[1].symbols, std::vector<int>{KAV_TOK_VLITERAL});
}

TEST(GrammarTables, DataSetNamesCarryTheHostsActions) {
    // data set name -> action (208) action (108) name part parenthesised part
    bool nameFound = false, parenFound = false;
    for (int p = 0; p < grammarTables.productions; ++p) {
        Decoded d = decode(p);
        if (d.actions == std::vector<std::vector<int>>{{208}, {108}}) nameFound = true;
        if (d.actions == std::vector<std::vector<int>>{{18}, {1}, {2}, {118}}) {
            parenFound = true;
            // Four actions and two tokens make six symbols. The tokens are the parentheses, 20 and
            // 21, in third and fifth place, with one action between them and two in front.
            ASSERT_EQ(d.symbols.size(), 6u);
            EXPECT_EQ(d.symbols[2], 20);
            EXPECT_EQ(d.symbols[4], 21);
        }
    }
    EXPECT_TRUE(nameFound);
    EXPECT_TRUE(parenFound);
}

TEST(GrammarTables, TokenSequencesFollowTheRoleStatementsThenConfigAndTheName) {
    const grammarSource &g = grammarTables;
    ASSERT_EQ(g.sequenceCount, 50);
    // Reads one sequence: the entry at sequenceStart[i] is its length, and the tokens follow it in
    // reading order, unlike the symbols of a production.
    auto seq = [&](int i) {
        std::vector<int> out;
        int at = g.sequenceStart[i];
        for (int j = 1; j <= g.sequences[at]; ++j) out.push_back(g.sequences[at + j]);
        return out;
    };
    // Sequences 0 to 23 begin with a role statement's keyword, and 24 to 47 hold an option with
    // its "=". The ends of both ranges are checked, so 0 belongs to 24 and 23 to 47. With the two
    // at the end that makes 24 + 24 + 2 = 50.
    EXPECT_EQ(seq(0), (std::vector<int>{token("PARAM"), 22, token("ID"), 23}));
    EXPECT_EQ(seq(23), (std::vector<int>{token("TIERVENDDEAL"), 22, token("TIERBD"), 23}));
    EXPECT_EQ(seq(24), (std::vector<int>{token("ID"), 23}));
    EXPECT_EQ(seq(47), (std::vector<int>{token("TIERBD"), 23}));
    EXPECT_EQ(seq(48), (std::vector<int>{token("CONFIG"), 23}));
    EXPECT_EQ(seq(49), (std::vector<int>{token("KAV")}));
}

TEST(GrammarTables, CharacterTablesGiveTheOneCharacterTokens) {
    const grammarSource &g = grammarTables;
    // A semicolon yields token 1, ENDJB, the same token that closes the statement in the first
    // production.
    EXPECT_EQ(g.charToken[static_cast<int>(';')], 1);
    EXPECT_EQ(g.charToken[static_cast<int>('(')], 20);
    EXPECT_EQ(g.charToken[static_cast<int>(')')], 21);
    EXPECT_EQ(g.charToken[static_cast<int>('/')], 22);
    EXPECT_EQ(g.charToken[static_cast<int>('=')], 23);
    EXPECT_EQ(g.charClass[static_cast<int>('x')], KAV_CC_LETTER);
    // The underscore counts as a letter, which lets keywords such as MISC_FLG be read as one word.
    EXPECT_EQ(g.charClass[static_cast<int>('_')], KAV_CC_LETTER);
    EXPECT_EQ(g.charClass[static_cast<int>('7')], KAV_CC_DIGIT);
    EXPECT_EQ(g.charClass[static_cast<int>('\n')], KAV_CC_NEWLINE);
    EXPECT_EQ(g.charClass[static_cast<int>('@')], KAV_CC_OTHER);
    EXPECT_EQ(g.charClass[0], KAV_CC_OTHER);
}

// The host reads statements outside a step with its own tables; a byte it
// classes otherwise than the grammar block would split a name or a number
// differently inside a step than outside.
TEST(GrammarTables, TheHostLexerClassesEveryByteAsTheGrammarBlockDoes) {
    const grammarSource &g = grammarTables;
    const kavhost::LexTables &host = kavhost::hostLexTables();
    // All 256 byte values are compared three ways: the block's table, the function kavCharClassOf
    // and the host's table. If they differ, the two messages show which side moved.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(g.charClass[c], kavCharClassOf(c)) << "byte " << c;
        EXPECT_EQ(host.charClass[c], g.charClass[c]) << "byte " << c;
    }
}

TEST(GrammarTables, GeneratedStateTablesAreConsistentWithTheProductions) {
    // The dimensions are generated apart from the grammar's source tables, so a grammar changed
    // without new generated tables shows up here first.
    const int16_t *dims = grammarDimensions;
    EXPECT_EQ(dims[KAV_GDIM_PRODUCTIONS], grammarTables.productions);
    EXPECT_EQ(dims[KAV_GDIM_NONTERMINALS], grammarTables.nonterminals);
    EXPECT_EQ(dims[KAV_GDIM_TERMINALS], 120);
    EXPECT_EQ(dims[KAV_GDIM_ACTIONS], grammarTables.actions);
    // each row's pairs expand productions of that row's nonterminal, one per token
    for (int n = 0; n < grammarTables.nonterminals; ++n) {
        // Starts over at 0 for every row. As each token must be greater than the one before, the
        // tokens of a row are sorted and none appears twice, so a nonterminal and a token lead to
        // at most one production.
        int lastToken = 0;
        for (int i = grammarPredictStart[n]; i < grammarPredictStart[n + 1]; ++i) {
            EXPECT_GT(grammarPredict[2 * i], lastToken) << "row " << n;
            lastToken = grammarPredict[2 * i];
            // A pair takes two entries: the token at 2 * i and the production at 2 * i + 1. The
            // production must belong to nonterminal 121 + n, the one this row is for.
            EXPECT_EQ(grammarTables.lhs[grammarPredict[2 * i + 1]], 121 + n);
        }
    }
    // The start table has one entry more than there are rows. It marks the end of the last row and
    // so equals the number of pairs.
    EXPECT_EQ(grammarPredictStart[grammarTables.nonterminals], dims[KAV_GDIM_PREDICTIONS]);
}

// The host refuses a block whose tables do not hold together, instead of
// following a bad index.
TEST(GrammarView, RejectsBlocksItCannotRead) {
    // Each case damages one thing in a block that is otherwise good. The lambdas capture nothing,
    // which lets them be stored as plain function pointers.
    struct Case {
        const char *what;
        void (*spoil)(grammarControlBlock &, std::vector<int16_t> &);
    };
    const Case cases[] = {
        {"wrong mark", [](grammarControlBlock &b, std::vector<int16_t> &) { b.mark = 566; }},
        {"missing table", [](grammarControlBlock &b, std::vector<int16_t> &) { b.tables[13] = nullptr; }},
        {"production of an unknown nonterminal",
         [](grammarControlBlock &b, std::vector<int16_t> &lhs) {
             // No nonterminal has this number, so a reader that used it as an index without a
             // check would leave the tables.
             lhs[5] = 30000;
             b.tables[KAV_GT_LHS] = lhs.data();
         }},
        {"production of another row",
         [](grammarControlBlock &b, std::vector<int16_t> &lhs) {
             // Production 0 now claims the nonterminal of production 1. The number itself is
             // valid, so this is noticed only by comparing a row's productions with the row.
             lhs[0] = lhs[1];
             b.tables[KAV_GT_LHS] = lhs.data();
         }},
    };
    // The static block has no table pointers yet; they are filled in by hand here, so the test
    // needs neither a host vector nor buildGrammarBlock.
    grammarControlBlock good = grammarStaticBlock;
    const void *tables[15] = {grammarTables.rhs,          grammarTables.rhsStart,
                              grammarTables.lhs,          grammarPredictStart,
                              grammarPredict,             grammarDimensions,
                              grammarTables.actionStart,  grammarTables.actionRecords,
                              grammarTables.keywordText,  grammarTables.keywordStart,
                              grammarTables.keywordToken, grammarTables.charClass,
                              grammarTables.charToken,    grammarTables.sequences,
                              grammarTables.sequenceStart};
    for (int i = 0; i < 15; ++i) good.tables[i] = tables[i];
    kavhost::GrammarView view;
    std::string why;
    // The undamaged block has to load first. Otherwise the refusals below could come from some
    // other fault and would prove nothing.
    ASSERT_TRUE(view.load(&good, &why)) << why;
    EXPECT_EQ(view.tokenName(91), "KAV");
    for (const Case &c : cases) {
        grammarControlBlock b = good;
        // The module's tables are constant, so the damage goes into this copy. It is declared
        // outside the spoiling function because b may still point into it when load reads the
        // block.
        std::vector<int16_t> lhs(grammarTables.lhs, grammarTables.lhs + grammarTables.productions);
        c.spoil(b, lhs);
        kavhost::GrammarView v;
        EXPECT_FALSE(v.load(&b, &why)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// prepareParse: the parse-state record and the DEBUG option
// ---------------------------------------------------------------------------

TEST_F(GrammarSetUp, PrepareParseAllocatesTheRecordAndRunsTheHostSetUp) {
    // A null option means that DEBUG is not set, and then both trace flags must stay 0.
    rec_.option = nullptr;
    uint8_t *ps = prepareParse();
    ASSERT_FALSE(rec_.allocs.empty());
    EXPECT_EQ(rec_.allocs[0].pool, kHeap);
    EXPECT_EQ(rec_.allocs[0].size, 320u);
    EXPECT_EQ(rec_.allocs[0].flags, 12294);
    EXPECT_EQ(ps, rec_.allocs[0].block);
    EXPECT_EQ(rec_.setupCalls, 1);
    EXPECT_EQ(rec_.askedOption, "DEBUG");
    EXPECT_EQ(ps[312], 0);
    EXPECT_EQ(ps[313], 0);
}

TEST_F(GrammarSetUp, PrepareParseEndsWhenTheRecordCannotBeHad) {
    // The first request, the one for the record, already fails here, so the run ends with 1016
    // before the host's set-up is called for.
    rec_.failAll = true;
    try {
        prepareParse();
        FAIL() << "prepareParse returned";
    } catch (const EndProc &e) {
        EXPECT_EQ(e.code, 1016);
    }
}

TEST_F(GrammarSetUp, PrepareParseEndsWhenTheHostSetUpFails) {
    // The record is had, but the host's set-up answers with a code other than 0. That ends with
    // 1012, not with the 1016 of missing memory, and one message is logged before the end.
    rec_.setupResult = 1;
    try {
        prepareParse();
        FAIL() << "prepareParse returned";
    } catch (const EndProc &e) {
        EXPECT_EQ(e.code, 1012);
    }
    ASSERT_EQ(rec_.logs.size(), 1u);
    // rfind with position 0 asks whether the text starts with "%1z". The marker can be seen
    // because fakeLog keeps the format unexpanded.
    EXPECT_EQ(rec_.logs[0].rfind("%1z", 0), 0u);
}

struct DebugCase {
    const char *text;
    int length; // -1: strlen
    int syn, sem;
};

TEST_F(GrammarSetUp, DebugTextSwitchesTheTraces) {
    // The words are looked for anywhere in the text and in any case, so "SEMI" switches on the
    // second trace and "semsyn" both. Blanks are not taken out: "SY N S EM" holds neither word.
    const DebugCase cases[] = {
        {"SYN", -1, 1, 0},
        {"sem", -1, 0, 1},
        {"xxSynyySEMzz", -1, 1, 1},
        {"semsyn", -1, 1, 1},
        {"SEMI", -1, 0, 1},
        {"SY N S EM", -1, 0, 0},
        {"", -1, 0, 0},
        {"     ", -1, 0, 0},
        {"SY", -1, 0, 0},
        // the text runs up to its first NUL, whatever length the host gives
        {"syn\0sem", 7, 1, 0},
        {"SYNSEM", 3, 1, 1},
        {"sem", 0, 0, 1},
        {"x syn", 1, 1, 0},
    };
    for (const DebugCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The cases with a length of their own give one that disagrees with the text. "SYNSEM"
        // with 3 still finds SEM behind the third character, and "sem" with 0 is still read.
        int len = c.length < 0 ? static_cast<int>(std::strlen(c.text)) : c.length;
        std::pair<int, int> flags = flagsFor(c.text, len);
        EXPECT_EQ(flags.first, c.syn);
        EXPECT_EQ(flags.second, c.sem);
    }
    EXPECT_EQ(flagsFor(nullptr, 0), (std::pair<int, int>{0, 0}));
}

TEST_F(GrammarSetUp, DebugTextIsUpperCasedByTheHostOrThroughItsTable) {
    // The two ways of upper-casing are driven one after the other: first through the service,
    // counted by the fake, then through the table with the service set to null. The unchanged
    // count shows that the second result came from the table.
    EXPECT_EQ(flagsFor("a syn", 5), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(rec_.upcaseCalls, 1);
    EXPECT_EQ(rec_.upcaseLength, 5);
    // without the service the 256-byte table serves
    vector_.option.hostUpcase = nullptr;
    EXPECT_EQ(flagsFor("a sem", 5), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(rec_.upcaseCalls, 1);
    // blanks only never reach the upper-casing
    EXPECT_EQ(flagsFor("   ", 3), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(rec_.upcaseCalls, 1);
}

TEST_F(GrammarSetUp, LongDebugTextIsCopiedIntoAHostBlockThatIsFreed) {
    std::string shortText(200, 'x');
    // The word is placed at 190, close to the end of the 200 characters, so a text cut short would
    // lose it and fail.
    shortText.replace(190, 3, "sem");
    flagsFor(shortText.c_str(), 200);
    EXPECT_EQ(rec_.allocs.size(), 1u); // the record only: 200 fit the local buffer
    EXPECT_TRUE(rec_.freed.empty());

    std::string longText(5000, 'x');
    longText.replace(4990, 3, "Syn");
    // Near the end again, at 4990 of 5000, so the flag proves that the whole text was copied and
    // searched.
    std::pair<int, int> flags = flagsFor(longText.c_str(), 5000);
    EXPECT_EQ(flags, (std::pair<int, int>{1, 0}));
    ASSERT_EQ(rec_.allocs.size(), 3u); // the first record, this record, the copy
    const Alloc &copy = rec_.allocs[2];
    EXPECT_EQ(copy.pool, kHeap);
    // The size is exactly the length the host gave, with nothing added.
    EXPECT_EQ(copy.size, 5000u);
    EXPECT_EQ(copy.flags, 12294);
    ASSERT_EQ(rec_.freed.size(), 1u);
    // The same block that was allocated for the copy is given back. The records are not freed
    // here, as prepareParse returns them for further use.
    EXPECT_EQ(rec_.freed[0], copy.block);
}

TEST_F(GrammarSetUp, LongDebugTextWithoutMemoryEndsWith1016) {
    std::string longText(300, 's');
    // The record asks for 320 bytes and the copy for 300, so refusing 300 hits the copy alone. The
    // text's length must therefore not be changed to 320.
    rec_.failSize = 300; // the record is had, the copy is not
    rec_.option = longText.c_str();
    rec_.optionLength = 300;
    try {
        prepareParse();
        FAIL() << "prepareParse returned";
    } catch (const EndProc &e) {
        EXPECT_EQ(e.code, 1016);
    }
}

// ---------------------------------------------------------------------------
// runParse: callbacks and the parse call
// ---------------------------------------------------------------------------

TEST_F(GrammarSetUp, RunParseBindsEmptyCallbacksAndPassesTheTraceMode) {
    struct Case {
        int syn, sem, trace;
    };
    // The trace mode is 2 * syn + sem: syn alone gives 2, sem alone 1 and both give 3.
    for (Case c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 0, 2}, Case{1, 1, 3}}) {
        rec_.binds.clear();
        rec_.parses.clear();
        // A new block for each case, since a block whose callbacks are already bound would not
        // reach the bind service again.
        void *block = buildGrammarBlock();
        uint8_t ps[320] = {};
        ps[312] = static_cast<uint8_t>(c.syn);
        ps[313] = static_cast<uint8_t>(c.sem);
        runParse(block, ps);
        ASSERT_EQ(rec_.binds.size(), 2u);
        EXPECT_EQ(rec_.binds[0].routine, &routine1);
        // The service is given the address of the place inside the block and writes the callback
        // there itself; runParse does not copy it afterwards.
        EXPECT_EQ(rec_.binds[0].out, reinterpret_cast<void **>(static_cast<uint8_t *>(block) + 136));
        EXPECT_EQ(rec_.binds[1].routine, &routine2);
        EXPECT_EQ(rec_.binds[1].out, reinterpret_cast<void **>(static_cast<uint8_t *>(block) + 144));
        for (const auto &b : rec_.binds) {
            EXPECT_EQ(b.program, kProgram);
            EXPECT_EQ(b.context, &context_);
        }
        EXPECT_EQ(pointerAt(block, 136), &routine1);
        EXPECT_EQ(pointerAt(block, 144), &routine2);
        // The third routine is stored as it is, without the bind service, which is why just two
        // binds are expected.
        EXPECT_EQ(pointerAt(block, 248), &routine3);
        ASSERT_EQ(rec_.parses.size(), 1u);
        const Recorder::Parse &p = rec_.parses[0];
        EXPECT_EQ(p.block, block);
        EXPECT_EQ(p.state, ps);
        EXPECT_EQ(p.trace, c.trace);
        EXPECT_EQ(p.a, 0);
        EXPECT_EQ(p.b, 0);
        EXPECT_EQ(p.c, 0);
    }
}

TEST_F(GrammarSetUp, RunParseKeepsCallbacksAlreadyBound) {
    void *block = buildGrammarBlock();
    uint8_t ps[320] = {};
    runParse(block, ps);
    // Cleared between the two runs, so that any entry afterwards belongs to the second one. The
    // block is the same, and its filled places at 136 and 144 keep runParse from binding again,
    // while the parse itself is done both times.
    rec_.binds.clear();
    runParse(block, ps);
    EXPECT_TRUE(rec_.binds.empty());
    EXPECT_EQ(rec_.parses.size(), 2u);
}

TEST_F(GrammarSetUp, RunParseEndsWhenACallbackCannotBeBound) {
    // Each callback fails once. For 0 the first bind fails; for 1 the first succeeds and the
    // second fails. Both must end alike.
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        rec_.binds.clear();
        rec_.sysErrors.clear();
        rec_.parses.clear();
        rec_.bindResults.assign(2, 0);
        rec_.bindResults[static_cast<size_t>(failing)] = 7;
        void *block = buildGrammarBlock();
        uint8_t ps[320] = {};
        try {
            runParse(block, ps);
            FAIL() << "runParse returned";
        } catch (const EndProc &e) {
            EXPECT_EQ(e.code, 1012);
        }
        ASSERT_EQ(rec_.sysErrors.size(), 1u);
        // fakeSysError returns, so the end with 1012 is a separate step that runParse takes after
        // reporting the error. The parser must not be called with a block that lacks a callback.
        EXPECT_EQ(rec_.sysErrors[0], (std::pair<int, int>{129, 54}));
        EXPECT_TRUE(rec_.parses.empty());
    }
}

} // namespace
