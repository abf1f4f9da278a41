// Parser set-up of the run driver: the parse-state record with the DEBUG
// trace flags, the grammar control block with its table pointers, and the
// call of the host's parser.
#include <cstdint>
#include <cstring>

#include "frame/driver.h"
#include "frame/grammar_tables.h"
#include "store/services.h"

namespace {

// Prepares the host's parser for the module's grammar and starts it. prepareParse returns a parse
// state whose trace flags come from the DEBUG option, buildGrammarBlock returns a writable copy of
// the static block with the table pointers attached, and runParse takes both, binds the callbacks
// the block still lacks and hands it to the host. These calls go through hostVector, so mcn_main
// must have stored it first. A failed allocation, set-up or binding goes to hostEndProc; no error
// code is returned.
constexpr int kEndStartupMemory = 1016;
constexpr int kEndHostFailure = 1012;
constexpr int kDebugLocalSize = 200;

const char kParseSetupFailed[] = "%1zThe host could not set up the statement parser.";

// The option text is a C string: its length runs up to the first NUL,
// whatever length the host reports beside it.
int optionLength(const char *text) {
    // A null text counts as length 0, which readDebugOption then treats as blank.
    if (!text) return 0;
    size_t length = std::strlen(text);
    return length > (size_t)INT32_MAX ? INT32_MAX : (int)length;
}

bool contains(const char *text, int length, const char *what) {
    // Compares exactly three characters, so what must have at least three; a shorter text never
    // enters the loop.
    for (int i = 0; i + 3 <= length; ++i)
        if (text[i] == what[0] && text[i + 1] == what[1] && text[i + 2] == what[2]) return true;
    return false;
}

// The DEBUG option: SYN and SEM anywhere in the text, in any case, switch on
// the parser's syntax and semantic traces.
void readDebugOption(uint8_t *parseState) {
    parseState[KAV_PARSE_SYN_OFFSET] = 0;
    parseState[KAV_PARSE_SEM_OFFSET] = 0;
    int length = 0;
    const char *text = hostVector->option.hostGetOption("DEBUG", &length);
    length = optionLength(text);
    bool blank = true;
    for (int i = 0; i < length && blank; ++i) blank = text[i] == ' ';
    // Both flags are already 0 here. An empty or null text also leaves through this return, before
    // memcpy could read it.
    if (blank) return;

    char local[kDebugLocalSize];
    char *copy = local;
    // The copy carries no NUL, so 200 characters still fit in local and 201 go to the heap.
    if (length > kDebugLocalSize) {
        copy = (char *)hostAlloc(hostVector->memory.hostHeap, (size_t)length,
                                 KAV_ALLOC_STARTUP_ZERO);
        if (!copy) hostEndProc(kEndStartupMemory);
    }
    std::memcpy(copy, text, (size_t)length);
    const unsigned char *table = hostVector->option.upcaseTable;
    if (hostVector->option.hostUpcase) {
        hostVector->option.hostUpcase(copy, length, copy, table);
    } else {
        for (int i = 0; i < length; ++i) {
            // The unsigned cast keeps bytes above 127 from becoming negative table indexes.
            unsigned char c = (unsigned char)copy[i];
            copy[i] = table ? (char)table[c] : (c >= 'a' && c <= 'z' ? (char)(c - 32) : (char)c);
        }
    }
    if (contains(copy, length, "SYN")) parseState[KAV_PARSE_SYN_OFFSET] = 1;
    if (contains(copy, length, "SEM")) parseState[KAV_PARSE_SEM_OFFSET] = 1;
    if (copy != local) hostFree(hostVector->memory.hostHeap, copy);
}

} // namespace

uint8_t *prepareParse(void) {
    uint8_t *parseState = (uint8_t *)hostAlloc(hostVector->memory.hostHeap, KAV_PARSE_STATE_SIZE,
                                               KAV_ALLOC_STARTUP_ZERO);
    if (!parseState) hostEndProc(kEndStartupMemory);
    // Set-up comes before readDebugOption, so it cannot overwrite the trace flags.
    if (hostVector->parser.hostParseSetup(parseState) != 0) {
        hostLog(kParseSetupFailed);
        hostEndProc(kEndHostFailure);
    }
    readDebugOption(parseState);
    return parseState;
}

void *buildGrammarBlock(void) {
    grammarControlBlock *block = (grammarControlBlock *)hostAlloc(
        hostVector->memory.hostHeap, sizeof(grammarControlBlock), KAV_ALLOC_STARTUP);
    if (!block) hostEndProc(kEndStartupMemory);
    // The copy fills the whole block, so the allocation need not be zeroed.
    std::memcpy((void *)block, &grammarStaticBlock, sizeof(grammarControlBlock));
    const grammarSource &g = grammarTables;
    // The order is the table numbering: rhs is table 1 and sequenceStart table 15. The block only
    // points at these static tables.
    const void *tables[KAV_GRAMMAR_TABLE_COUNT] = {
        g.rhs,           g.rhsStart,      g.lhs,           grammarPredictStart,
        grammarPredict,  grammarDimensions, g.actionStart, g.actionRecords,
        g.keywordText,   g.keywordStart,  g.keywordToken,  g.charClass,
        g.charToken,     g.sequences,     g.sequenceStart};
    for (int i = 0; i < KAV_GRAMMAR_TABLE_COUNT; ++i) block->tables[i] = tables[i];
    return block;
}

void runParse(void *grammarBlock, uint8_t *parseState) {
    grammarControlBlock *block = (grammarControlBlock *)grammarBlock;
    const kavParserServices &parser = hostVector->parser;
    // Callbacks already bound are kept, so a block can be parsed with again without a second
    // binding.
    if (!block->callback1 || !block->callback2) {
        kavProgram *program = parser.hostCurrentProgram();
        bool bound = true;
        if (!block->callback1)
            bound = parser.hostBindCallback(parser.parserRoutine1, &block->callback1, program,
                                            hostContext) == 0;
        if (bound && !block->callback2)
            bound = parser.hostBindCallback(parser.parserRoutine2, &block->callback2, program,
                                            hostContext) == 0;
        if (!bound) {
            hostVector->control.hostSysError(129, 54);
            hostEndProc(kEndHostFailure);
        }
    }
    if (!block->callback3) block->callback3 = parser.parserRoutine3;
    // SYN adds 2 and SEM adds 1, so both together give 3.
    int traceMode = 2 * (parseState[KAV_PARSE_SYN_OFFSET] ? 1 : 0) +
                    (parseState[KAV_PARSE_SEM_OFFSET] ? 1 : 0);
    parser.hostParse(block, parseState, traceMode, 0, 0, 0);
}
