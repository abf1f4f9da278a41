// The host runtime: log formatting, pools and the memory limit, macros and
// options, the parser service group, the end of the procedure and the step
// runner, and loading of the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "host/datasets.h"
#include "host/runtime.h"
#include "support/loglines.h"
#include "support/shell.h"

using kavhost::formatLog;
using kavhost::Runtime;

namespace {

// Index into the array that Runtime::slots() returns. The tests plant a handle there and look at
// the same index from inside a step, so both sides have to use this constant.
constexpr int kItemsSlot = 2;

// --- a fake module: its procedure does whatever the test puts in gBody -----------

const kavServices *gVector = nullptr;
// The bodies capture locals of their test by reference, so a body is valid only while that test
// runs. An empty function makes the fake procedure return at once, without ending the procedure.
std::function<void()> gBody;

// The run field of a kavProcEntry is a plain function pointer and cannot carry captures. This
// fixed routine therefore forwards to gBody, which can.
void fakeRun() {
    if (gBody) gBody();
}

// The module name fills its eight bytes with trailing blanks and has no terminating NUL. Padding
// it with NUL bytes instead makes useModule refuse the entry, as ChecksTheImageInformationRecord
// shows.
const kavProcEntry kFakeEntry = {0, 0xFFFF, 1024, 1024, {'o', 'x', 'l', 'k', 'a', 'v', ' ', ' '},
                                 0, fakeRun, 3, 0, 0, 15};
// A null pointer ends the list, so a list holding nothing but that null counts as having no
// procedure.
const kavProcEntry *const kFakeList[] = {&kFakeEntry, nullptr};

// Builds a record that useModule accepts. The braces zero the fields that are not set here, and
// the "- 1" leaves the literal's closing NUL out of the copied marker.
kavImageInfo goodImage() {
    kavImageInfo info{};
    std::memcpy(info.marker, KAV_IMAGE_MARKER, sizeof KAV_IMAGE_MARKER - 1);
    info.magic = KAV_IMAGE_MAGIC;
    info.recordVersion = KAV_IMAGE_VERSION;
    info.procList = kFakeList;
    std::memcpy(info.imageLevel, "001", 3);
    return info;
}

// The record has static storage because fakeMain hands out its address, which must stay valid
// after the call. It is not const: the image test damages one field at a time and then puts a good
// record back.
kavImageInfo gImage = goodImage();

// Stands in for the module's entry point. It keeps the service vector in gVector, through which
// the step bodies and the helpers below call the host, so useModule has to succeed before a body
// runs.
const kavImageInfo *fakeMain(const kavServices *vector, void *) {
    gVector = vector;
    return &gImage;
}

// A runtime with the fake module in use; silent, so the test output stays clean.
struct FakeHost {
    Runtime rt;
    // Both globals are reset before the module is taken into use, since an earlier test may have
    // left a spoiled image or an old body. A refusal is reported with ADD_FAILURE because the
    // ASSERT macros return from the function, which a constructor does not allow.
    FakeHost() {
        rt.setTerminalLog(false);
        gImage = goodImage();
        gBody = nullptr;
        std::string error;
        if (!rt.useModule(fakeMain, &error)) ADD_FAILURE() << error;
    }
    // Drops the body together with its references to the test's locals, so that a later run cannot
    // call into variables that no longer exist.
    ~FakeHost() { gBody = nullptr; }
    const kavServices *v() const { return rt.services(); }
};

// Compares whole lines; a line that merely contains the text does not count.
bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// --- log formatting ------------------------------------------------------------------

TEST(HostLogFormat, ConversionsPrefixesAndExactLengthStrings) {
    char padded[8] = {'p', 'r', 'i', 'c', 'e', ' ', ' ', ' '}; // not NUL-terminated
    char shortText[] = "AB";
    struct Case {
        std::string got;
        const char *want;
    } cases[] = {
        {formatLog("%1zDataset %s doesn't exist.", "CONFIG"), "ERROR: Dataset CONFIG doesn't exist."},
        {formatLog("%2zFound %d warning messages in ILT data set.", 12),
         "WARNING: Found 12 warning messages in ILT data set."},
        {formatLog("PROC version 4.2M2.001."), "PROC version 4.2M2.001."},
        {formatLog("%1z"), "ERROR: "},
        {formatLog("a %1zb"), "a b"}, // the marker counts at the start only
        {formatLog("Variable %*s in locations data set should be numeric type.", 5, padded),
         "Variable price in locations data set should be numeric type."},
        {formatLog("[%*s]", 8, padded), "[price   ]"},
        {formatLog("[%*s]", 0, padded), "[]"},
        {formatLog("[%*s]", -3, padded), "[]"},
        {formatLog("[%*s]", 6, shortText), "[AB]"}, // exact length, never past the NUL
        {formatLog("[%*s]", 2, "ABCDEF"), "[AB]"},  // not a minimum width
        {formatLog("%d %i %d", 42, -7, 0), "42 -7 0"},
        {formatLog("%f", 0.5), "0.500000"},
        {formatLog("weight: %f", -1234.125), "weight: -1234.125000"},
        {formatLog("%.2f|%8.3f|%-6.1f|", 3.14159, 2.5, 1.25), "3.14|   2.500|1.2   |"},
        {formatLog("%g %e", 0.0001, 12345.678), "0.0001 1.234568e+04"},
        {formatLog("%ld %lld %u %x %X %o", 1L << 40, -5LL, 4000000000u, 255u, 255u, 8u),
         "1099511627776 -5 4000000000 ff FF 10"},
        {formatLog("%zu", static_cast<size_t>(77)), "77"},
        {formatLog("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {formatLog("%*d|%.*f", 4, 7, 1, 2.25), "   7|2.2"},
        {formatLog("%c%c", 'o', 'k'), "ok"},
        {formatLog("%s and %s", "this", "that"), "this and that"},
        {formatLog("%s", static_cast<const char *>(nullptr)), "(null)"},
        {formatLog("%-6s|%6s|", "ab", "cd"), "ab    |    cd|"},
        {formatLog("100%% of %d%%", 3), "100% of 3%"},
        {formatLog("odd %y stays"), "odd %y stays"},
        {formatLog("trailing %"), "trailing %"},
        {formatLog("two\nlines\n"), "two\nlines\n"},
        {formatLog("CandProd: %i, CandPoint: %i", 3, 11), "CandProd: 3, CandPoint: 11"},
    };
    // The star means two things in these cases. Before s it is an exact length: 5 over "price   "
    // gives "price", while 0 or -3 gives nothing. Before d it is the usual minimum width, so 4 and
    // 7 give "   7". The rounding cases sit exactly between two results and go to the even digit:
    // 2.25 with one decimal prints as 2.2, and 1.25 as 1.2.
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(HostLogFormat, TextArgumentsAreShownPrintable) {
    // A value from the data can neither start a log line of its own nor send
    // a terminal escape sequence: control characters are shown escaped.
    const char forged[] = "attr\nERROR: forged line\x1b[2J\r\t";
    // The length 10 passed with this array covers 'a' up to 'x' and leaves out the two closing
    // blanks. The line break inside it is one of those ten bytes, although it is shown as two
    // characters.
    char padded[12] = {'a', '\n', 'E', 'R', 'R', 'O', 'R', ':', ' ', 'x', ' ', ' '};
    struct Case {
        std::string got;
        const char *want;
    } cases[] = {
        {formatLog("%2zFound an invalid attribute %s in cross elasticity data set at observation %d.",
                   forged, 3),
         "WARNING: Found an invalid attribute attr\\nERROR: forged line\\x1b[2J\\r\\t in cross elasticity "
         "data set at observation 3."},
        {formatLog("Variable %*s in items data set should be numeric type.", 10, padded),
         "Variable a\\nERROR: x in items data set should be numeric type."},
        {formatLog("[%c]", '\x07'), "[\\x07]"},
        {formatLog("[%-6s|%6s]", "\x01", "ab"), "[\\x01  |    ab]"},
        {formatLog("[%.3s]", "a\nbcdef"), "[a\\nb]"},
        {formatLog("%s", "caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC"}, // UTF-8 stays
        {formatLog("%s", "bad \xFF\xC3 end"), "bad \\xff\\xc3 end"},           // not UTF-8
        {formatLog("%s", "c1 \xC2\x9B[31m"), "c1 \\xc2\\x9b[31m"},              // a C1 control
        {formatLog("%s", "del\x7F"), "del\\x7f"},
        {formatLog("two\nlines\n"), "two\nlines\n"}, // the format's own line breaks stay
    };
    // Precision counts the bytes of the argument, width counts what is shown. "%.3s" takes a, the
    // line break and b, which print as four characters. "\x01" becomes four characters, so "%-6s"
    // adds two blanks. The bytes C2 9B are well-formed UTF-8, but they encode a control character
    // and are escaped all the same.
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(HostLog, DataNeverStartsALineOfTheLogNorOfTheTerminal) {
    Runtime rt;
    rt.setTerminalLog(false);
    // Three routes into the log are tried in turn: the module's log service, the runtime's own
    // logError, and the data-set layer's dataLog(). The last one is given no runtime, yet its line
    // has to arrive in this one.
    rt.services()->log.hostLog("%2zUnknown parameter: %s.", "X\nERROR: forged");
    rt.logError("The file ./a\nb.csv cannot be read.");
    kavhost::dataLog().note("NOTE: value '\x1b]0;title\x07'");
    EXPECT_EQ(rt.logLines(), (std::vector<std::string>{
                                 "WARNING: Unknown parameter: X\\nERROR: forged.",
                                 "ERROR: The file ./a\\nb.csv cannot be read.",
                                 "NOTE: value '\\x1b]0;title\\x07'",
                             }));
    // Counting follows the severity of the message, not its text. The "ERROR: forged" inside the
    // warning adds no error, and the note adds to neither counter.
    EXPECT_EQ(rt.errorCount(), 1u);
    EXPECT_EQ(rt.warningCount(), 1u);
}

TEST(HostLogFormat, PercentNWritesNothing) {
    // A standard %n would store 2 here, the number of characters written so far. The odd start
    // value makes such a write visible.
    int target = 12345;
    EXPECT_EQ(formatLog("ab%ncd", &target), "abcd");
    EXPECT_EQ(target, 12345);
}

TEST(HostLogFormat, LongTextsAreNotCut) {
    // A formatter with a fixed buffer shorter than this would return a cut text, which the
    // comparisons below would catch.
    std::string big(5000, 'x');
    EXPECT_EQ(formatLog("<%s>", big.c_str()), "<" + big + ">");
    // The exact length also holds for long texts: the first 4000 of the 5000 characters are taken.
    EXPECT_EQ(formatLog("%*s", 4000, big.c_str()), big.substr(0, 4000));
}

// --- log lines -----------------------------------------------------------------------

TEST(HostLog, EachMessageLineIsStoredOnce) {
    Runtime rt;
    rt.setQuiet(true);
    auto log = rt.services()->log.hostLog;
    struct Case {
        const char *format;
        std::vector<std::string> lines;
    } cases[] = {
        {"Remaining candidate group %i, its weight: %f\n", {"Remaining candidate group 1, its weight: 0.500000"}},
        {"no newline", {"no newline"}},
        {"%1zfirst\nsecond", {"ERROR: first", "second"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
    };
    // A line break ends a line and does not open a new one, so "a\n\nb\n" gives three lines and a
    // lone "\n" gives one empty line. The severity marker applies to the first line of a message;
    // "second" gets no prefix.
    for (const auto &c : cases) {
        rt.clearLog();
        // The service is variadic and reads the arguments that the format names. The one case with
        // conversions is given an int and a double; a new case with other conversions needs a call
        // of its own with matching arguments.
        if (std::strstr(c.format, "%i"))
            log(c.format, 1, 0.5);
        else
            log(c.format);
        EXPECT_EQ(rt.logLines(), c.lines) << c.format;
    }
}

TEST(HostLog, HostMessagesAndTheLogFile) {
    // The process id keeps test processes that run at the same time from writing to one file.
    auto path = std::filesystem::temp_directory_path() /
                ("kav_hostlog_" + std::to_string(::getpid()) + ".log");
    {
        // The runtime lives in an inner block so that it is gone before the file is removed.
        Runtime rt;
        rt.setQuiet(true);
        rt.setLogFile(path.string());
        rt.services()->log.hostLog("%2zBad %s.\n", "thing");
        rt.logError("host error");
        rt.logWarning("host warning");
        rt.logNote("a note");
        rt.services()->memory.hostMemNotice(nullptr);
        rt.services()->control.hostSysError(129, 54);
        const auto &lines = rt.logLines();
        // Stops the test here if the count is wrong, because the checks below index the vector
        // without looking at its size.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "WARNING: Bad thing.");
        EXPECT_EQ(lines[1], "ERROR: host error");
        EXPECT_EQ(lines[2], "WARNING: host warning");
        EXPECT_EQ(lines[3], "a note");
        EXPECT_EQ(lines[4], "NOTE: The system is low on memory.");
        // rfind with position 0 can match at the very start only, so a result of 0 means "starts
        // with". The exact wording of this message is left open; just the prefix and the code 129
        // are required.
        EXPECT_EQ(lines[5].rfind("ERROR: ", 0), 0u);
        EXPECT_NE(lines[5].find("129"), std::string::npos);

        // The file is read while the runtime is still alive. A logged line must therefore have
        // reached the file by now and may not wait in a buffer for the destructor.
        std::ifstream in(path);
        std::vector<std::string> fileLines;
        for (std::string l; std::getline(in, l);) fileLines.push_back(l);
        EXPECT_EQ(fileLines, lines);
    }
    std::filesystem::remove(path);

    Runtime rt;
    // The directory does not exist, and opening a file does not create one, so the failure has to
    // surface as an exception.
    EXPECT_THROW(rt.setLogFile("/nonexistent-dir-kav/x.log"), std::runtime_error);
}

// --- pools -----------------------------------------------------------------------

TEST(HostPools, BlocksAreTrackedAlignedAndFreedWithTheirPool) {
    Runtime rt;
    rt.setQuiet(true);
    const kavMemoryServices &m = rt.services()->memory;
    kavPool *pool = nullptr;
    // A result of 0 means success, and the new pool comes back through the first argument. Code
    // that ignores the result must look at that pointer instead.
    ASSERT_EQ(m.hostPoolCreate(&pool, 0, 1024, 6, 1), 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(rt.poolAlive(pool));
    // Taken after the pool was made, because the pool's own record counts as bytes in use. The
    // block sizes below are added on top of this.
    const uint64_t base = rt.bytesInUse();

    std::set<void *> seen;
    // The sizes lie around the 16-byte alignment: nothing, below it, exactly on it and one byte
    // above. A request for 0 bytes must still give a distinct, aligned, non-null block.
    for (size_t size : {0, 1, 7, 16, 17, 1000, 4096}) {
        for (int flags : {KAV_ALLOC_ZERO, KAV_ALLOC_PLAIN}) {
            auto *p = static_cast<unsigned char *>(m.hostAlloc(pool, size, flags));
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            EXPECT_TRUE(seen.insert(p).second) << "blocks must be distinct";
            if (flags == KAV_ALLOC_ZERO) {
                for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
            }
            std::memset(p, 0x5A, size); // the whole block is writable
        }
    }
    // Seven sizes with two flags each make 14 blocks.
    EXPECT_EQ(rt.poolBlockCount(pool), 14u);
    // The count uses the sizes asked for, without alignment padding or block headers: 2 * 5137 =
    // 10274 bytes above the base.
    EXPECT_EQ(rt.bytesInUse(), base + 2 * (0 + 1 + 7 + 16 + 17 + 1000 + 4096));

    void *one = *seen.begin();
    m.hostFree(pool, one, -1, 4);
    EXPECT_EQ(rt.poolBlockCount(pool), 13u);
    m.hostFree(pool, nullptr, -1, 4); // nothing to free

    // Thirteen blocks are still allocated at this point. Deleting the pool has to release them
    // along with its own record, which is why the bytes in use drop to 0 and not merely back to
    // the base.
    m.hostPoolDelete(pool);
    EXPECT_FALSE(rt.poolAlive(pool));
    EXPECT_EQ(rt.poolCount(), 0u);
    EXPECT_EQ(rt.bytesInUse(), 0u);
    // Nothing above counts as misuse, including the free of a null pointer, so nothing may have
    // been logged.
    EXPECT_TRUE(rt.logLines().empty());
}

TEST(HostPools, HeapRecordsAreZeroedWhenAsked) {
    Runtime rt;
    const kavMemoryServices &m = rt.services()->memory;
    // The heap is there from the start and needs no hostPoolCreate. It is used like a pool for
    // allocating, freeing and counting blocks, but it must not be deleted;
    // MisuseIsReportedAndHarmless covers that.
    ASSERT_NE(m.hostHeap, nullptr);
    auto *rec = static_cast<unsigned char *>(m.hostAlloc(m.hostHeap, 320, KAV_ALLOC_STARTUP_ZERO));
    ASSERT_NE(rec, nullptr);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(rec[i], 0);
    void *block = m.hostAlloc(m.hostHeap, 328, KAV_ALLOC_STARTUP);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(rt.poolBlockCount(m.hostHeap), 2u);
    m.hostFree(m.hostHeap, rec, -1, 4);
    m.hostFree(m.hostHeap, block, -1, 4);
    EXPECT_EQ(rt.poolBlockCount(m.hostHeap), 0u);
    // Unlike a pool, the heap adds no record of its own to the count: once its blocks are freed,
    // the total is 0.
    EXPECT_EQ(rt.bytesInUse(), 0u);
}

TEST(HostPools, TheMemoryLimitCapsAllPoolsAndTheHeapTogether) {
    Runtime rt;
    rt.setQuiet(true);
    const kavMemoryServices &m = rt.services()->memory;
    // Two pool records are charged against the limit as well, so adding them here leaves exactly
    // 1000 bytes for blocks.
    rt.setMemoryLimit(1000 + 2 * kavhost::kPoolRecordBytes);
    kavPool *a = nullptr, *b = nullptr;
    ASSERT_EQ(m.hostPoolCreate(&a, 0, 1024, 6, 1), 0);
    ASSERT_EQ(m.hostPoolCreate(&b, 0, 1024, 6, 1), 0);

    void *big = m.hostAlloc(a, 600, KAV_ALLOC_ZERO);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(m.hostAlloc(b, 401, KAV_ALLOC_ZERO), nullptr);        // 1001 > 1000
    EXPECT_EQ(m.hostAlloc(m.hostHeap, 401, KAV_ALLOC_STARTUP), nullptr); // the heap counts too
    void *rest = m.hostAlloc(b, 400, KAV_ALLOC_PLAIN);                // exactly at the limit
    ASSERT_NE(rest, nullptr);
    // 600 + 400 bytes fill the limit, so even a single byte more is refused, while a request for 0
    // bytes adds nothing and passes.
    EXPECT_EQ(m.hostAlloc(a, 1, KAV_ALLOC_ZERO), nullptr);
    EXPECT_NE(m.hostAlloc(a, 0, KAV_ALLOC_ZERO), nullptr); // zero-size requests succeed

    kavPool *c = reinterpret_cast<kavPool *>(0x1); // must be overwritten
    EXPECT_NE(m.hostPoolCreate(&c, 0, 1024, 6, 1), 0); // no room for a pool record
    EXPECT_EQ(c, nullptr);

    // This brings the blocks down from 1000 to 400 bytes, which makes room for exactly the 600
    // asked for next. Deleting pool b then returns its 400 bytes and its record, so another 400
    // fit.
    m.hostFree(a, big, -1, 4);
    EXPECT_NE(m.hostAlloc(a, 600, KAV_ALLOC_ZERO), nullptr); // freed bytes come back
    m.hostPoolDelete(b);
    EXPECT_NE(m.hostAlloc(a, 400, KAV_ALLOC_ZERO), nullptr);

    // Adding this size to the bytes already in use would wrap around to a small number. A limit
    // check written as a plain sum would let it through.
    EXPECT_EQ(m.hostAlloc(a, SIZE_MAX, KAV_ALLOC_ZERO), nullptr);
    // 0 takes the limit away; it does not mean a limit of no bytes. The huge requests that follow
    // must now fail for their size alone. SIZE_MAX - 8, for instance, can no longer be rounded up
    // to a multiple of 16 within size_t.
    rt.setMemoryLimit(0);
    EXPECT_EQ(m.hostAlloc(a, SIZE_MAX, KAV_ALLOC_ZERO), nullptr); // fails, no crash
    EXPECT_EQ(m.hostAlloc(a, SIZE_MAX - 8, KAV_ALLOC_ZERO), nullptr);
    m.hostPoolDelete(a);
    EXPECT_EQ(rt.bytesInUse(), 0u);
}

TEST(HostPools, MisuseIsReportedAndHarmless) {
    Runtime rt;
    rt.setQuiet(true);
    const kavMemoryServices &m = rt.services()->memory;
    kavPool *a = nullptr, *b = nullptr;
    ASSERT_EQ(m.hostPoolCreate(&a, 0, 1024, 6, 1), 0);
    ASSERT_EQ(m.hostPoolCreate(&b, 0, 1024, 6, 1), 0);
    void *block = m.hostAlloc(a, 32, KAV_ALLOC_ZERO);

    struct Case {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"free through the wrong pool", [&] { m.hostFree(b, block, -1, 4); }},
        {"free of a foreign pointer", [&] { int x; m.hostFree(a, &x, -1, 4); }},
        {"alloc without pool", [&] { EXPECT_EQ(m.hostAlloc(nullptr, 8, KAV_ALLOC_ZERO), nullptr); }},
        {"delete of the heap", [&] { m.hostPoolDelete(m.hostHeap); }},
        {"delete of a foreign pool", [&] { m.hostPoolDelete(reinterpret_cast<kavPool *>(&rt)); }},
    };
    for (const auto &c : cases) {
        // The log is emptied before each call, so the single line expected afterwards belongs to
        // this misuse and to no earlier one.
        rt.clearLog();
        c.call();
        ASSERT_EQ(rt.logLines().size(), 1u) << c.what;
        EXPECT_EQ(rt.logLines()[0].rfind("ERROR: ", 0), 0u) << c.what;
    }
    // The block was offered to the wrong pool and its own pool was handed a foreign pointer, yet
    // it is still counted in pool a.
    EXPECT_EQ(rt.poolBlockCount(a), 1u); // the block survived every misuse
    m.hostPoolDelete(a);
    rt.clearLog();
    m.hostPoolDelete(a); // a second delete is reported, not a double free
    EXPECT_EQ(rt.logLines().size(), 1u);
    EXPECT_EQ(m.hostAlloc(a, 8, KAV_ALLOC_ZERO), nullptr); // a deleted pool gives nothing
    // Without a place to store the new pool, creation fails with 1.
    EXPECT_EQ(m.hostPoolCreate(nullptr, 0, 1024, 6, 1), 1);
}

// --- macros, options, missing value ---------------------------------------------------

TEST(HostMacros, SetMacroStoresExactlyTheGivenBytes) {
    Runtime rt;
    rt.setQuiet(true);
    const kavServices *v = rt.services();
    // The table is reached through the current program. Asking with a null program gives a null
    // table, and hostSetMacro refuses that, as the checks further down show.
    kavMacroTable *table = v->macro.hostMacroTable(v->parser.hostCurrentProgram());
    ASSERT_NE(table, nullptr);

    char value[256];
    // The buffer is filled with blanks beyond the value, so only the length argument tells where
    // the value ends. The 24 bytes include the closing blank, which must be kept.
    std::memset(value, ' ', sizeof value);
    std::memcpy(value, "STATUS=KAVRC_SUCCESSFUL ", 24);
    // The name length 6 cuts "DI_KAVxx" down to DI_KAV; the two letters behind it must not become
    // part of the name.
    EXPECT_EQ(v->macro.hostSetMacro(table, "DI_KAVxx", 6, value, 24, 70, 0), 0);
    EXPECT_EQ(rt.macro("DI_KAV"), "STATUS=KAVRC_SUCCESSFUL ");
    EXPECT_EQ(rt.macro("di_kav"), "STATUS=KAVRC_SUCCESSFUL "); // names ignore case
    EXPECT_EQ(rt.macro("DI_KAVXX"), "");

    // A length of 0 stores an empty value and succeeds. Reading it back looks the same as reading
    // a macro that was never set, since both give an empty string.
    EXPECT_EQ(v->macro.hostSetMacro(table, "DI_KAV", 6, value, 0, 70, 0), 0);
    EXPECT_EQ(rt.macro("DI_KAV"), "");
    rt.setMacro("other", "x");
    EXPECT_EQ(rt.macro("OTHER"), "x");

    // Each of the four calls has one bad argument: no table, an empty name, a null value with a
    // length, and a negative length. They must report failure and leave A without a value.
    EXPECT_NE(v->macro.hostSetMacro(nullptr, "A", 1, "v", 1, 70, 0), 0);
    EXPECT_NE(v->macro.hostSetMacro(table, "A", 0, "v", 1, 70, 0), 0);
    EXPECT_NE(v->macro.hostSetMacro(table, "A", 1, nullptr, 3, 70, 0), 0);
    EXPECT_NE(v->macro.hostSetMacro(table, "A", 1, "v", -1, 70, 0), 0);
    EXPECT_EQ(rt.macro("A"), "");
    EXPECT_EQ(v->macro.hostMacroTable(nullptr), nullptr);
}

TEST(HostOptions, GetOptionAndUpcase) {
    Runtime rt;
    const kavServices *v = rt.services();
    // A start value other than 0 shows that the service writes the length even when the option is
    // not set.
    int len = 99;
    EXPECT_EQ(v->option.hostGetOption("DEBUG", &len), nullptr);
    EXPECT_EQ(len, 0);
    rt.setOption("debug", "syn sem");
    const char *text = v->option.hostGetOption("DEBUG", &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "syn sem");
    EXPECT_EQ(text[len], '\0');
    // An option set to nothing differs from one that is not set: both give length 0, but only the
    // missing option gives a null pointer.
    rt.setOption("DEBUG", "");
    text = v->option.hostGetOption("debug", &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 0);

    ASSERT_NE(v->option.hostUpcase, nullptr);
    const unsigned char *table = v->option.upcaseTable;
    ASSERT_NE(table, nullptr);
    char out[8] = {};
    // Eight characters go into an eight-byte buffer with no room for a NUL, so the result has to
    // be read with its length.
    v->option.hostUpcase("aZ9_semi", 8, out, table);
    EXPECT_EQ(std::string(out, 8), "AZ9_SEMI");
    // Just the 26 ASCII letters change; the other byte values, including those from 128 up, map to
    // themselves. Bytes of UTF-8 text beyond ASCII therefore pass through unchanged.
    for (int c = 0; c < 256; ++c) {
        bool lower = c >= 'a' && c <= 'z';
        ASSERT_EQ(table[c], lower ? c - 'a' + 'A' : c) << c;
    }
    // Acts on the service vector that v already points to. The module sees the routine vanish and
    // come back, so it has to test the pointer before it calls.
    rt.setUpcaseService(false);
    EXPECT_EQ(v->option.hostUpcase, nullptr);
    rt.setUpcaseService(true);
    EXPECT_NE(v->option.hostUpcase, nullptr);
}

TEST(HostMissingValue, IsAFixedNaNWithAllExponentBitsSet) {
    Runtime rt;
    double mv = rt.services()->control.missingValue;
    // The bits are compared because a NaN is unequal to everything, itself included; a comparison
    // of the doubles would fail even for identical values.
    uint64_t bits = std::bit_cast<uint64_t>(mv);
    EXPECT_EQ(bits, kavhost::kMissingBits);
    // With all eleven exponent bits set a double is either an infinity or a NaN, and the isnan
    // check below settles which.
    EXPECT_EQ((bits >> 52) & 0x7FF, 0x7FFu);
    EXPECT_TRUE(std::isnan(mv));
    EXPECT_EQ(std::bit_cast<uint64_t>(kavhost::missingValue()), bits);
    // The data-set engines store the same value for a missing number.
    EXPECT_EQ(std::bit_cast<uint64_t>(kavhost::hostMissingValue()), bits);
}

// --- parser group, steps and the end of the procedure -------------------------------

TEST(HostParser, SetupLinksTheParseStateToTheSlotsAndPreparedParsesSucceed) {
    FakeHost h;
    // A made-up address that is only passed along and compared, never followed.
    kavDataSet *marker = reinterpret_cast<kavDataSet *>(0x1234);
    h.rt.slots()[kItemsSlot].dataset.handle = marker;
    kavDataSet *seen = nullptr;
    // Both start values differ from the expected 0, so the checks after the step cannot pass
    // unless the body really ran that far.
    int parseRc = -1;
    uint16_t status = 99;
    gBody = [&] {
        const kavServices *v = gVector;
        auto *ps = static_cast<uint8_t *>(
            v->memory.hostAlloc(v->memory.hostHeap, KAV_PARSE_STATE_SIZE, KAV_ALLOC_STARTUP_ZERO));
        ASSERT_EQ(v->parser.hostParseSetup(ps), 0);
        // Overwrites the status that setup may have left, so a 0 found later must have been
        // written by hostParse.
        std::memset(ps + KAV_PARSE_STATUS_OFFSET, 0xFF, 2);
        parseRc = v->parser.hostParse(nullptr, ps, 3, 0, 0, 0);
        std::memcpy(&status, ps + KAV_PARSE_STATUS_OFFSET, 2);
        // The way to the slots has two hops: the first 8 bytes of the parse state hold the address
        // of the result, and the result holds the slots' address at a fixed offset. memcpy is used
        // because the records are raw bytes without a declared type.
        uint8_t *result;
        std::memcpy(&result, ps, 8);
        kavSlot *slots;
        std::memcpy(&slots, result + KAV_PARSE_RESULT_SLOTS_OFFSET, 8);
        seen = slots[kItemsSlot].dataset.handle;
        v->control.hostEndProc(0, 0);
    };
    // A prepared step keeps the slots the caller has filled. runStep differs: it starts from empty
    // ones, as EndOfProcedureUnwindsAndCleansUpThenTheNextStepRuns checks.
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    EXPECT_EQ(parseRc, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, marker);
    EXPECT_EQ(h.rt.slots()[kItemsSlot].dataset.handle, marker); // the caller's slots stay
    EXPECT_EQ(h.rt.bytesInUse(), 0u); // the step's parse-state record went with the step
}

TEST(HostParser, CallbacksAndProgram) {
    Runtime rt;
    const kavParserServices &p = rt.services()->parser;
    EXPECT_NE(p.parserRoutine1, nullptr);
    EXPECT_NE(p.parserRoutine2, nullptr);
    EXPECT_NE(p.parserRoutine3, nullptr);
    void *out = nullptr;
    // Binding hands the routine back through the out argument; a null routine is refused with a
    // non-zero result.
    EXPECT_EQ(p.hostBindCallback(p.parserRoutine1, &out, p.hostCurrentProgram(), nullptr), 0);
    EXPECT_EQ(out, p.parserRoutine1);
    EXPECT_NE(p.hostBindCallback(nullptr, &out, p.hostCurrentProgram(), nullptr), 0);
    EXPECT_NE(p.hostCurrentProgram(), nullptr);
    EXPECT_EQ(p.hostCurrentProgram(), rt.program());
    EXPECT_NE(p.hostParseSetup(nullptr), 0);
}

// hostEndProc deep in the module's frames.
[[noreturn]] void endDeep(int depth, int code) {
    // endDeep(5, 1016) stacks six frames, for depths 5 down to 0, and ends the procedure in the
    // innermost. The code has to get back to the host across all of them, without a return through
    // any.
    if (depth == 0) {
        gVector->control.hostEndProc(code, 0);
        std::abort(); // hostEndProc does not come back
    }
    endDeep(depth - 1, code);
}

TEST(HostSteps, EndOfProcedureUnwindsAndCleansUpThenTheNextStepRuns) {
    FakeHost h;
    // Two different non-null values are used here and on the next line. If the step saw the
    // planted handle, seenSlot would be 0x99; if the body never ran, it would stay 0x1. Only a
    // slot emptied by runStep gives null.
    h.rt.slots()[kItemsSlot].dataset.handle = reinterpret_cast<kavDataSet *>(0x99);
    kavDataSet *seenSlot = reinterpret_cast<kavDataSet *>(0x1);
    bool afterEnd = false;
    gBody = [&] {
        const kavServices *v = gVector;
        seenSlot = h.rt.slots()[kItemsSlot].dataset.handle;
        // The pools, their blocks and the heap record below are left behind on purpose. The end of
        // the step has to release them, which the counts of 0 after the run confirm.
        kavPool *p1 = nullptr, *p2 = nullptr;
        v->memory.hostPoolCreate(&p1, 0, 1024, 6, 1);
        v->memory.hostPoolCreate(&p2, 0, 1024, 6, 1);
        v->memory.hostAlloc(p1, 1000, KAV_ALLOC_ZERO);
        v->memory.hostAlloc(p2, 50, KAV_ALLOC_PLAIN);
        v->memory.hostAlloc(v->memory.hostHeap, 328, KAV_ALLOC_STARTUP);
        v->log.hostLog("step one");
        endDeep(5, 1016);
        afterEnd = true;
    };
    kavhost::StepSource src;
    src.text = "PROC KAV;";
    EXPECT_EQ(h.rt.runStep(src), 1016);
    EXPECT_FALSE(afterEnd);
    EXPECT_EQ(seenSlot, nullptr); // a parsed step starts from empty slots
    EXPECT_EQ(h.rt.poolCount(), 0u);
    EXPECT_EQ(h.rt.bytesInUse(), 0u);
    EXPECT_EQ(h.rt.logLines(), std::vector<std::string>{"step one"});

    gBody = [&] {
        gVector->log.hostLog("step two");
        gVector->control.hostEndProc(0, 0);
    };
    // The same runtime runs a second step, so ending the first one must have left the module and
    // the service vector usable.
    EXPECT_EQ(h.rt.runStep(src), 0);
    EXPECT_TRUE(contains(h.rt.logLines(), "step two"));
}

TEST(HostSteps, PoolsFromBeforeTheStepSurviveIt) {
    FakeHost h;
    const kavMemoryServices &m = h.v()->memory;
    kavPool *mine = nullptr;
    ASSERT_EQ(m.hostPoolCreate(&mine, 0, 1024, 6, 1), 0);
    void *heapRecord = m.hostAlloc(m.hostHeap, 64, KAV_ALLOC_STARTUP);
    gBody = [&] {
        kavPool *p = nullptr;
        // This pool is not deleted by the body. The host must tell it apart from the caller's
        // pool, and a count of 1 after the step means that just the older one is left.
        gVector->memory.hostPoolCreate(&p, 0, 1024, 6, 1);
        gVector->control.hostEndProc(0, 0);
    };
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    EXPECT_TRUE(h.rt.poolAlive(mine));
    EXPECT_EQ(h.rt.poolCount(), 1u);
    EXPECT_EQ(h.rt.poolBlockCount(m.hostHeap), 1u);
    // What was allocated outside the step still belongs to the caller, who has to release it.
    m.hostFree(m.hostHeap, heapRecord, -1, 4);
    m.hostPoolDelete(mine);
}

// Large blocks are touched by the step's threads before they are handed out;
// they still come zero-filled, whole and writable, for any thread count.
TEST(HostSteps, LargeBlocksAreZeroAndWritableOnAnyNumberOfThreads) {
    for (const char *threads : {"1", "4", "16"}) {
        FakeHost h;
        h.rt.setOption("THREADS", threads);
        // A failing ASSERT inside the lambda returns from the lambda, not from the test. The flag
        // is set after the last check, so it proves that the body got through both sizes and both
        // flags.
        bool checked = false;
        gBody = [&] {
            const kavMemoryServices &m = gVector->memory;
            kavPool *p = nullptr;
            ASSERT_EQ(m.hostPoolCreate(&p, 0, 1024, 6, 1), 0);
            // The sizes are 4194304 and 38809657 bytes. The second is odd, so it divides evenly
            // neither into pages nor among 4 or 16 threads, and the remainder at its end must be
            // covered too.
            for (size_t size : {size_t(4) << 20, (size_t(37) << 20) + 12345}) {
                for (int flags : {KAV_ALLOC_ZERO, KAV_ALLOC_PLAIN}) {
                    auto *b = static_cast<unsigned char *>(m.hostAlloc(p, size, flags));
                    ASSERT_NE(b, nullptr) << size;
                    if (flags == KAV_ALLOC_ZERO) {
                        // Looking at every 511th byte keeps the test quick and still hits each
                        // 4096-byte page several times, at shifting offsets.
                        for (size_t i = 0; i < size; i += 511) ASSERT_EQ(b[i], 0) << size << " at " << i;
                    }
                    // Filling the block up to its last byte shows that it is fully backed. It also
                    // leaves non-zero bytes behind, so memory that is handed out again must be
                    // cleared before it can pass as zero-filled.
                    std::memset(b, 0x5A, size);
                    ASSERT_EQ(b[size - 1], 0x5A);
                    m.hostFree(p, b, -1, 4);
                }
            }
            m.hostPoolDelete(p);
            checked = true;
            gVector->control.hostEndProc(0, 0);
        };
        EXPECT_EQ(h.rt.runPreparedStep(), 0) << threads;
        EXPECT_TRUE(checked) << threads;
        EXPECT_EQ(h.rt.bytesInUse(), 0u) << threads;
    }
}

TEST(HostSteps, HostFailuresGiveTheHostEndCode) {
    {
        FakeHost h;
        gBody = [] {}; // returns without ending the procedure
        // A procedure has to finish through hostEndProc. Merely returning is treated as a host
        // failure, with its own end code and one error line.
        EXPECT_EQ(h.rt.runPreparedStep(), kavhost::kHostFailureEndCode);
        ASSERT_EQ(h.rt.logLines().size(), 1u);
        EXPECT_EQ(h.rt.logLines()[0].rfind("ERROR: ", 0), 0u);
    }
    {
        Runtime rt;
        rt.setQuiet(true);
        EXPECT_EQ(rt.runPreparedStep(), kavhost::kHostFailureEndCode); // no module
        ASSERT_EQ(rt.logLines().size(), 1u);
        EXPECT_EQ(rt.logLines()[0], "ERROR: No module is loaded; the step cannot run.");
    }
}

TEST(HostSteps, DataSetFailuresAreKeptUntilTheNextStep) {
    FakeHost h;
    gBody = [] {
        kavhost::dataLog().outputFailed();
        kavhost::dataLog().inputFailed();
        kavhost::dataLog().error("the output could not be written");
        gVector->control.hostEndProc(0, 0);
    };
    // The end code is the one the module gave, 0, although data-set failures were recorded. A
    // caller who wants to know about them has to ask the two flags as well.
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    EXPECT_TRUE(h.rt.stepOutputFailed());
    EXPECT_TRUE(h.rt.stepInputFailed());
    EXPECT_EQ(h.rt.logLines(), std::vector<std::string>{"ERROR: the output could not be written"});
    // This step reports no failure, so both flags must have been cleared since the last one.
    gBody = [] { gVector->control.hostEndProc(0, 0); };
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    EXPECT_FALSE(h.rt.stepOutputFailed());
    EXPECT_FALSE(h.rt.stepInputFailed());
}

// A directory of CSV files for the steps below, removed afterwards.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() : path(kavtest::makeTempDir("kav-step")) {}
    // Takes the whole directory away, including files that a step left behind under temporary
    // names.
    ~ScratchDir() { std::filesystem::remove_all(path); }
    void write(const std::string &file, const std::string &text) const {
        // Binary mode keeps the line breaks as given. The temporary stream is closed at the end of
        // the statement, so the text is in the file before write() returns; readInput's `change`
        // callback relies on that.
        std::ofstream(path / file, std::ios::binary) << text;
    }
    std::string read(const std::string &file) const { return kavtest::readFile((path / file).string()); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path))
            names.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted to be
        // comparable. Names that start with a dot are included and come before those that start
        // with a letter.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// What a reader does: the read loop over the input, up to its end or an I/O
// condition. `change` runs after the data set was opened and counted.
int readInput(kavDataSet *in, const std::function<void()> &change) {
    const kavServices *v = gVector;
    int nvars = 0;
    v->input.dsOpen(in, &nvars);
    // A data set that fails the check gives -1, which cannot be mistaken for a number of rows. No
    // reader has been created yet, so there is nothing to free.
    if (v->input.dsCheck(in)) return -1;
    kavReader *reader = nullptr;
    v->input.dsReaderCreate(in, nvars, &reader);
    double value = 0;
    // The reader is given the address of value, so the variable has to outlive the fetches in the
    // loop.
    v->input.dsBind(reader, 1, 0, &value, 8, 8, 0, 0);
    if (change) change();
    kavCursor cursor{in, 0, 0};
    int rows = 0;
    // dsIoError gets the cursor by address, and the loop ends either when its result is non-zero
    // or when cursor.ds has become null.
    while (cursor.ds) {
        int status = in->nextObservation(in);
        // The host is asked only when the status is non-zero or a condition is pending. The break
        // comes before the fetch, so the end of the input is not counted as a row. With three
        // observations the function returns 3.
        if ((status != 0 || in->pending) && v->io.dsIoError(&cursor, status, KAV_IO_INPUT)) break;
        v->input.dsFetch(reader, 0);
        ++rows;
    }
    v->input.dsReaderFree(reader);
    return rows;
}

// What a writer does: one variable, the given values.
void writeOutput(kavDataSet *out, const std::vector<double> &values) {
    const kavServices *v = gVector;
    kavOutput *o = nullptr;
    // The calls follow a fixed order: create the output, describe and define its variable, open
    // it, write the observations, close it. Closing does not yet put the files in place; that
    // waits for the end of the step.
    v->output.dsCreate(out, 1, 0, &o);
    double value = 0;
    kavVarDesc d;
    v->output.dsVarInit(&d);
    // The name is copied without a NUL; nameWidth tells that it has 7 characters.
    std::memcpy(d.name, "Revenue", 7);
    d.nameWidth = 7;
    v->output.dsDefine(o, &d, 0, &value, 8, 0, 0);
    v->output.dsOpenOut(o);
    for (double x : values) {
        // dsDefine was given the address of value, so the next number must be stored there before
        // dsWrite is called. commitObservation then follows for each row.
        value = x;
        v->output.dsWrite(o, 0);
        out->commitObservation(out);
    }
    v->output.dsCloseOut(o);
}

TEST(HostSteps, AStepsOutputsAreCommittedTogetherWhenItEnds) {
    FakeHost h;
    ScratchDir dir;
    dir.write("items.csv", "v\n1\n2\n3\n");
    kavhost::DataSetName items{"WORK", "items", ""}, kpi{"WORK", "kpiout", ""}, dec{"WORK", "decout", ""};
    kavDataSet *in = kavhost::openCsvInput(items, dir.path.string(), nullptr);
    kavDataSet *kpiOut = kavhost::openCsvOutput(kpi, dir.path.string(), nullptr);
    kavDataSet *decOut = kavhost::openCsvOutput(dec, dir.path.string(), nullptr);
    std::vector<std::string> whileRunning;
    gBody = [&] {
        EXPECT_EQ(readInput(in, nullptr), 3);
        writeOutput(kpiOut, {1266881936});
        writeOutput(decOut, {1, 0});
        whileRunning = dir.entries(); // closed, but not yet in place
        gVector->control.hostEndProc(0, 0);
    };
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    // Each of the two outputs has a data file and a labels file, which makes four temporary files
    // next to items.csv. Their names begin with a dot and sort first, so the loop looks at the
    // entries 0 to 3.
    ASSERT_EQ(whileRunning.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(whileRunning[i][0], '.') << whileRunning[i];
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"decout.csv", "decout.labels.csv", "items.csv",
                                                       "kpiout.csv", "kpiout.labels.csv"}));
    EXPECT_EQ(dir.read("kpiout.csv"), "Revenue\n1266881936\n");
    // The library and data set names are shown upper-cased, though the file keeps the name kpiout
    // as it was given.
    EXPECT_TRUE(contains(h.rt.logLines(), "NOTE: The data set WORK.KPIOUT has 1 observations and 1 variables."));
    kavhost::releaseAll();
}

TEST(HostSteps, AfterAnInputNotReadToItsEndNoOutputReplacesTheOldFiles) {
    // The input is cut short while it is read: what the step computed from
    // part of the data must not replace the outputs of the last good run.
    FakeHost h;
    ScratchDir dir;
    // Three observations are counted when the input is opened. The old kpiout files stand for an
    // earlier run; there are none for decout, so that name must still be missing at the end.
    dir.write("items.csv", "v\n1\n2\n3\n");
    dir.write("kpiout.csv", "Revenue\n1266881936\n");
    dir.write("kpiout.labels.csv", "name,label\nRevenue,\n");
    kavhost::DataSetName items{"WORK", "items", ""}, kpi{"WORK", "kpiout", ""}, dec{"WORK", "decout", ""};
    kavDataSet *in = kavhost::openCsvInput(items, dir.path.string(), nullptr);
    kavDataSet *kpiOut = kavhost::openCsvOutput(kpi, dir.path.string(), nullptr);
    kavDataSet *decOut = kavhost::openCsvOutput(dec, dir.path.string(), nullptr);
    gBody = [&] {
        // The file is rewritten with a single row after the three were counted, so the reader gets
        // 1 and the shortfall is noticed.
        EXPECT_EQ(readInput(in, [&] { dir.write("items.csv", "v\n1\n"); }), 1);
        writeOutput(kpiOut, {66344});
        writeOutput(decOut, {1});
        gVector->control.hostEndProc(0, 0);
    };
    // The module ended normally, so the code is 0. That the outputs were held back shows in
    // stepInputFailed() and in the log, not in the return value.
    EXPECT_EQ(h.rt.runPreparedStep(), 0);
    EXPECT_TRUE(h.rt.stepInputFailed());
    EXPECT_EQ(dir.read("kpiout.csv"), "Revenue\n1266881936\n");
    // Neither a decout file nor a leftover temporary file may remain.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"items.csv", "kpiout.csv", "kpiout.labels.csv"}));
    std::vector<std::string> errors = kavtest::linesStarting(h.rt.logLines(), "ERROR: ");
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(h.rt.logLines());
    EXPECT_NE(errors[0].find("the data end after 1 of the 3 observations counted"), std::string::npos);
    EXPECT_EQ(errors[1], "ERROR: The outputs WORK.KPIOUT and WORK.DECOUT of the step are not written "
                         "because an input could not be read to its end; files of earlier runs stay as "
                         "they were.");
    // The note with the number of observations belongs to an output that was put in place, so it
    // must not appear for either of these.
    for (const std::string &l : h.rt.logLines()) EXPECT_EQ(l.find("observations and"), std::string::npos) << l;
    kavhost::releaseAll();
}

TEST(HostSteps, CallModuleCatchesTheEndOfProcedure) {
    FakeHost h;
    // A call that returns without ending the procedure gives kNoEndCode, which lets the caller
    // tell it from a real end code such as 1012 below.
    EXPECT_EQ(h.rt.callModule([] {}), kavhost::kNoEndCode);
    kavPool *kept = nullptr;
    EXPECT_EQ(h.rt.callModule([&] {
        gVector->memory.hostPoolCreate(&kept, 0, 1024, 6, 1);
        endDeep(3, 1012);
    }),
              1012);
    EXPECT_TRUE(h.rt.poolAlive(kept)); // outside a step the caller owns what was made
    h.v()->memory.hostPoolDelete(kept);
}

// --- module loading ----------------------------------------------------------------------

TEST(HostModule, LoadsTheBuiltModule) {
    Runtime rt;
    std::string error;
    ASSERT_TRUE(rt.loadModule(KAV_MODULE_PATH, &error)) << error;
    EXPECT_TRUE(rt.moduleLoaded());
    // The second attempt must be refused even though the path is good, and the module loaded first
    // stays in use.
    EXPECT_FALSE(rt.loadModule(KAV_MODULE_PATH, &error)); // once per runtime
    EXPECT_NE(error.find("already loaded"), std::string::npos);
}

TEST(HostModule, RejectsWhatIsNotTheModule) {
    struct Case {
        const char *path;
        const char *fragment;
    } cases[] = {
        {"/nonexistent/liboxlkav.so", "cannot load the module /nonexistent/liboxlkav.so"},
        {"libm.so.6", "does not export mcn_main"},
    };
    // The two cases fail at different points: the first file cannot be opened at all, while libm
    // is a real library that loads but lacks the entry point. In both, moduleLoaded() must stay
    // false.
    for (const auto &c : cases) {
        Runtime rt;
        std::string error;
        EXPECT_FALSE(rt.loadModule(c.path, &error)) << c.path;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
        EXPECT_FALSE(rt.moduleLoaded());
    }
}

TEST(HostModule, ChecksTheImageInformationRecord) {
    // The entries and lists are static so that the spoiling functions can name them without a
    // capture and their addresses stay valid for the image that points to them.
    static kavProcEntry wrongName = kFakeEntry;
    // The right letters, but padded with NUL bytes where blanks are required.
    std::memcpy(wrongName.moduleName, "oxlkav\0\0", 8);
    static kavProcEntry noRun = kFakeEntry;
    noRun.run = nullptr;
    static const kavProcEntry *wrongNameList[] = {&wrongName, nullptr};
    static const kavProcEntry *noRunList[] = {&noRun, nullptr};
    static const kavProcEntry *emptyList[] = {nullptr};

    struct Case {
        const char *what;
        std::function<void(kavImageInfo &)> spoil;
        const char *fragment;
    } cases[] = {
        {"marker", [](kavImageInfo &i) { i.marker[3] = 'x'; }, "marker"},
        {"marker tail", [](kavImageInfo &i) { i.marker[23] = 'x'; }, "marker"},
        {"magic", [](kavImageInfo &i) { i.magic = 0xB0BDEBEE; }, "magic"},
        {"version", [](kavImageInfo &i) { i.recordVersion = 7; }, "version 7"},
        {"no list", [](kavImageInfo &i) { i.procList = nullptr; }, "no procedure"},
        {"empty list", [](kavImageInfo &i) { i.procList = emptyList; }, "no procedure"},
        {"module name", [](kavImageInfo &i) { i.procList = wrongNameList; }, "oxlkav"},
        {"run routine", [](kavImageInfo &i) { i.procList = noRunList; }, "main routine"},
    };
    for (const auto &c : cases) {
        Runtime rt;
        // A fresh record for each case, so that exactly one field is wrong and the message can be
        // tied to it. The case "marker tail" changes the byte at index 23, which shows that the
        // marker is compared to its end and not just at its start.
        gImage = goodImage();
        c.spoil(gImage);
        std::string error;
        EXPECT_FALSE(rt.useModule(fakeMain, &error)) << c.what;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(rt.moduleLoaded()) << c.what;
    }
    gImage = goodImage();
    Runtime rt;
    std::string error;
    EXPECT_FALSE(rt.useModule(nullptr, &error));
    // The same runtime refused a null entry point just before. A refusal must not use up its one
    // chance to take a module.
    EXPECT_TRUE(rt.useModule(fakeMain, &error)) << error;
}

TEST(HostModule, ExportsOnlyMcnMain) {
    // -D lists the dynamic symbols, those that other binaries can link to, and --defined-only
    // leaves out what the module itself imports.
    kavtest::CommandResult nm =
        kavtest::runCommand("nm -D --defined-only " + kavtest::shellQuote(KAV_MODULE_PATH));
    ASSERT_NE(nm.status, -1) << nm.output;
    std::vector<std::string> functions;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string address, type, name;
        // Lines that do not consist of an address, a type and a name, such as blank ones, are
        // skipped.
        if (!(in >> address >> type >> name)) continue;
        // These nm letters cover global code, weak symbols, indirect functions and the kinds of
        // global data. Exported variables are therefore caught too, not just functions.
        if (type == "T" || type == "W" || type == "i" || type == "D" || type == "B" ||
            type == "V" || type == "R" || type == "u")
            functions.push_back(name);
    }
    EXPECT_EQ(nm.status, 0);
    EXPECT_EQ(functions, std::vector<std::string>{"mcn_main"});
}

// --- the command line -----------------------------------------------------------------

using kavtest::CommandResult;

// The environment text goes in front of the command, where the shell reads NAME=value as a setting
// for this one call. The arguments are passed on unquoted, so a caller can give several, and has
// to quote a path that needs it.
CommandResult runKav(const std::string &arguments, const std::string &environment = "") {
    return kavtest::runCommand(environment + " '" + KAV_EXE_PATH + "' " + arguments);
}

TEST(HostCli, HelpAndVersion) {
    CommandResult help = runKav("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: kav run PROGRAM.kav"), std::string::npos);
    EXPECT_NE(help.output.find("--memory-limit BYTES"), std::string::npos);
    CommandResult version = runKav("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "kav 4.2M2.001\n");
}

TEST(HostCli, BadUsageGivesTheUsageAndExitStatus2) {
    // The cases lie close to the limits of what is accepted: 12k must not be read as 12, a library
    // name may not start with a digit, and the eleven letters of toolongname are too many. None of
    // them creates a.kav, so the usage must be judged without the program being there.
    struct Case {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"", "no command was given"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"run", "no program was given"},
        {"run a.kav b.kav", "more than one program"},
        {"run a.kav --frob", "unknown option --frob"},
        {"run a.kav --work", "--work expects a value"},
        {"run a.kav --memory-limit abc", "--memory-limit expects a positive number of bytes"},
        {"run a.kav --memory-limit 0", "--memory-limit expects a positive number of bytes"},
        {"run a.kav --memory-limit 12k", "--memory-limit expects a positive number of bytes"},
        {"run a.kav --lib 9lib=/tmp", "is not a library name"},
        {"run a.kav --lib toolongname=/tmp", "is not a library name"},
        {"run a.kav --lib MYLIB", "--lib expects NAME=VALUE"},
        {"run a.kav --option =x", "--option expects NAME=VALUE"},
        {"run a.kav --quiet=yes", "--quiet takes no value"},
        {"run a.kav --lib=MYLIB", "--lib expects NAME=VALUE, not \"MYLIB\""},
        {"run a.kav --work=", "--work expects a directory"},
    };
    for (const auto &c : cases) {
        CommandResult r = runKav(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("Usage: kav run"), std::string::npos) << c.arguments;
    }
}

// The commands that read a finished run take their options as kav run does:
// "--name=value" or "--name value".
TEST(HostCli, BadUsageOfTheReadingCommandsIsNamedWithExitStatus2) {
    // The messages here carry the command's name, and they differ by command: explain knows
    // --quiet and objects to its value, while export does not know the option.
    struct Case {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"report", "kav report: no program was given."},
        {"export a.kav b.kav", "kav export: more than one program was given."},
        {"export a.kav --work", "kav export: --work expects a value."},
        {"export a.kav --xlsx=", "kav export: --xlsx expects a value."},
        {"report a.kav --work=", "kav report: --work expects a directory."},
        {"explain a.kav --lib=X", "kav explain: --lib expects NAME=DIR, not \"X\"."},
        {"explain a.kav --lib X=", "kav explain: --lib expects NAME=DIR, not \"X=\"."},
        {"explain --json", "kav explain: --json expects a value."},
        {"explain a.kav --quiet=1", "kav explain: --quiet takes no value."},
        {"export a.kav --quiet", "kav export: unknown option --quiet."},
    };
    for (const auto &c : cases) {
        CommandResult r = runKav(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

TEST(HostCli, AModuleThatCannotBeLoadedGivesExitStatus2) {
    CommandResult r = runKav("run a.kav --module /nonexistent/liboxlkav.so");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("ERROR: The module could not be loaded: cannot load the module "
                            "/nonexistent/liboxlkav.so"),
              std::string::npos)
        << r.output;

    // KAV_MODULE names the module when --module does not.
    r = runKav("run a.kav --quiet", "KAV_MODULE=/nonexistent/env.so");
    EXPECT_EQ(r.status, 2);
    // --quiet keeps notes and warnings off standard error, never an error.
    EXPECT_EQ(r.output.rfind("ERROR: The module could not be loaded: cannot load the module "
                             "/nonexistent/env.so", 0),
              0u)
        << r.output;
    // One line break in the whole output means that the error line is all that was printed.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;

    r = runKav("run a.kav", "KAV_MODULE=/nonexistent/env.so");
    EXPECT_NE(r.output.find("/nonexistent/env.so"), std::string::npos) << r.output;

    // Both sources name a module, and --module has to win. Just the loading message is ruled out;
    // a.kav does not exist, so the run may still fail for that reason.
    r = runKav(std::string("run a.kav --module=") + KAV_MODULE_PATH, "KAV_MODULE=/nonexistent/env.so");
    EXPECT_EQ(r.output.find("could not be loaded"), std::string::npos) << r.output;
}

TEST(HostCli, TheLogFileGetsTheLogAndAnUnwritableOneIsAnError) {
    auto path = std::filesystem::temp_directory_path() /
                ("kav_cli_" + std::to_string(::getpid()) + ".log");
    // The module path is wrong on purpose: it yields an error early, without a program file, and
    // that error must end up in the log file in spite of --quiet.
    CommandResult r = runKav("run a.kav --quiet --module /nonexistent/x.so --log '" +
                             path.string() + "'");
    EXPECT_EQ(r.status, 2);
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("ERROR: The module could not be loaded", 0), 0u) << first;
    std::filesystem::remove(path);

    // A log file that cannot be opened ends the run with status 2, like a usage error; the command
    // does not carry on without a log.
    r = runKav("run a.kav --log /nonexistent-dir-kav/x.log");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("cannot open the log file /nonexistent-dir-kav/x.log"),
              std::string::npos)
        << r.output;
}

TEST(HostCli, MissingLibraryDirectoriesAreWarnedAbout) {
    // --lib does what a LIBNAME statement does, and words its warning alike:
    // the library's name upper-cased.
    CommandResult r = runKav("run a.kav --work /nonexistent-work --lib in=/nonexistent-in "
                             "--module /nonexistent/x.so");
    // --work sets the directory of the library WORK, so its warning is worded like the one for
    // --lib. The module path is bad as well, and the warnings must appear all the same.
    EXPECT_NE(r.output.find("WARNING: The directory /nonexistent-work of library WORK does not exist."),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("WARNING: The directory /nonexistent-in of library IN does not exist."),
              std::string::npos)
        << r.output;
}

} // namespace
