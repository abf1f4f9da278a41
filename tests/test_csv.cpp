// CSV records and numbers, and the CSV library engine on disk: names, files,
// bad input, writing through a temporary file.
#include <algorithm>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "datasets_support.h"
#include "host/csv.h"
#include "support/shell.h"

namespace fs = std::filesystem;
using dstest::DataSetTest;
using kavhost::DataSetName;

namespace {

// Compares doubles by their 64 bits, because == would take -0.0 and 0.0 as equal and would never
// find a NaN equal to itself. The tests need both told exactly.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// Drains the reader until next() returns something other than READ_RECORD. An error is noted as a
// test failure but does not stop the caller, which still gets the records read up to then. When
// lines is given, it gets one entry per record, so the two vectors stay parallel.
std::vector<std::vector<std::string>> records(kavhost::csv::RecordReader &r, std::vector<int64_t> *lines = nullptr) {
    std::vector<std::vector<std::string>> out;
    for (;;) {
        int res = r.next();
        if (res != kavhost::csv::READ_RECORD) {
            EXPECT_EQ(res, kavhost::csv::READ_END) << r.errorText();
            return out;
        }
        std::vector<std::string> rec;
        // Each field is built from a pointer and a length and copied, so the strings in rec do not
        // depend on the reader once it moves to the next record.
        for (size_t i = 0; i < r.fieldCount(); ++i) rec.emplace_back(r.fieldData(i), r.fieldLength(i));
        out.push_back(rec);
        if (lines) lines->push_back(r.line());
    }
}

// The reader is handed a pointer into text and is used up before this returns, so text needs to
// live only for the call.
std::vector<std::vector<std::string>> parseText(const std::string &text, std::vector<int64_t> *lines = nullptr) {
    kavhost::csv::RecordReader r;
    r.openText(text.data(), text.size());
    return records(r, lines);
}

using Records = std::vector<std::vector<std::string>>;

// --- records --------------------------------------------------------------------------

TEST(CsvRecords, SplitsFieldsAsRfc4180) {
    struct Case {
        const char *text;
        Records expect;
    };
    // In the fourth case the quoted line break stays inside the field, CR LF ends the first
    // record, and the last record "1,2" counts although no line break follows it.
    const Case cases[] = {
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"a,,c,\n", {{"a", "", "c", ""}}},
        {"\"a,b\",\"c\"\"d\",\"\"\n", {{"a,b", "c\"d", ""}}},
        {"\"x\ny\",z\r\n1,2", {{"x\ny", "z"}, {"1", "2"}}},
        {"ab\"c,d\n", {{"ab\"c", "d"}}},                 // a quote inside an unquoted field is text
        {"a\r\n\r\nb\n\n", {{"a"}, {"b"}}},              // empty lines are no records
        {"a\rb,c\r,d\r\n", {{"a\rb", "c\r", "d"}}},        // a CR not ending a line is text
        {"\"\"\"\"\n", {{"\""}}},
        {"\"a\"\"\",b\n", {{"a\"", "b"}}},
        {"\xEF\xBB\xBF" "x\n", {{"x"}}},
        {",\n", {{"", ""}}},
        {"\"\"\n", {{""}}},                               // a quoted empty field is a record
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // c.text becomes a std::string up to its terminating zero, so a case with a zero byte
        // inside would be cut short here.
        EXPECT_EQ(parseText(c.text), c.expect);
    }
}

TEST(CsvRecords, LineNumbersCountLineBreaksInsideQuotesAndEmptyLines) {
    std::vector<int64_t> lines;
    Records r = parseText("h\n\"a\nb\nc\"\n\nd\r\n\"e\r\nf\"\ng", &lines);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 6, 7, 9}));
}

TEST(CsvRecords, ErrorsSayWhatAndWhere) {
    struct Case {
        const char *text;
        const char *error;
        int64_t line;
    };
    const Case cases[] = {
        {"a\n\"b\nc\n", "a quoted field is not closed before the end of the data", 2},
        {"a\n\n1,\"2\"3\n", "field 2 has text after its closing quote", 3},
        {"\"a\nb\" x\n", "field 1 has text after its closing quote", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kavhost::csv::RecordReader r;
        std::string text = c.text;
        r.openText(text.data(), text.size());
        int res;
        while ((res = r.next()) == kavhost::csv::READ_RECORD) {
        }
        ASSERT_EQ(res, kavhost::csv::READ_ERROR);
        EXPECT_EQ(r.errorText(), c.error);
        EXPECT_EQ(r.errorLine(), c.line);
        EXPECT_EQ(r.next(), kavhost::csv::READ_ERROR); // stays failed
    }
}

// Gives every test a fresh directory of its own, so a test can check the complete list of files
// left behind. The base class supplies what the tests use beside it: v with the calls under test,
// the collected lines and errors, and the failure counts.
class CsvFiles : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        dir = kavtest::makeTempDir("kav-csv");
        // An empty dir would make file() build paths directly under the root. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        // The overload taking an error_code reports a failed removal through ec instead of
        // throwing, so the base class is still torn down.
        fs::remove_all(dir, ec);
        DataSetTest::TearDown();
    }
    // Binary mode keeps the bytes of text as given, CR LF included. Opening truncates, so calling
    // this again with the same name replaces the contents, which is how the tests change data
    // under an open data set. The temporary stream is closed at the end of its statement, so the
    // text is in place before the path is returned.
    std::string file(const std::string &name, const std::string &text) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string slurp(const std::string &path) { return kavtest::readFile(path); }
    // Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so
    // a temporary file left behind shows up in the comparisons.
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Names a data set by library and member and leaves path untouched; path() below does the
    // reverse. The two forms are resolved to files differently.
    static DataSetName lib(const std::string &library, const std::string &member) {
        DataSetName n;
        n.library = library;
        n.member = member;
        return n;
    }
    static DataSetName path(const std::string &p) {
        DataSetName n;
        n.path = p;
        return n;
    }
    // Uses EXPECT because the ASSERT macros can only return from void functions. A null pointer
    // can therefore reach the caller, and most callers check for it before going on.
    kavDataSet *input(const DataSetName &n, const std::string &directory) {
        std::string error;
        kavDataSet *ds = kavhost::openCsvInput(n, directory, &error);
        EXPECT_NE(ds, nullptr) << error;
        return ds;
    }
    std::string dir;
};

TEST_F(CsvFiles, RecordsLongerThanTheReadBufferAndAcrossItsEdges) {
    // Rows of varied length (some quoted, with line breaks) crossing the
    // buffer's edges, and one field larger than the whole first buffer.
    std::string text = "id,text\n";
    // For i = 7 the row is 7,"q,""xxxxxxx followed by a line break, the closing quote and another
    // line break, so its field holds a comma, a quote and a line break. The other rows end in CR
    // LF and have no quotes. The varying lengths move the row ends to ever different offsets.
    for (int i = 0; i < 60000; ++i) {
        text += std::to_string(i) + ",";
        if (i % 7 == 0) text += "\"q,\"\"" + std::string(static_cast<size_t>(i % 13), 'x') + "\n\"\n";
        else text += std::string(static_cast<size_t>(i % 29), 'y') + "\r\n";
        // One extra row follows row 30000, with a field of 3145728 bytes.
        if (i == 30000) text += "30000b,\"" + std::string(3u << 20, 'z') + "\"\n";
    }
    std::string p = file("big.csv", text);
    kavhost::csv::RecordReader fromFile;
    std::string reason;
    ASSERT_TRUE(fromFile.openFile(p, &reason)) << reason;
    std::vector<int64_t> fileLines, textLines;
    Records a = records(fromFile, &fileLines);
    Records b = parseText(text, &textLines);
    // The header, 60000 numbered rows and the one extra row make 60002. Row i stands at index i +
    // 1, so row 30000 is at 30001 and the extra row at 30002, the index checked below.
    ASSERT_EQ(a.size(), 60002u);
    // A plain truth test, so that a mismatch does not make the test print megabytes of records.
    EXPECT_TRUE(a == b);
    EXPECT_EQ(fileLines, textLines);
    EXPECT_EQ(a[30002][1].size(), 3u << 20);
    EXPECT_EQ(fromFile.bytesRead(), text.size());
}

// --- numbers -------------------------------------------------------------------------

TEST(CsvNumbers, ParseAsStrtodReadsTheWholeField) {
    struct Case {
        const char *text;
        bool finite; // accepted when only finite numbers are
        bool any;    // accepted otherwise
    };
    // Some cases differ from what strtod takes by itself: it would read 0x10 as hexadecimal, and
    // would stop before the blank in "12 ", but both are refused here. 1e-400 underflows and still
    // counts as finite, while 1e999 overflows to infinity and is accepted only when non-finite
    // values are allowed.
    const Case cases[] = {
        {"1", true, true},      {"-2.5", true, true},    {"1e5", true, true},      {".5", true, true},
        {"5.", true, true},     {"+3", true, true},      {" 12", true, true},      {"12 ", false, false},
        {"1e-400", true, true}, {"1e999", false, true},  {"inf", false, true},     {"-Infinity", false, true},
        {"nan", false, true},   {"0x10", false, false},  {"abc", false, false},    {"1.2.3", false, false},
        {"-", false, false},    {"1,5", false, false},   {"1e", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        size_t n = std::strlen(c.text);
        EXPECT_EQ(kavhost::csv::parseNumber(c.text, n, true, &v), c.finite);
        // This second call is the one whose value is checked below, since infinities and NaN are
        // only accepted with the flag off.
        EXPECT_EQ(kavhost::csv::parseNumber(c.text, n, false, &v), c.any);
        if (c.any) {
            double expect = std::strtod(c.text, nullptr);
            EXPECT_EQ(bits(v), bits(expect)) << v;
        }
    }
}

TEST(CsvNumbers, DecimalsOfEveryLengthReadAsStrtodReadsThem) {
    // Short plain decimals take a quicker way than long ones; both must give
    // strtod's correctly rounded result bit for bit.
    uint64_t seed = 42;
    // A linear congruential generator with a fixed seed, so a failure can be repeated. The low
    // bits of such a generator have short periods (the lowest just alternates), which is why only
    // the upper 31 bits are handed out.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        if (next() % 2) s += '-';
        // Between 1 and 18 digits, so that both the short and the long decimals occur.
        int digits = 1 + static_cast<int>(next() % 18);
        // The range is -1 to digits. With three digits, -1 gives ddd, 0 gives .ddd, 1 gives d.dd,
        // 2 gives dd.d, and 3 gives ddd. through the check after the loop.
        int point = static_cast<int>(next() % static_cast<uint64_t>(digits + 2)) - 1; // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == point) s += '.';
            s += static_cast<char>('0' + next() % 10);
        }
        if (point == digits) s += '.';
        double v = 0;
        ASSERT_TRUE(kavhost::csv::parseNumber(s.data(), s.size(), true, &v)) << s;
        // The comparison by bits also covers inputs such as -0.0, where the sign must survive.
        ASSERT_EQ(bits(v), bits(std::strtod(s.c_str(), nullptr))) << s;
    }
}

TEST(CsvNumbers, WrittenInTheShortestTextThatReadsBackExactly) {
    struct Case {
        double value;
        const char *text;
    };
    // 5e-324 is the smallest positive double and needs just one digit to read back exactly, while
    // 1/3 needs sixteen. Negative zero keeps its sign in the text, or the comparison by bits after
    // reading it back would fail.
    const Case cases[] = {{2002, "2002"},   {-1, "-1"},          {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},
                          {1e21, "1e+21"}, {5e-324, "5e-324"},  {-0.0, "-0"},       {123456.789, "123456.789"}};
    for (const Case &c : cases) {
        std::string s;
        kavhost::csv::appendNumber(s, c.value);
        EXPECT_EQ(s, c.text);
        double back = 0;
        ASSERT_TRUE(kavhost::csv::parseNumber(s.data(), s.size(), true, &back));
        EXPECT_EQ(bits(back), bits(c.value));
    }
}

// The form is chosen by length, and the plain one wins a tie: 100000 has six characters against
// five for 1e+05, 10000 has five against five for 1e+04 and stays plain, and 120000 has six
// against seven for 1.2e+05.
TEST(CsvNumbers, WholeNumbersAreWrittenAsTheShortestFormWritesThem) {
    // Whole numbers take a path of their own; it must give the bytes of the
    // shortest form, exponents included (100000 is "1e+05", 120000 is not).
    std::vector<double> values = {1, -1, 9, 10, 99, 100, 1000, 10000, 20000, 99999, 100000,
                                  120000, 1000000, 1230000, -100000, -120000, 1e14, 123456789012345,
                                  999999999999999, 1e15, 2e15, 4503599627370496.0, 0.5, -0.0, 0.0};
    // The xorshift steps below turn zero into zero for ever, so the seed must not be zero.
    uint64_t seed = 88172645463325252ull;
    for (int k = 0; k < 200000; ++k) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // Gives whole numbers from -1000000000000000 to 999999999999999. All of them are below 2
        // to the power 53 in size, so the conversion to double further down is exact.
        int64_t n = static_cast<int64_t>(seed % 2000000000000000ull) - 1000000000000000ll;
        // Dividing and then multiplying by ten the same number of times clears up to eleven
        // trailing digits: -1234567 with three zeros becomes -1234000. Trailing zeros are what
        // decides between the plain and the exponent form, and random numbers alone would seldom
        // have many.
        int zeros = static_cast<int>((seed >> 50) % 12);
        for (int z = 0; z < zeros; ++z) n /= 10;
        for (int z = 0; z < zeros; ++z) n *= 10;
        values.push_back(static_cast<double>(n));
    }
    for (double v : values) {
        std::string s;
        kavhost::csv::appendNumber(s, v);
        char buf[64];
        // The shortest form of a double has at most 24 characters, so the buffer is large enough.
        // to_chars writes no terminating zero, so the text ends at r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        ASSERT_EQ(s, std::string(buf, r.ptr)) << v;
    }
}

TEST(CsvNumbers, FieldsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        const char *in;
        const char *out;
    };
    // A carriage return forces quotes because at the end of a line it would be read as part of the
    // line break. Blanks need none, since the reader keeps them as they are.
    const Case cases[] = {{"plain", "plain"},        {"", ""},          {"a,b", "\"a,b\""},
                          {"say \"x\"", "\"say \"\"x\"\"\""}, {"two\nlines", "\"two\nlines\""},
                          {"cr\r", "\"cr\r\""},       {" padded ", " padded "}};
    for (const Case &c : cases) {
        std::string s;
        kavhost::csv::appendField(s, c.in, std::strlen(c.in));
        EXPECT_EQ(s, c.out);
        // The added comma makes a second, empty field. Without it the empty input would produce an
        // empty line, which the reader does not count as a record.
        EXPECT_EQ(parseText(s + ",\n"), (Records{{c.in, ""}}));
    }
}

// --- names ----------------------------------------------------------------------------

TEST_F(CsvFiles, NamesResolveToFilesOfTheLibrary) {
    // The files differ in their number of rows (items 1, odd name 2, plain 3), so the row count
    // shows which file a name led to.
    file("items.csv", "id\n1\n");
    file("odd name.csv", "id\n2\n3\n");
    file("plain.csv", "id\n4\n5\n6\n");
    file("given.dat", "id\n7\n");
    struct Case {
        DataSetName name;
        std::string display;
        size_t rows;
    };
    // A member name is displayed in upper case but looked up in lower case: Items shows as
    // WORK.ITEMS and is found in items.csv. The library name does not enter into the file's path;
    // the directory passed to input() decides where to look.
    const std::vector<Case> cases = {
        {lib("WORK", "Items"), "WORK.ITEMS", 1},
        {lib("MYLIB", "odd name"), "MYLIB.ODD NAME", 2},
        {path(dir + "/plain"), dir + "/plain", 3},      // .csv added
        {path(dir + "/plain.csv"), dir + "/plain.csv", 3},
        {path(dir + "/given.dat"), dir + "/given.dat", 1}, // an extension of its own stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.name.display(), c.display);
        kavDataSet *ds = input(c.name, dir);
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(readAll(ds).rows.size(), c.rows);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(CsvFiles, AnInputThatCannotBeOpenedIsAClearError) {
    file("items.csv", "id\n1\n");
    fs::create_directory(dir + "/sub.csv");
    ASSERT_EQ(mkfifo((dir + "/pipe.csv").c_str(), 0600), 0); // would never end
    struct Case {
        DataSetName name;
        std::string directory;
        std::string error;
    };
    // Cases named by a path pass an empty directory, since the path alone says where the file is.
    // The member names with ".." are refused for their form, with a message that mentions no file.
    const std::vector<Case> cases = {
        {lib("WORK", "nothere"), dir, "the file " + dir + "/nothere.csv does not exist."},
        {lib("LIB", "items"), dir + "/missing", "the library directory " + dir + "/missing does not exist."},
        {lib("WORK", "sub"), dir, "the file " + dir + "/sub.csv cannot be read: it is a directory."},
        {path(dir + "/none/x.csv"), "", "the file " + dir + "/none/x.csv does not exist."},
        {lib("WORK", "../items"), dir, "a member name cannot contain '/' or be '.' or '..'."},
        {lib("WORK", ".."), dir, "a member name cannot contain '/' or be '.' or '..'."},
        {path(dir + "/"), "", "the path names a directory, not a file."},
        {lib("WORK", "pipe"), dir, "the file " + dir + "/pipe.csv is not a regular file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_EQ(kavhost::openCsvInput(c.name, c.directory, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(lines.empty()); // the caller reports
}

TEST_F(CsvFiles, AFileThatVanishesAfterItWasNamedIsAnIOErrorOnOpen) {
    std::string p = file("gone.csv", "a\n1\n");
    kavDataSet *ds = input(lib("WORK", "gone"), dir);
    ASSERT_NE(ds, nullptr);
    fs::remove(p);
    int nvars = -1;
    // dsOpen returns 0 here just as it does on success. The failure shows only through dsCheck, so
    // a caller has to ask it before using the data set.
    EXPECT_EQ(v.input.dsOpen(ds, &nvars), 0);
    EXPECT_NE(v.input.dsCheck(ds), 0);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "ERROR: Data set WORK.GONE: the file " + p + " does not exist.");
}

// --- bad input in files --------------------------------------------------------------------

TEST_F(CsvFiles, BadInputNamesTheFileAndLine) {
    struct Case {
        const char *text;
        const char *message; // after "Data set WORK.BAD (file <path>), "
    };
    const Case cases[] = {
        {"a,b\n1,2\n3,4,5\n", "line 3: the row has 3 fields but the header has 2."},
        {"a\n\"x\n", "line 2: a quoted field is not closed before the end of the data."},
        {"a:num\nabc\n", "line 2: the value 'abc' of numeric variable a is not a number."},
        {"a,,b\n", "line 1: column 2 of the header has no variable name."},
        {"x,X\n", "line 1: the variable name X in column 2 repeats column 1 (names are compared without regard to case)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Messages add up over the loop. They are cleared so that the single error expected of
        // each case can be counted by itself.
        lines.clear();
        std::string p = file("bad.csv", c.text);
        kavDataSet *ds = kavhost::openCsvInput(lib("WORK", "bad"), dir, nullptr);
        ASSERT_NE(ds, nullptr);
        int nvars = -1;
        v.input.dsOpen(ds, &nvars);
        EXPECT_NE(v.input.dsCheck(ds), 0);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], "ERROR: Data set WORK.BAD (file " + p + "), " + c.message);
    }
}

TEST_F(CsvFiles, DataThatChangeAfterOpeningAreAnIOConditionNotOtherData) {
    struct Case {
        const char *what;
        const char *after; // the file's text once opened
        size_t rowsRead;   // observations handed out before the condition
        const char *message;
    };
    const Case cases[] = {
        {"ragged row", "a,b\n1,2\n3\n4,5\n", 1, "line 3: the row has 1 field but the header has 2."},
        {"more rows", "a,b\n1,2\n3,4\n5,6\n7,8\n", 3,
         "line 5: there are more than the 3 observations counted; the data changed after the data set was opened."},
        {"fewer rows", "a,b\n1,2\n", 1,
         "line 3: the data end after 1 of the 3 observations counted; the data changed after the data set was "
         "opened."},
        {"text in a number", "a,b\n1,2\nx,4\n5,6\n", 1, "line 3: the value 'x' of numeric variable a is not a number."},
        {"new header", "b,a\n1,2\n3,4\n5,6\n", 0,
         "line 1: the header is not the one read before; the data changed after the data set was opened."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        inputFailures = 0;
        // Three observations are counted from this text when the data set is opened; the messages
        // below about counts refer to that 3.
        std::string p = file("chg.csv", "a,b\n1,2\n3,4\n5,6\n");
        kavDataSet *ds = input(lib("WORK", "chg"), dir);
        ASSERT_NE(ds, nullptr);
        int nvars = 0;
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
        ASSERT_EQ(v.input.dsCheck(ds), 0);
        int64_t count = 0;
        ASSERT_EQ(v.input.dsInfo(ds, 2, &count), 0);
        ASSERT_EQ(count, 3);
        // The file is replaced after the count was taken and before the first observation is read,
        // which is the gap this test is about.
        file("chg.csv", c.after);
        kavReader *reader = nullptr;
        ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
        double a = 0, b = 0;
        // The reader stores each fetched value at the address bound here, so a and b must outlive
        // the reader's use.
        ASSERT_EQ(v.input.dsBind(reader, 1, 0, &a, 8, 8, 0, 0), 0);
        ASSERT_EQ(v.input.dsBind(reader, 2, 0, &b, 8, 8, 0, 0), 0);
        kavCursor cursor{ds, 0, 0};
        size_t rows = 0;
        int lastStatus = 0;
        // The limit of ten ends the loop even if the change went unnoticed, as the longest
        // replacement has only four rows.
        while (cursor.ds && rows < 10) {
            int status = ds->nextObservation(ds);
            if (status != 0 || ds->pending) {
                lastStatus = status;
                if (v.io.dsIoError(&cursor, status, KAV_IO_INPUT)) break;
            }
            v.input.dsFetch(reader, 0);
            ++rows;
        }
        EXPECT_EQ(rows, c.rowsRead);
        EXPECT_NE(lastStatus, 0);
        // KAV_DS_END would mean an ordinary end of data. With fewer rows than counted, returning
        // it would let a shortened file pass for a complete one.
        EXPECT_NE(lastStatus, KAV_DS_END);
        // Reporting the condition clears the cursor's data set, which is also what would end a
        // loop that tests only cursor.ds.
        EXPECT_EQ(cursor.ds, nullptr);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], "ERROR: Data set WORK.CHG (file " + p + "), " + c.message);
        EXPECT_EQ(inputFailures, 1);
        v.input.dsReaderFree(reader);
        v.input.dsClose(ds, 1);
    }
}

// Large files are scanned in parts and their observations read ahead on
// threads of their own; whatever the thread count, a reader gets the same
// observations and the same message at the same place.
TEST_F(CsvFiles, ALargeFileReadsTheSameOnAnyNumberOfThreads) {
    const int64_t kRows = 450000; // some 6 MB: scanned in parts, read ahead
    // Row r is r, then r % 97 and r % 13 joined by a point: row 200000 is "200000,83.8". Starting
    // from a later row lets a text be continued without a break in the numbering.
    auto rows = [](int64_t n, int64_t from = 0) {
        std::string t;
        for (int64_t r = from; r < from + n; ++r)
            t += std::to_string(r) + "," + std::to_string(r % 97) + "." + std::to_string(r % 13) + "\n";
        return t;
    };
    const std::string good = "a,b\n" + rows(kRows);
    struct Case {
        const char *what;
        std::string opened;  // the file when the data set is opened
        std::string after;   // the file while its observations are read (empty: the same)
    };
    std::string ragged = good;
    // The line break in the search text pins the match to the start of a row, and + 1 steps past
    // it, so the one-field row lands on a line of its own.
    ragged.insert(ragged.find("\n200001,") + 1, "9\n");
    std::string text = good;
    // The replacement has the same six characters in length, so the rest of the file keeps its
    // byte offsets.
    text.replace(text.find("\n250000,") + 1, 6, "2x0000");
    const Case cases[] = {
        {"good", good, ""},
        {"ragged row at line 200002", ragged, ""},
        {"a column made character", text, ""},
        {"truncated while read", good, "a,b\n" + rows(kRows - 1000)},
        {"longer while read", good, good + rows(5, kRows)},
        {"text in a number while read", good, text},
        {"ragged while read", good, ragged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 holds the run on one thread and index 1 the run on eight; the two are compared
        // after the inner loop.
        std::vector<std::string> seen[2];
        std::vector<double> values[2];
        int64_t counted[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            kavhost::setFormatThreads(k == 0 ? 1 : 8);
            lines.clear();
            // Written anew for each run, because the run before may have left the changed text in
            // place.
            file("big.csv", c.opened);
            kavDataSet *ds = input(lib("WORK", "big"), dir);
            ASSERT_NE(ds, nullptr);
            int nvars = 0;
            v.input.dsOpen(ds, &nvars);
            // A file that is already bad when opened is not read any further; for such a case the
            // messages are what the two runs are compared by.
            if (v.input.dsCheck(ds) == 0 && nvars == 2) {
                ASSERT_EQ(v.input.dsInfo(ds, 2, &counted[k]), 0);
                // Replaced only after the count was taken, so the reading meets data that no
                // longer match what was scanned.
                if (!c.after.empty()) file("big.csv", c.after);
                kavReader *reader = nullptr;
                ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
                double a = 0, b = 0;
                kavVarDesc desc;
                v.input.dsVarInfo(ds, 2, &desc);
                if (desc.type == KAV_VAR_NUMERIC) {
                    ASSERT_EQ(v.input.dsBind(reader, 1, 0, &a, 8, 8, 0, 0), 0);
                    ASSERT_EQ(v.input.dsBind(reader, 2, 0, &b, 8, 8, 0, 0), 0);
                    kavCursor cursor{ds, 0, 0};
                    while (cursor.ds) {
                        int status = ds->nextObservation(ds);
                        if ((status != 0 || ds->pending) && v.io.dsIoError(&cursor, status, KAV_IO_INPUT))
                            break;
                        v.input.dsFetch(reader, 0);
                        values[k].push_back(a);
                        values[k].push_back(b);
                    }
                }
                v.input.dsReaderFree(reader);
            }
            v.input.dsClose(ds, 1);
            // Taken after dsClose, so a message given while closing is compared as well.
            seen[k] = lines;
        }
        // The thread count is not tied to a data set and stays set, so it is put back to one
        // before the next case or test.
        kavhost::setFormatThreads(1);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(counted[0], counted[1]);
        EXPECT_EQ(values[0].size(), values[1].size());
        // Comparing with == is enough here, since the generated rows have no empty cells and so no
        // missing values, which as NaN would never be equal.
        EXPECT_TRUE(values[0] == values[1]);
        if (std::string(c.what) == "good") {
            // Two values for each row, 900000 in all. This guards against both runs agreeing
            // because both stopped early.
            EXPECT_EQ(values[0].size(), 2u * kRows);
        } else {
            EXPECT_FALSE(seen[0].empty());
        }
    }
}

TEST_F(CsvFiles, AReaderBoundBeforeTheDataChangedIsNotServedTheNewLayout) {
    // The data change under a read; dsOpen learns them afresh. A reader bound
    // to the old variables must not have a double copied into a one-byte text
    // field, nor be given a variable that is gone.
    // The reader may already have been served under the old layout: the
    // bindings are checked again once the variables are learnt afresh.
    struct Case {
        const char *what;
        const char *after;
        bool servedBefore;
    };
    const Case cases[] = {
        {"text variable now numeric", "a,b\n1,2\n", false},
        {"variable gone", "a\n1\n", false},
        {"text variable now numeric, after a row was served", "a,b\n1,2\n", true},
        {"variable gone, after a row was served", "a\n1\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        file("lay.csv", "a,b:char\n1,x\n");
        kavDataSet *ds = input(lib("WORK", "lay"), dir);
        int nvars = 0;
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
        ASSERT_EQ(nvars, 2);
        kavReader *reader = nullptr;
        ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
        double a = 0;
        // A double written to text would take 8 bytes and run over the first 7 of guard. The
        // filler set below makes such an overrun visible without touching memory outside the
        // struct.
        struct {
            char text[1];
            char guard[15];
        } field;
        std::memset(&field, '#', sizeof field);
        ASSERT_EQ(v.input.dsBind(reader, 1, 0, &a, 8, 8, 0, 0), 0);
        ASSERT_EQ(v.input.dsBind(reader, 2, 0, field.text, 1, 8, 0, 0), 0);
        if (c.servedBefore) {
            ASSERT_EQ(ds->nextObservation(ds), 0);
            ASSERT_EQ(v.input.dsFetch(reader, 0), 0);
            EXPECT_EQ(field.text[0], 'x');
        }
        file("lay.csv", c.after);
        if (c.servedBefore) {
            // Starting another pass does not yet bring up the changed header; it is met at the
            // next observation, as in the cases with no row served before.
            ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0); // a second pass
        }
        int status = ds->nextObservation(ds); // the header changed
        ASSERT_NE(status, 0);
        kavCursor cursor{ds, 0, 0};
        EXPECT_EQ(v.io.dsIoError(&cursor, status, KAV_IO_INPUT), 1);
        // Comes after dsIoError has reported the change. From here on the data set has the new
        // variables, while reader still holds bindings made for the old ones.
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0); // learnt afresh
        ASSERT_EQ(ds->nextObservation(ds), 0);
        // Drops the message about the changed header, so the one error counted below is the one
        // from the refused fetch.
        lines.clear();
        EXPECT_NE(v.input.dsFetch(reader, 0), 0);
        EXPECT_EQ(std::string(field.guard, sizeof field.guard), std::string(sizeof field.guard, '#'));
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find("variable number 2 was bound before the data set changed"), std::string::npos)
            << errors()[0];
        // A reader made after the new opening is served as usual.
        kavReader *fresh = nullptr;
        ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &fresh), 0);
        // Binds only variable 1, because in two of the cases the new file has no second one. The
        // refused fetch did not use up the observation, so it can be fetched here without moving
        // on.
        ASSERT_EQ(v.input.dsBind(fresh, 1, 0, &a, 8, 8, 0, 0), 0);
        EXPECT_EQ(v.input.dsFetch(fresh, 0), 0);
        EXPECT_EQ(a, 1.0);
        v.input.dsReaderFree(fresh);
        v.input.dsReaderFree(reader);
        v.input.dsClose(ds, 1);
    }
}

TEST_F(CsvFiles, AHeaderThatChangesAfterTheVariablesWereNumberedIsAnIOError) {
    // Variable numbers are taken from the header when the step is parsed; a
    // file whose columns moved since must not be read by the old numbers.
    std::string p = file("moved.csv", "a,b\n1,2\n");
    kavDataSet *ds = input(lib("WORK", "moved"), dir);
    std::string error;
    // Looking up the name reads the header already, before dsOpen, and fixes b as number 2. In the
    // replaced file column 2 is a, so the old number would silently give 1 where b holds 2.
    ASSERT_EQ(kavhost::findVariable(ds, "b", &error), 2);
    file("moved.csv", "b,a\n2,1\n");
    int nvars = 0;
    EXPECT_EQ(v.input.dsOpen(ds, &nvars), 0);
    EXPECT_NE(v.input.dsCheck(ds), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"ERROR: Data set WORK.MOVED (file " + p +
                                                  "), line 1: the header is not the one read before; the data "
                                                  "changed after the data set was opened."}));
}

TEST_F(CsvFiles, HeaderOnlyAndEmptyFiles) {
    file("hdr.csv", "item,loc:char(4)\n");
    file("empty.csv", "");
    kavDataSet *hdr = input(lib("WORK", "hdr"), dir);
    int nvars = 0;
    EXPECT_EQ(v.input.dsOpen(hdr, &nvars), 0);
    EXPECT_EQ(nvars, 2);
    // Starts at -1 so that the 0 expected below must really have been stored by dsInfo.
    int64_t count = -1;
    EXPECT_EQ(v.input.dsInfo(hdr, 2, &count), 0);
    EXPECT_EQ(count, 0);
    // With no data rows to go by, a column without a declared type is numeric, while loc takes its
    // length of 4 from the header.
    EXPECT_EQ(varInfo(hdr, 1).type, KAV_VAR_NUMERIC);
    EXPECT_EQ(varInfo(hdr, 2).length, 4);
    dstest::ReadResult r = readAll(hdr);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_TRUE(r.cursorCleared);
    kavDataSet *empty = input(lib("WORK", "empty"), dir);
    // A file without even a header is told apart from one without rows: dsOpen returns non-zero
    // and leaves no variables, yet no message is written.
    EXPECT_NE(v.input.dsOpen(empty, &nvars), 0);
    EXPECT_EQ(nvars, 0);
    EXPECT_TRUE(lines.empty());
}

// --- writing --------------------------------------------------------------------------------

TEST_F(CsvFiles, AnOutputIsWrittenWithItsLabelsAndANote) {
    std::string error;
    kavDataSet *ds = kavhost::openCsvOutput(lib("WORK", "DecOut"), dir, &error);
    ASSERT_NE(ds, nullptr) << error;
    const double miss = kavhost::hostMissingValue();
    // The missing value in the second row comes out as an empty cell between two commas. The order
    // of the names here is the order of the columns and of the rows in the labels file.
    writeAll(ds, {{"msgID", "Message ID"}, {"attr_1", "a, \"quoted\" label"}, {"x", ""}},
             {{2002, 17, -1}, {0.1, miss, 1.0 / 3}, {1e21, -0.0, 5e-324}});
    EXPECT_EQ(slurp(dir + "/decout.csv"),
              "msgID,attr_1,x\n"
              "2002,17,-1\n"
              "0.1,,0.3333333333333333\n"
              "1e+21,-0,5e-324\n");
    EXPECT_EQ(slurp(dir + "/decout.labels.csv"),
              "name,label\n"
              "msgID,Message ID\n"
              "attr_1,\"a, \"\"quoted\"\" label\"\n"
              "x,\n");
    // The complete listing also shows that no temporary file is left after closing.
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"decout.csv", "decout.labels.csv"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE: The data set WORK.DECOUT has 3 observations and 3 variables."}));
    EXPECT_EQ(outputFailures, 0);

    kavhost::TableContents t;
    // The contents can still be had from the data set after it was closed, with the names in the
    // case they were given and the exact bits of the values.
    ASSERT_TRUE(kavhost::outputContents(ds, &t));
    EXPECT_EQ(t.names, (std::vector<std::string>{"msgID", "attr_1", "x"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"Message ID", "a, \"quoted\" label", ""}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(bits(t.rows[1][0]), bits(0.1));
    EXPECT_TRUE(std::isnan(t.rows[1][1]));
    EXPECT_EQ(bits(t.rows[2][1]), bits(-0.0));
    EXPECT_EQ(bits(t.rows[2][2]), bits(5e-324));

    // What was written reads back as an input with the same values.
    dstest::ReadResult r = readAll(input(lib("WORK", "decout"), dir));
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0][0].num, 2002);
    // An empty cell must come back as the host's own missing value bit for bit, not just as some
    // NaN.
    EXPECT_EQ(bits(r.rows[1][1].num), bits(miss));
    EXPECT_EQ(bits(r.rows[1][2].num), bits(1.0 / 3));
}

TEST_F(CsvFiles, ALoneMissingValueIsWrittenSoThatItReadsBack) {
    kavDataSet *ds = kavhost::openCsvOutput(lib("WORK", "one"), dir, nullptr);
    const double miss = kavhost::hostMissingValue();
    // With one variable, a missing value written as nothing would leave an empty line, which the
    // reader skips. The four rows would then read back as two, so the cell is written as a pair of
    // quotes.
    writeAll(ds, {{"v", ""}}, {{1}, {miss}, {INFINITY}, {3}});
    EXPECT_EQ(slurp(dir + "/one.csv"), "v\n1\n\"\"\n\"\"\n3\n"); // infinity is a missing value too
    dstest::ReadResult r = readAll(input(lib("WORK", "one"), dir));
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_TRUE(std::isnan(r.rows[1][0].num));
    EXPECT_EQ(r.rows[3][0].num, 3);
}

TEST_F(CsvFiles, NothingAppearsUnderTheRealNameBeforeClose) {
    kavDataSet *ds = kavhost::openCsvOutput(path(dir + "/res"), "", nullptr);
    ASSERT_NE(ds, nullptr);
    kavOutput *out = nullptr;
    ASSERT_EQ(v.output.dsCreate(ds, 1, 0, &out), 0);
    double value = 0;
    kavVarDesc d;
    v.output.dsVarInit(&d);
    // The name is copied without a terminating zero; nameWidth gives its length.
    std::memcpy(d.name, "v", 1);
    d.nameWidth = 1;
    // The address of value is bound once. Each dsWrite takes what is there at that moment, so
    // value has to be set before the call, and commitObservation follows to complete the row.
    ASSERT_EQ(v.output.dsDefine(out, &d, 0, &value, 8, 0, 0), 0);
    ASSERT_EQ(v.output.dsOpenOut(out), 0);
    for (int i = 0; i < 1000; ++i) {
        value = i;
        ASSERT_EQ(v.output.dsWrite(out, 0), 0);
        ASSERT_EQ(ds->commitObservation(ds), 0);
    }
    std::vector<std::string> during = dirEntries();
    // Exactly one entry while writing: the labels file does not appear until the output is closed
    // either.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0][0], '.'); // a hidden temporary file beside the real one
    EXPECT_FALSE(fs::exists(dir + "/res.csv"));
    ASSERT_EQ(v.output.dsCloseOut(out), 0);
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"res.csv", "res.labels.csv"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE: The data set " + dir + "/res has 1000 observations and 1 variables."}));
}

TEST_F(CsvFiles, AnOutputThatCannotBeWrittenLeavesNothingAndSaysWhy) {
    file("afile", "x");
    struct Case {
        DataSetName name;
        std::string directory;
        std::string error;
    };
    // The second case uses the ordinary file afile as if it were the library directory.
    const std::vector<Case> cases = {
        {lib("OUTLIB", "kpi"), dir + "/missing",
         "ERROR: The data set OUTLIB.KPI cannot be written: the library directory " + dir + "/missing does not exist."},
        {lib("OUTLIB", "kpi"), dir + "/afile",
         "ERROR: The data set OUTLIB.KPI cannot be written: " + dir + "/afile is not a directory."},
        {path(dir + "/nodir/kpi.csv"), "",
         "ERROR: The data set " + dir + "/nodir/kpi.csv cannot be written: the directory " + dir +
             "/nodir does not exist."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        lines.clear();
        outputFailures = 0;
        kavDataSet *ds = kavhost::openCsvOutput(c.name, c.directory, nullptr);
        ASSERT_NE(ds, nullptr); // the run goes on; the failure shows when writing
        writeAll(ds, {{"a", "A"}, {"b", "B"}}, {{1, 2}, {3, 4}});
        // Exactly one line, so neither a second error for the later rows nor a note claiming
        // success may follow.
        EXPECT_EQ(lines, (std::vector<std::string>{c.error}));
        EXPECT_EQ(outputFailures, 1);
        EXPECT_TRUE(kavhost::outputFailed(ds));
        kavhost::TableContents t;
        EXPECT_FALSE(kavhost::outputContents(ds, &t));
    }
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"afile"}));
}

TEST_F(CsvFiles, AFailedOutputLeavesAnEarlierDataSetOfTheNameAsItWas) {
    file("keep.csv", "a\n1\n");
    file("keep.labels.csv", "name,label\na,A\n");
    kavDataSet *ds = kavhost::openCsvOutput(lib("WORK", "keep"), dir, nullptr);
    // Names are compared without regard to case, so a and A clash and the output fails. Both the
    // data file and the labels file of the earlier data set must then survive, since they belong
    // together.
    writeAll(ds, {{"a", ""}, {"A", ""}}, {{5, 6}});
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "ERROR: The data set WORK.KEEP cannot be written: two variables are named A.");
    EXPECT_EQ(slurp(dir + "/keep.csv"), "a\n1\n");
    EXPECT_EQ(slurp(dir + "/keep.labels.csv"), "name,label\na,A\n");
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"keep.csv", "keep.labels.csv"}));
}

TEST_F(CsvFiles, AnOutputNeverClosedLeavesNoTemporaryFile) {
    kavDataSet *ds = kavhost::openCsvOutput(lib("WORK", "half"), dir, nullptr);
    kavOutput *out = nullptr;
    ASSERT_EQ(v.output.dsCreate(ds, 0, 0, &out), 0);
    ASSERT_EQ(v.output.dsOpenOut(out), 0);
    // Opening the output already creates its temporary file, even with no variables defined. This
    // makes the empty directory after releaseAll a real change.
    EXPECT_EQ(dirEntries().size(), 1u);
    kavhost::releaseAll(); // the step ended without closing it
    EXPECT_TRUE(dirEntries().empty());
}

TEST_F(CsvFiles, AWriteThatFailsPartWayLeavesNothingAndSaysWhy) {
    // A cap on the size of files this process may write stands in for a
    // full disk: write() fails part-way through the data.
    file("big.csv", "old\n");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, write() returns an error instead, which is what the code under test has to handle.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    kavDataSet *ds = kavhost::openCsvOutput(lib("WORK", "big"), dir, nullptr);
    std::vector<std::vector<double>> rows;
    // Each row takes at least 6 bytes, so 200000 rows come to well over a million bytes against a
    // limit of 65536, and the failure is certain to come part-way.
    for (int i = 0; i < 200000; ++i) rows.push_back({i + 0.5, -i * 1.25});
    writeAll(ds, {{"a", ""}, {"b", ""}}, rows);
    // Put back before the checks, because a failed ASSERT returns at once and would leave the
    // limit and the signal setting in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(errors().size(), 1u);
    // rfind with position 0 tests only whether the message starts with this text; the reason after
    // it comes from the system and is left open. The message names big.csv, not the temporary
    // file.
    EXPECT_EQ(errors()[0].rfind("ERROR: The data set WORK.BIG cannot be written: writing " + dir + "/big.csv failed: ", 0), 0u)
        << errors()[0];
    EXPECT_EQ(outputFailures, 1);
    EXPECT_EQ(slurp(dir + "/big.csv"), "old\n");
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"big.csv"}));
    for (const std::string &l : lines) EXPECT_EQ(l.find("NOTE:"), std::string::npos) << l;
}

} // namespace
