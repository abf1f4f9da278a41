// The data-set services over the in-memory engine: types and widths, values,
// the read loop, bad input, outputs and their read-back.
#include <bit>
#include <cmath>
#include <cstring>

#include "datasets_support.h"
#include "host/csv.h"
#include "input/reading.h"

using dstest::DataSetTest;
using kavhost::memoryInput;
using kavhost::memoryOutput;

namespace {

// Comparing bit patterns is stricter than ==, which takes -0.0 and 0.0 as equal and holds a NaN
// unequal to itself. The tests use it where the exact double matters.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

class MemoryDataSets : public DataSetTest {};

// --- types, declarations, widths -------------------------------------------------

TEST_F(MemoryDataSets, InfersTypeAndWidthOverTheWholeColumn) {
    // Each case gives the values of column x and the type and width that must follow from them. A
    // numeric column has length 8 whatever its text looks like.
    struct Case {
        const char *column; // values of one column, one per line
        int type;
        int length;
    };
    const Case cases[] = {
        {"1\n2.5\n-3e4\n", KAV_VAR_NUMERIC, 8},
        {"1\n\n.\n4\n", KAV_VAR_NUMERIC, 8},    // empty and "." are missing
        {"\n.\n", KAV_VAR_NUMERIC, 8},          // all missing
        {"1\n2\nabc\n", KAV_VAR_CHARACTER, 3},  // one text value decides
        {"12\nabcdefg\n", KAV_VAR_CHARACTER, 7}, // width = longest value
        {"inf\n1\n", KAV_VAR_CHARACTER, 3},     // not finite
        {"nan\n", KAV_VAR_CHARACTER, 3},
        {"0x1A\n", KAV_VAR_CHARACTER, 4},       // not a decimal number
        {"1e999\n", KAV_VAR_CHARACTER, 5},      // overflows to infinity
        {" 12\n+3\n.5\n", KAV_VAR_NUMERIC, 8},  // as strtod reads them
        {"12 \n", KAV_VAR_CHARACTER, 3},        // trailing blank is not read
        {"1.2.3\n", KAV_VAR_CHARACTER, 5},
        {"\"\"\n\"a\"\n", KAV_VAR_CHARACTER, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        // The second column, id, keeps an empty value apart from an empty line, which would be no
        // row at all. The case "1\n\n.\n4\n" becomes the rows "1,1", ",2", ".,3" and "4,4", so x
        // is really empty in the second one.
        std::string text = std::string("x,id\n");
        std::string col = c.column;
        size_t start = 0;
        int row = 0;
        while (start < col.size()) {
            size_t nl = col.find('\n', start);
            text += col.substr(start, nl - start) + "," + std::to_string(++row) + "\n";
            // Every column text in the table must end with a line break. Without one, find returns
            // npos, nl + 1 wraps round to 0 and the loop starts over without end.
            start = nl + 1;
        }
        kavDataSet *ds = memoryInput(text);
        int nvars = 0;
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
        ASSERT_EQ(nvars, 2);
        kavVarDesc d = varInfo(ds, 1);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.length, c.length);
        // The type is decided column by column: text in x must leave its neighbour id numeric.
        EXPECT_EQ(varInfo(ds, 2).type, KAV_VAR_NUMERIC);
    }
    // Only error lines are checked, because a column that mixes numbers and text is allowed to
    // leave a note.
    EXPECT_TRUE(errors().empty());
}

TEST_F(MemoryDataSets, HeaderDeclarationsFixTypeAndWidth) {
    // The type words are accepted in either case and with blanks around the name, the type and the
    // width. The first two columns are declared without a width.
    kavDataSet *ds = memoryInput("Code:char,amount:num,Name:CHAR(4), label : char ( 2 ) ,plain\n"
                                 "123,.,ab,x,1\n"
                                 "4567,8,,yz,2\n");
    int nvars = 0;
    ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
    ASSERT_EQ(nvars, 5);
    struct Expect {
        const char *name;
        int type;
        int length;
    };
    // Type 2 is character and 1 is numeric here. Code gets width 4 from its longest value, 4567,
    // although its values look like numbers; Name and label keep their declared 4 and 2 whatever
    // the data holds; plain is inferred.
    const Expect expect[] = {{"Code", 2, 4}, {"amount", 1, 8}, {"Name", 2, 4}, {"label", 2, 2}, {"plain", 1, 8}};
    for (int i = 0; i < 5; ++i) {
        kavVarDesc d = varInfo(ds, i + 1);
        EXPECT_EQ(name(d), expect[i].name);
        EXPECT_EQ(d.type, expect[i].type) << expect[i].name;
        EXPECT_EQ(d.length, expect[i].length) << expect[i].name;
        EXPECT_EQ(d.nameWidth, KAV_NAME_WIDTH);
        // The name field is blank-padded, not NUL-terminated.
        EXPECT_EQ(d.name[KAV_NAME_WIDTH - 1], ' ');
    }
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 2u);
    // The declared character type keeps the digits as text, padded with one blank to the width of
    // 4 that the next row sets.
    EXPECT_EQ(r.rows[0][0].text, "123 ");
    EXPECT_EQ(r.rows[1][0].text, "4567");
    EXPECT_TRUE(isMissing(r.rows[0][1].num));
    EXPECT_EQ(r.rows[1][1].num, 8.0);
    // An empty field of a character variable reads as blanks over its full width, here the
    // declared 4.
    EXPECT_EQ(r.rows[1][2].text, "    ");
    EXPECT_TRUE(errors().empty());
}

TEST_F(MemoryDataSets, VariableNumbersFollowColumnsAndMatchWithoutCase) {
    kavDataSet *ds = memoryInput("Item,LOC,time:num\n1,2,3\n");
    std::string error;
    // No dsOpen comes first: findVariable works on a data set that has only been created. Numbers
    // start at 1 in the order of the header.
    EXPECT_EQ(kavhost::findVariable(ds, "item", &error), 1);
    EXPECT_EQ(kavhost::findVariable(ds, "Loc", &error), 2);
    EXPECT_EQ(kavhost::findVariable(ds, "TIME", &error), 3);
    // A name that is not there gives 0 and leaves error empty. That tells it apart from a header
    // that cannot be read, which also gives 0 but fills in error.
    EXPECT_EQ(kavhost::findVariable(ds, "price", &error), 0);
    EXPECT_TRUE(error.empty());
    kavVarDesc d;
    // With three variables the valid numbers are 1 to 3, so 0 and 4 are the nearest ones outside
    // on either side.
    EXPECT_NE(v.input.dsVarInfo(ds, 0, &d), 0);
    EXPECT_NE(v.input.dsVarInfo(ds, 4, &d), 0);
}

// --- values ----------------------------------------------------------------------

TEST_F(MemoryDataSets, MissingNumbersAreTheHostsMissingValue) {
    // The first row has "." and an unquoted empty field, the second an empty field and a quoted
    // empty one. The last row holds real values, and its "x" gives b the width 1.
    kavDataSet *ds = memoryInput("a,b:char\n.,\n,\"\"\n1.5,x\n");
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 3u);
    // The bits must match and not just pass isMissing, so both spellings of a missing number have
    // to yield exactly the host's own value.
    EXPECT_EQ(bits(r.rows[0][0].num), bits(kavhost::hostMissingValue()));
    EXPECT_EQ(bits(r.rows[1][0].num), bits(kavhost::hostMissingValue()));
    EXPECT_TRUE(isMissing(kavhost::hostMissingValue()));
    EXPECT_EQ(r.rows[2][0].num, 1.5);
    EXPECT_EQ(r.rows[0][1].text, " ");
    EXPECT_EQ(r.rows[1][1].text, " ");
}

TEST_F(MemoryDataSets, ANumericFieldThatIsNotFiniteIsAnErrorNotAMissingValue) {
    // Only an empty field and "." are missing: an infinity, a NaN or a number
    // out of range in a numeric variable would otherwise turn into "no
    // value" (a discount of 1e999 into no discount) without a word.
    const char *const values[] = {"1e999", "1e309", "-1e400", "inf", "-inf", "nan", "Infinity"};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        // The lines gather over the whole test, and the comparison below wants exactly one error,
        // so each value starts with an empty list.
        lines.clear();
        kavDataSet *ds = memoryInput(std::string("id,v:num\n1,2\n2,.\n3,") + value + "\n");
        int nvars = 0;
        v.input.dsOpen(ds, &nvars);
        EXPECT_NE(v.input.dsCheck(ds), 0);
        EXPECT_EQ(errors(), (std::vector<std::string>{std::string("ERROR: Data set MEM, line 4: the value '") +
                                                      value + "' of numeric variable v is not a finite number."}));
    }
    // The same values make an undeclared column character (with a note).
    lines.clear();
    kavDataSet *inferred = memoryInput("v\n2\ninf\n");
    EXPECT_EQ(readAll(inferred).rows.size(), 2u);
    EXPECT_EQ(varInfo(inferred, 1).type, KAV_VAR_CHARACTER);
}

TEST_F(MemoryDataSets, NumbersAreReadExactly) {
    // 1e-320 is subnormal, -0 differs from 0 only in its sign bit, 123456789012345678 has more
    // digits than a double can hold and must round as the compiler rounds the literal, and the
    // last value is a close neighbour of 0.3.
    kavDataSet *ds = memoryInput("v\n0.1\n1e-320\n-0\n123456789012345678\n0.30000000000000004\n");
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 5u);
    EXPECT_EQ(bits(r.rows[0][0].num), bits(0.1));
    EXPECT_EQ(bits(r.rows[1][0].num), bits(1e-320));
    EXPECT_EQ(bits(r.rows[2][0].num), bits(-0.0));
    EXPECT_EQ(r.rows[3][0].num, 123456789012345678.0);
    EXPECT_EQ(bits(r.rows[4][0].num), bits(0.30000000000000004));
}

TEST_F(MemoryDataSets, QuotedFieldsKeepCommasQuotesAndLineBreaks) {
    // The lines end with CR LF, while the break inside the quoted field is a bare LF. The first
    // must not get into the values, the second must be kept.
    kavDataSet *ds = memoryInput("id,text\r\n1,\"a,b\"\r\n2,\"say \"\"hi\"\"\"\r\n3,\"two\nlines\"\r\n4,plain\r\n");
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 4u);
    // Width counts characters after unquoting: "two\nlines" has 3 + 1 + 5 = 9, against 8 for say
    // "hi" with its doubled quotes reduced to single ones.
    EXPECT_EQ(varInfo(ds, 2).length, 9);
    EXPECT_EQ(r.rows[0][1].text, "a,b      ");
    EXPECT_EQ(r.rows[1][1].text, "say \"hi\" ");
    EXPECT_EQ(r.rows[2][1].text, "two\nlines");
    EXPECT_EQ(r.rows[3][1].text, "plain    ");
    EXPECT_EQ(r.rows[3][0].num, 4.0);
}

TEST_F(MemoryDataSets, CharacterValuesArePaddedOrTruncatedToTheBoundWidth) {
    kavDataSet *ds = memoryInput("name\nabcdefgh\nxy\n");
    // The second argument is the width the reader binds. It is unrelated to the variable's own
    // width of 8, so 4 cuts abcdefgh to abcd, and 12 below pads it with four blanks.
    dstest::ReadResult narrow = readAll(ds, 4);
    ASSERT_EQ(narrow.rows.size(), 2u);
    EXPECT_EQ(narrow.rows[0][0].text, "abcd");
    EXPECT_EQ(narrow.rows[1][0].text, "xy  ");
    dstest::ReadResult wide = readAll(ds, 12);
    ASSERT_EQ(wide.rows.size(), 2u);
    EXPECT_EQ(wide.rows[0][0].text, "abcdefgh    ");
    EXPECT_TRUE(warnings().empty()); // the reader's own width: no warning
}

TEST_F(MemoryDataSets, ValuesLongerThanADeclaredWidthAreTruncatedWithOneWarningPerVariable) {
    kavDataSet *ds = memoryInput("a:char(3),b:char(2),c:char(5)\nabcdef,xy,ok\nghijkl,xyz,fine\nm,uvw,\n");
    // Binding 6 characters separates the two widths: abcdef would fit the buffer, so its cut to
    // "abc" comes from the declared width, and the three blanks after it from the bound one.
    dstest::ReadResult r = readAll(ds, 6);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0][0].text, "abc   ");
    EXPECT_EQ(r.rows[1][0].text, "ghi   ");
    EXPECT_EQ(r.rows[1][1].text, "xy    ");
    EXPECT_EQ(r.rows[2][1].text, "uv    ");
    EXPECT_EQ(r.rows[1][2].text, "fine  ");
    std::vector<std::string> w = warnings();
    ASSERT_EQ(w.size(), 2u); // a and b, once each; c is never too long
    // The blank after the name makes sure that the whole name is matched. The line named is the
    // first one where the variable was too long: 2 for a, 3 for b.
    EXPECT_NE(w[0].find("variable a "), std::string::npos) << w[0];
    EXPECT_NE(w[0].find("line 2"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("variable b "), std::string::npos) << w[1];
    EXPECT_NE(w[1].find("line 3"), std::string::npos) << w[1];
    readAll(ds, 6);
    // The lines were not cleared in between, so an unchanged total of 2 shows that the second read
    // added none.
    EXPECT_EQ(warnings().size(), 2u); // not again on a second read
}

// --- counts and the read loop -------------------------------------------------------

TEST_F(MemoryDataSets, ObservationCount) {
    struct Case {
        const char *text;
        int64_t count;
    };
    // The byte-order mark is a string literal of its own because a hexadecimal escape takes as
    // many digits as follow: joined to the header, \xBF would swallow the "a" of the column name.
    const Case cases[] = {
        {"a,b\n", 0},                        // header, no rows
        {"a,b", 0},                          // header without line break
        {"a,b\n1,2\n3,4\n", 2},
        {"a,b\n1,2\n3,4", 2},                // last row without line break
        {"a,b\n\n1,2\n\n\n3,4\n\n", 2},      // empty lines are no rows
        {"a,b\r\n1,2\r\n\r\n", 1},
        {"a,b\n1,\"x\ny\nz\"\n2,w\n", 2},    // line breaks inside quotes
        {"\xEF\xBB\xBF" "a\n1\n", 1},        // byte-order mark
        {"a\n\"\"\n.\n", 2},                 // one variable: a quoted empty field is a row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kavDataSet *ds = memoryInput(c.text);
        int nvars = 0;
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
        // Starting at -1 makes a count that was never written show up as wrong, even in the cases
        // that expect 0.
        int64_t count = -1;
        EXPECT_EQ(v.input.dsInfo(ds, 2, &count), 0);
        EXPECT_EQ(count, c.count);
        // The count reported in advance and the rows the read loop delivers must agree, or a
        // caller that sizes its storage by the count would go wrong.
        EXPECT_EQ(static_cast<int64_t>(readAll(ds).rows.size()), c.count);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(MemoryDataSets, EmptyTextHasNoVariables) {
    for (const char *text : {"", "\n\n", "\xEF\xBB\xBF"}) {
        kavDataSet *ds = memoryInput(text);
        int nvars = -1;
        // Text without a header is told by dsOpen failing with nvars set to 0, while dsCheck stays
        // 0. Bad input is the other way round: dsOpen gives 0 and dsCheck fails.
        EXPECT_NE(v.input.dsOpen(ds, &nvars), 0);
        EXPECT_EQ(nvars, 0);
        EXPECT_EQ(v.input.dsCheck(ds), 0); // no variables is not an I/O error
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(MemoryDataSets, TheReadLoopEndsSilentlyAtTheEndOfTheData) {
    kavDataSet *ds = memoryInput("a,b\n1,2\n3,4\n5,6\n");
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[2][1].num, 6.0);
    EXPECT_EQ(r.lastStatus, KAV_DS_END);
    // The normal end gives the loop the result 1, the same as a true I/O condition, and clears the
    // cursor. What sets it apart is that no line is written and no input failure is counted.
    EXPECT_EQ(r.ioErrorResult, 1);
    EXPECT_TRUE(r.cursorCleared);
    EXPECT_EQ(r.obsCounted, 3);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(inputFailures, 0);
    // A new open starts over.
    EXPECT_EQ(readAll(ds).rows.size(), 3u);
}

TEST_F(MemoryDataSets, FetchWithoutACurrentObservationFails) {
    kavDataSet *ds = memoryInput("a\n1\n");
    int nvars = 0;
    ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
    kavReader *reader = nullptr;
    ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
    // The 42 is a value the data does not hold, so the 1.0 found later can only have come from the
    // fetch.
    double a = 42;
    ASSERT_EQ(v.input.dsBind(reader, 1, 0, &a, 8, 1, 0, 0), 0);
    // Binding alone does not make a row current. nextObservation has to return 0 first, and once
    // it has returned KAV_DS_END there is again nothing to fetch.
    EXPECT_NE(v.input.dsFetch(reader, 0), 0);
    EXPECT_EQ(ds->nextObservation(ds), 0);
    EXPECT_EQ(v.input.dsFetch(reader, 0), 0);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(ds->nextObservation(ds), KAV_DS_END);
    EXPECT_NE(v.input.dsFetch(reader, 0), 0);
    EXPECT_EQ(ds->nextObservation(ds), KAV_DS_END); // stays at its end
    // Reaching the end is not left behind as a pending condition on the data set.
    EXPECT_EQ(ds->pending, 0);
    v.input.dsReaderFree(reader);
}

TEST_F(MemoryDataSets, BindRejectsWhatItCannotServe) {
    kavDataSet *ds = memoryInput("n,c\n1,abc\n");
    int nvars = 0;
    ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
    kavReader *reader = nullptr;
    ASSERT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
    double d;
    char text[8];
    // The data set has two variables, so 0 and 3 are just outside the valid numbers. Each of the
    // calls that follow breaks one rule and keeps the other arguments valid.
    EXPECT_NE(v.input.dsBind(reader, 0, 0, &d, 8, 8, 0, 0), 0);
    EXPECT_NE(v.input.dsBind(reader, 3, 0, &d, 8, 8, 0, 0), 0);
    EXPECT_NE(v.input.dsBind(reader, 1, 0, &d, 4, 8, 0, 0), 0);  // numbers take 8 bytes
    EXPECT_NE(v.input.dsBind(reader, 2, 0, text, 0, 8, 0, 0), 0);
    EXPECT_NE(v.input.dsBind(reader, 1, 0, &d, 8, 3, 0, 0), 0);  // mode 1 or 8
    EXPECT_NE(v.input.dsBind(reader, 1, 0, nullptr, 8, 8, 0, 0), 0);
    // Each of the six refused calls writes its own error line; they are not merged into one.
    EXPECT_EQ(errors().size(), 6u);
    // Refused binds do not spoil the reader: the same one then accepts good binds for both
    // variables, in mode 1 and in mode 8.
    EXPECT_EQ(v.input.dsBind(reader, 1, 0, &d, 8, 1, 0, 0), 0);
    EXPECT_EQ(v.input.dsBind(reader, 2, 0, text, 8, 8, 0, 0), 0);
    v.input.dsReaderFree(reader);
}

// --- bad input ------------------------------------------------------------------------

struct BadInput {
    const char *what;
    const char *text;
    // The text is stored without the "ERROR: " prefix, which the test adds when it compares the
    // whole line.
    const char *message; // expected in the one error line
};

TEST_F(MemoryDataSets, BadInputIsAnIOErrorNamingTheLine) {
    const BadInput cases[] = {
        {"ragged row", "a,b\n1,2\n3\n4,5\n",
         "Data set TEST, line 3: the row has 1 field but the header has 2."},
        {"too many fields", "a,b\n1,2,3\n", "Data set TEST, line 2: the row has 3 fields but the header has 2."},
        {"unterminated quote", "a,b\n1,2\n3,\"open\n4,5\n",
         "Data set TEST, line 3: a quoted field is not closed before the end of the data."},
        {"text after a quote", "a,b\n1,\"x\"y\n", "Data set TEST, line 2: field 2 has text after its closing quote."},
        {"text in a numeric column", "a:num,b\n1,2\n\n x1,3\n",
         "Data set TEST, line 4: the value ' x1' of numeric variable a is not a number."},
        {"hexadecimal in a numeric column", "a:num\n0x10\n",
         "Data set TEST, line 2: the value '0x10' of numeric variable a is not a number."},
        {"empty name", "a,,c\n1,2,3\n", "Data set TEST, line 1: column 2 of the header has no variable name."},
        {"blank name", "a, :num\n", "Data set TEST, line 1: column 2 of the header has no variable name."},
        {"duplicate name", "Item,loc,ITEM\n1,2,3\n",
         "Data set TEST, line 1: the variable name ITEM in column 3 repeats column 1 (names are compared "
         "without regard to case)."},
        {"unknown type", "a:int\n1\n",
         "Data set TEST, line 1: column 1 of the header ('a:int') declares an unknown type; use name:num, "
         "name:char or name:char(W)."},
        {"zero width", "a:char(0)\n1\n",
         "Data set TEST, line 1: column 1 of the header ('a:char(0)') declares a width that is not a whole "
         "number from 1 to 32767."},
        {"bad width", "a:char(x)\n1\n",
         "Data set TEST, line 1: column 1 of the header ('a:char(x)') declares a width that is not a whole "
         "number from 1 to 32767."},
        {"long name", "a234567890123456789012345678901234567890123456789012345678901234X\n1\n",
         "Data set TEST, line 1: column 1 of the header has a name longer than 64 characters."},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        kavDataSet *ds = memoryInput(c.text, "TEST");
        int nvars = -1;
        EXPECT_EQ(v.input.dsOpen(ds, &nvars), 0); // it has variables or cannot tell: not "no variables"
        EXPECT_NE(v.input.dsCheck(ds), 0);
        int64_t count = -1;
        EXPECT_NE(v.input.dsInfo(ds, 2, &count), 0);
        // The count must be overwritten with 0 even on failure, so a caller that ignores the
        // status does not work with a stale number.
        EXPECT_EQ(count, 0);
        ASSERT_EQ(lines.size(), 1u); // reported once, however often asked
        EXPECT_EQ(lines[0], std::string("ERROR: ") + c.message);
        // A read loop run regardless ends at once through dsIoError.
        kavCursor cursor{ds, 0, 0};
        int status = ds->nextObservation(ds);
        EXPECT_NE(status, 0);
        // The failure must not look like KAV_DS_END, or a loop would take broken data for a
        // complete, shorter data set.
        EXPECT_NE(status, KAV_DS_END);
        EXPECT_EQ(v.io.dsIoError(&cursor, status, KAV_IO_INPUT), 1);
        EXPECT_EQ(cursor.ds, nullptr);
        // dsIoError adds no second line for a problem the data set has already reported.
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST_F(MemoryDataSets, AHeaderErrorIsGivenToFindVariable) {
    kavDataSet *ds = memoryInput("a,A\n1,2\n", "DUP");
    std::string error;
    // The result 0 alone would read as "no such variable". The filled error string is what tells
    // the caller that the header itself is bad.
    EXPECT_EQ(kavhost::findVariable(ds, "a", &error), 0);
    EXPECT_NE(error.find("Data set DUP, line 1:"), std::string::npos) << error;
    EXPECT_TRUE(lines.empty()); // the caller reports it
    // A problem further down does not stop variables from being found.
    kavDataSet *ragged = memoryInput("a,b\n1\n");
    error.clear();
    // The second line has one field too few, but finding b depends only on the header, so its
    // number 2 is still given.
    EXPECT_EQ(kavhost::findVariable(ragged, "b", &error), 2);
    EXPECT_TRUE(error.empty());
}

TEST_F(MemoryDataSets, ATrueIOConditionWhileReadingGoesThroughDsIoError) {
    kavDataSet *ds = memoryInput("a\n1\n2\n");
    int nvars = 0;
    ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
    kavCursor cursor{ds, 0, 0};
    // A status of the host's that the engine did not record itself.
    EXPECT_EQ(v.io.dsIoError(&cursor, 7, KAV_IO_INPUT), 1);
    EXPECT_EQ(cursor.ds, nullptr);
    // Since nothing was reported before, dsIoError has to write the line itself and count the
    // failure. For bad input found by the engine it stays quiet, because the line is already
    // there.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("Data set MEM"), std::string::npos);
    EXPECT_EQ(inputFailures, 1);
    // Status 0 with nothing pending is no condition.
    kavCursor again{ds, 0, 0};
    EXPECT_EQ(v.io.dsIoError(&again, 0, KAV_IO_INPUT), 0);
    // A loop may go on after the result 0, so the cursor has to keep its data set; it is cleared
    // only when the loop is to stop.
    EXPECT_EQ(again.ds, ds);
}

// --- outputs -----------------------------------------------------------------------------

TEST_F(MemoryDataSets, AnOutputKeepsItsRowsNamesAndLabels) {
    kavDataSet *out = memoryOutput("DECOUT");
    const double miss = kavhost::hostMissingValue();
    // The three variables cover a label that differs from the name, one equal to it and an empty
    // one. The empty label must stay empty and not be filled in from the name.
    writeAll(out, {{"msgID", "Message ID"}, {"attr_1", "attr_1"}, {"x", ""}},
             {{2002, 17, -1}, {351, miss, 0.1}});
    kavhost::TableContents t;
    ASSERT_TRUE(kavhost::outputContents(out, &t));
    EXPECT_EQ(t.names, (std::vector<std::string>{"msgID", "attr_1", "x"}));
    EXPECT_EQ(t.labels, (std::vector<std::string>{"Message ID", "attr_1", ""}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<double>{2002, 17, -1}));
    // The missing value must come back bit for bit, so that a later reader still recognises it.
    EXPECT_EQ(bits(t.rows[1][1]), bits(miss));
    EXPECT_EQ(t.rows[1][2], 0.1);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(kavhost::outputFailed(out));
}

TEST_F(MemoryDataSets, OutputRowsAreTakenWhenWrittenAndNothingIsLost) {
    kavDataSet *ds = memoryOutput();
    kavOutput *out = nullptr;
    // The calls go in the order dsCreate, dsDefine, dsOpenOut, dsWrite for each row, dsCloseOut.
    // The contents can be had only after the last of them.
    ASSERT_EQ(v.output.dsCreate(ds, 1, 0, &out), 0);
    double value = 0;
    kavVarDesc d;
    v.output.dsVarInit(&d);
    EXPECT_EQ(d.type, KAV_VAR_NUMERIC);
    EXPECT_EQ(d.length, 8);
    // Only the letter is copied, without a terminating NUL; nameWidth says how many characters of
    // the field count.
    std::memcpy(d.name, "v", 1);
    d.nameWidth = 1;
    // dsDefine is given the address of value, not a number. The later assignments therefore reach
    // the output without another call, and each dsWrite takes what stands there at that moment.
    ASSERT_EQ(v.output.dsDefine(out, &d, 0, &value, 8, 0, 0), 0);
    ASSERT_EQ(v.output.dsOpenOut(out), 0);
    value = 1;
    ASSERT_EQ(v.output.dsWrite(out, 0), 0);
    value = 99; // the buffer's value at dsWrite counts
    // Only the first row is committed explicitly. The second is completed by the next dsWrite and
    // the third by dsCloseOut, and all three must be in the table.
    EXPECT_EQ(ds->commitObservation(ds), 0);
    value = 2;
    ASSERT_EQ(v.output.dsWrite(out, 0), 0); // not committed before the next write
    value = 3;
    ASSERT_EQ(v.output.dsWrite(out, 0), 0); // nor before close
    kavhost::TableContents t;
    EXPECT_FALSE(kavhost::outputContents(ds, &t)); // not closed yet
    ASSERT_EQ(v.output.dsCloseOut(out), 0);
    ASSERT_TRUE(kavhost::outputContents(ds, &t));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0][0], 1.0);
    EXPECT_EQ(t.rows[1][0], 2.0);
    EXPECT_EQ(t.rows[2][0], 3.0);
}

TEST_F(MemoryDataSets, AnOutputThatCannotBeDefinedFailsOnceAndLoudly) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"duplicate", {"a", "b", "A"}, "two variables are named A."},
        {"no name", {"a", ""}, "a variable has no name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        // The failure counter runs on over the whole test, so it is reset for each case along with
        // the lines; otherwise the second case would find 2.
        outputFailures = 0;
        kavDataSet *out = memoryOutput("BAD");
        std::vector<OutVar> vars;
        for (const std::string &n : c.names) vars.push_back({n, ""});
        // The writing goes on with two rows although the definition has failed. Neither the rows
        // nor the close may add a second error line or count another failure.
        writeAll(out, vars, {{1, 2, 3}, {4, 5, 6}});
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], std::string("ERROR: The data set BAD cannot be written: ") + c.reason);
        EXPECT_EQ(outputFailures, 1);
        EXPECT_TRUE(kavhost::outputFailed(out));
        kavhost::TableContents t;
        EXPECT_FALSE(kavhost::outputContents(out, &t));
    }
}

TEST_F(MemoryDataSets, DsIoErrorOnAnOutputMarksItFailed) {
    kavDataSet *ds = memoryOutput("KPIOUT");
    kavOutput *out = nullptr;
    ASSERT_EQ(v.output.dsCreate(ds, 0, 0, &out), 0);
    ASSERT_EQ(v.output.dsOpenOut(out), 0);
    kavCursor cursor{ds, 0, 0};
    EXPECT_NE(v.io.dsIoError(&cursor, 5, KAV_IO_OUTPUT), 0);
    // The second call for the same output still reports failure to its caller, but the log keeps
    // one line and the counter stays at 1.
    EXPECT_NE(v.io.dsIoError(&cursor, 5, KAV_IO_OUTPUT), 0);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("The data set KPIOUT cannot be written"), std::string::npos);
    EXPECT_EQ(outputFailures, 1);
    EXPECT_TRUE(kavhost::outputFailed(ds));
    // Once an output is marked failed, a row can no longer be committed to it.
    EXPECT_NE(ds->commitObservation(ds), 0);
}

TEST_F(MemoryDataSets, InputsAndOutputsRefuseEachOthersServices) {
    kavDataSet *in = memoryInput("a\n1\n");
    kavDataSet *out = memoryOutput();
    kavOutput *o = nullptr;
    EXPECT_NE(v.output.dsCreate(in, 1, 0, &o), 0);
    // A refused dsCreate leaves the handle null, so the caller has nothing it could go on to use.
    EXPECT_EQ(o, nullptr);
    int nvars = -1;
    EXPECT_NE(v.input.dsOpen(out, &nvars), 0);
    EXPECT_NE(out->nextObservation(out), 0);
    EXPECT_NE(in->commitObservation(in), 0);
    EXPECT_EQ(in->pending, 0); // the input is not disturbed
    EXPECT_EQ(readAll(in).rows.size(), 1u);
    std::string error;
    // Here 0 comes with a filled error, as for a bad header: the question itself was wrong, not
    // just the name.
    EXPECT_EQ(kavhost::findVariable(out, "a", &error), 0);
    EXPECT_FALSE(error.empty());
}

// --- why a column is character -------------------------------------------------------

TEST_F(MemoryDataSets, AColumnOfNumbersMadeCharacterByOneValueSaysWhere) {
    // One stray value makes a column character; the module then only says
    // that its variable must be numeric. The note names the line, the column
    // and the value.
    struct Case {
        const char *what;
        const char *text;
        const char *note; // "" for none
    };
    // A note needs an undeclared column with at least one number and one value that is none. In "a
    // word after numbers" the text comes before the number, so the first stray value has to be
    // remembered until a number turns up. A column of text alone or a declared one gives no note.
    const Case cases[] = {
        {"a trailing blank", "id,disc\n1,0.1\n2,12 \n3,0.3\n",
         "NOTE: Data set MEM, line 3: variable disc (column 2) holds numbers but is read as character, "
         "because the value '12 ' is not a number."},
        {"a word after numbers", "id,disc\n1,abc\n2,5\n",
         "NOTE: Data set MEM, line 2: variable disc (column 2) holds numbers but is read as character, "
         "because the value 'abc' is not a number."},
        {"a lone carriage return", "disc,id\n0.5,1\n\r,2\n",
         "NOTE: Data set MEM, line 3: variable disc (column 1) holds numbers but is read as character, "
         "because the value '\\r' is not a number."},
        {"an infinity", "id,disc\n1,1e999\n2,0.25\n",
         "NOTE: Data set MEM, line 2: variable disc (column 2) holds numbers but is read as character, "
         "because the value '1e999' is not a finite number."},
        {"only the first stray value is named", "disc\n1\nx\ny\n",
         "NOTE: Data set MEM, line 3: variable disc (column 1) holds numbers but is read as character, "
         "because the value 'x' is not a number."},
        {"a text column", "name\nabc\ndef\n", ""},
        {"a declared text column", "code:char\n12\nab\n", ""},
        {"numbers and missing values", "v\n1\n.\n\n2\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        readAll(memoryInput(c.text));
        std::vector<std::string> notes = linesStarting("NOTE: ");
        if (*c.note) {
            // Comparing whole vectors also checks that there is exactly one note, even when
            // several values are stray.
            EXPECT_EQ(notes, std::vector<std::string>{c.note});
        } else {
            EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
        }
        EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
}

// --- limits ----------------------------------------------------------------------------

TEST_F(MemoryDataSets, AHeaderOfManyColumnsIsReadAndItsRepeatedNameFound) {
    // The duplicate-name check looks each name up once; 200,000 columns used
    // to compare every name with all earlier ones.
    const size_t n = 200000;
    std::string header, row;
    for (size_t i = 0; i < n; ++i) {
        // The names run from v0 to v199999, so each name's number is one less than its column.
        // V199999 is therefore found, without regard to case, in column 200000.
        header += (i ? ",v" : "v") + std::to_string(i);
        row += i ? ",1" : "1";
    }
    kavDataSet *ds = memoryInput(header + "\n" + row + "\n");
    std::string error;
    EXPECT_EQ(kavhost::findVariable(ds, "V199999", &error), static_cast<int32_t>(n));
    EXPECT_TRUE(error.empty()) << error;
    int64_t count = 0;
    EXPECT_EQ(v.input.dsInfo(ds, 2, &count), 0);
    EXPECT_EQ(count, 1);

    // The added name is column 200001 and repeats v123456, which is column 123457 because the
    // names start at v0.
    kavDataSet *dup = memoryInput(header + ",V123456\n");
    int nvars = 0;
    v.input.dsOpen(dup, &nvars);
    EXPECT_NE(v.input.dsCheck(dup), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "ERROR: Data set MEM, line 1: the variable name V123456 in column 200001 "
                            "repeats column 123457 (names are compared without regard to case)."});
}

TEST_F(MemoryDataSets, ARowOfMoreFieldsThanTheLimitIsAnErrorNotAnUnboundedBuffer) {
    std::string text = "a\n1\n" + std::string(kavhost::csv::kMaxFields, ',') + "\n";
    kavDataSet *ds = memoryInput(text);
    int nvars = 0;
    v.input.dsOpen(ds, &nvars);
    EXPECT_NE(v.input.dsCheck(ds), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Data set MEM, line 3: a row has more than " +
                                                 std::to_string(kavhost::csv::kMaxFields) + " fields."});
    lines.clear();
    // One field fewer is a row like any other (here: ragged).
    kavDataSet *fits = memoryInput("a\n" + std::string(kavhost::csv::kMaxFields - 1, ',') + "\n");
    v.input.dsOpen(fits, &nvars);
    EXPECT_NE(v.input.dsCheck(fits), 0);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("the row has " + std::to_string(kavhost::csv::kMaxFields) + " fields"),
              std::string::npos)
        << errors()[0];
}

} // namespace
