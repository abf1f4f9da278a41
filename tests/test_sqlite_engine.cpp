// The SQLite library engine and the in-memory column engine through the
// data-set services: types, widths and values of inputs, values that do not
// fit their column, outputs replacing their table only when the step
// commits, the checks before a step, and the faults of a database (missing,
// damaged, locked, read-only) through kav run: exit status 2, nothing lost.
#include <sqlite3.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "datasets_support.h"
#include "host/frame_engine.h"
#include "host/runtime.h"
#include "host/sqlite_engine.h"
#include "support/shell.h"

namespace fs = std::filesystem;
using dstest::DataSetTest;

namespace {

// The rows of a query, each value as text ("NULL" for NULL).
std::vector<std::vector<std::string>> queryRows(sqlite3 *db, const std::string &sql) {
    // A statement that does not prepare leaves s null: the EXPECT records the failure with its
    // SQL, the loop is skipped, sqlite3_finalize(nullptr) does nothing, and the caller gets no
    // rows.
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            // sqlite3_column_text converts numbers to text, so a REAL 20 reads as "20.0" and an
            // INTEGER 20 as "20". It returns a null pointer for SQL NULL; a stored text 'NULL'
            // would look the same in the result.
            const unsigned char *t = sqlite3_column_text(s, i);
            row.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
}

// A database file made by the test, with its own connection.
class Db {
public:
    // The old file goes first, so a test that builds a Db on the same path in a loop starts from
    // an empty database each time. The connection stays open for the object's life, which lets a
    // test hold a lock or read while the engine works on the same file through another connection.
    explicit Db(const fs::path &path) : path_(path) {
        fs::remove(path);
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~Db() { sqlite3_close(db_); }
    // A failing statement is recorded but does not stop the test. err stays null on success, hence
    // the check before it is printed; sqlite3_free accepts null.
    void exec(const std::string &sql) {
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    std::vector<std::vector<std::string>> rows(const std::string &sql) { return queryRows(db_, sql); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
    sqlite3 *db_ = nullptr;
};

// One directory per name under KAV_BINARY_DIR, so tests that pass different names do not touch
// each other's database files.
fs::path scratch(const std::string &name) {
    return kavtest::emptyDir((fs::path(KAV_BINARY_DIR) / "sqlite-tests" / name).string());
}

// The names are passed on in the case given. The messages expected below show the data set in
// upper case (IN.PRICES) but the table as it is spelled in the database (prices).
kavhost::DataSetName member(const std::string &lib, const std::string &m) {
    kavhost::DataSetName n;
    n.library = lib;
    n.member = m;
    return n;
}

// Shortens the wait on a locked database to 200 ms, so that a lock test does not sit through the
// default. TearDown puts the default back before the base class cleans up, because the timeout is
// set by a free function and not per data set.
class SqliteDataSets : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        kavhost::sqlite::setBusyTimeout(200);
    }
    void TearDown() override {
        kavhost::sqlite::setBusyTimeout(kavhost::sqlite::kDefaultBusyTimeoutMs);
        DataSetTest::TearDown();
    }
    // Opens a table of db as member of library IN. On failure the reason lands in the test's
    // output and null is returned, since an ASSERT cannot be used in a function that returns a
    // value.
    kavDataSet *input(const Db &db, const std::string &table) {
        std::string why;
        kavDataSet *ds = kavhost::sqlite::openInput(member("IN", table), db.path(), &why);
        EXPECT_NE(ds, nullptr) << why;
        return ds;
    }
    // Joins the captured log lines, both to search them and to show the whole log when an
    // expectation fails.
    std::string allLines() const {
        std::string s;
        for (const std::string &l : lines) s += l + "\n";
        return s;
    }
};

// --- inputs -------------------------------------------------------------------

TEST_F(SqliteDataSets, DeclaredTypesAndStoredValuesGiveTypesAndWidths) {
    // One column definition with the contents of its three rows, and the type and width the engine
    // should derive from them.
    struct Case {
        const char *declared;   // the column's declared type ("" for none)
        const char *values;     // SQL values of three rows
        int type;
        int length;
    };
    // A declared type settles the kind: TEXT takes its width from the longest value ('abcd' gives
    // 4) and at least 1 when there are only NULLs, while VARCHAR(20) gives 20 whatever is stored.
    // Without a declared type the values decide: 1, 'abc', 22222 is character because of 'abc',
    // and 5 wide because of "22222".
    const Case cases[] = {
        {"INTEGER", "1, 2, NULL", KAV_VAR_NUMERIC, 8},
        {"REAL", "1.5, NULL, -2", KAV_VAR_NUMERIC, 8},
        {"NUMERIC", "1, 2, 3", KAV_VAR_NUMERIC, 8},
        {"DOUBLE PRECISION", "1, 2, 3", KAV_VAR_NUMERIC, 8},
        {"TEXT", "'a', 'abcd', NULL", KAV_VAR_CHARACTER, 4},
        {"VARCHAR(20)", "'a', 'b', 'c'", KAV_VAR_CHARACTER, 20},
        {"CHAR(3)", "'a', 'b', 'c'", KAV_VAR_CHARACTER, 3},
        {"TEXT", "NULL, NULL, NULL", KAV_VAR_CHARACTER, 1},
        {"", "1, 2.5, NULL", KAV_VAR_NUMERIC, 8},             // all numbers or NULL
        {"", "NULL, NULL, NULL", KAV_VAR_NUMERIC, 8},
        {"", "1, 'abc', 22222", KAV_VAR_CHARACTER, 5},        // one text decides
        {"BLOB", "1, 2, 3", KAV_VAR_NUMERIC, 8},
    };
    fs::path dir = scratch("types");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.declared) + ": " + c.values);
        // Deletes and recreates types.db for each case.
        Db db(dir / "types.db");
        db.exec(std::string("CREATE TABLE t (x ") + c.declared + ", id INTEGER)");
        std::string vals = c.values;
        for (int row = 1; row <= 3; ++row) {
            // Cuts the next SQL literal off the front of the list: "1, 'abc', 22222" yields 1,
            // then 'abc', then 22222, where no comma is left and vals becomes empty. This works
            // only while no literal contains a comma itself.
            size_t comma = vals.find(',');
            std::string v = vals.substr(0, comma);
            vals = comma == std::string::npos ? "" : vals.substr(comma + 1);
            db.exec("INSERT INTO t VALUES (" + v + ", " + std::to_string(row) + ")");
        }
        // The table was created as t and is asked for as T.
        kavDataSet *ds = input(db, "T");
        int nvars = 0;
        ASSERT_EQ(v.input.dsOpen(ds, &nvars), 0);
        ASSERT_EQ(nvars, 2);
        // Variables are numbered from 1, so this is column x; the id column after it is there to
        // give the table a second variable.
        kavVarDesc d = varInfo(ds, 1);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(name(d), "x");
        dstest::ReadResult r = readAll(ds);
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.lastStatus, KAV_DS_END);
        EXPECT_TRUE(errors().empty()) << allLines();
        // Lets go of the data set while db still exists, before the next round deletes the file
        // and builds another one under the same path.
        kavhost::releaseAll();
    }
}

TEST_F(SqliteDataSets, ValuesNullsAndRowOrderAreServedAsStored) {
    fs::path dir = scratch("values");
    Db db(dir / "v.db");
    db.exec("CREATE TABLE items (item INTEGER, price REAL, name VARCHAR(6), note)");
    // The rows go in as rowid 3, 1, 2, so that serving them in rowid order can be told apart from
    // serving them in insertion order.
    db.exec("INSERT INTO items (rowid, item, price, name, note) VALUES (3, 1003, 0.1, 'c', 7), "
            "(1, 1001, 2.5, 'abcdefgh', 'x'), (2, 1002, NULL, NULL, 12.5)");
    kavDataSet *ds = input(db, "Items"); // members match tables without regard to case
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0][0].num, 1001); // rowid order
    EXPECT_EQ(r.rows[0][1].num, 2.5);
    // 'abcdefgh' has 8 characters and VARCHAR(6) allows 6. SQLite itself does not enforce the
    // length, so the value is stored whole and cut when it is served.
    EXPECT_EQ(r.rows[0][2].text, "abcdef"); // the declared width
    // The column note has no declared type and holds 'x', 12.5 and 7. The text makes it character,
    // the width is that of "12.5", which is 4, and shorter values are padded with blanks.
    EXPECT_EQ(r.rows[0][3].text, "x   ");   // the longest value, "12.5"
    // Compared as bits because == is false for a NaN, and because the exact missing pattern is
    // wanted, not just some NaN.
    EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[1][1].num), kavhost::kMissingBits);
    // A NULL in a character column is served as blanks over its full width of 6.
    EXPECT_EQ(r.rows[1][2].text, "      ");
    EXPECT_EQ(r.rows[1][3].text, "12.5");
    EXPECT_EQ(r.rows[2][1].num, 0.1);
    EXPECT_EQ(r.rows[2][3].text, "7   ");
    EXPECT_EQ(r.obsCounted, 3);
    // One warning for the truncated column, one note for the column of
    // numbers read as character because of one text.
    ASSERT_EQ(warnings().size(), 1u) << allLines();
    EXPECT_NE(warnings()[0].find("rowid 1: values of column name longer than its declared width 6"),
              std::string::npos)
        << warnings()[0];
    EXPECT_NE(allLines().find("column note holds numbers but is read as character, because of the text at rowid 1 ('x')"),
              std::string::npos)
        << allLines();
}

TEST_F(SqliteDataSets, AViewIsAnInputAndItsRowsAreNamedByObservation) {
    fs::path dir = scratch("view");
    Db db(dir / "v.db");
    db.exec("CREATE TABLE t (a REAL, b TEXT)");
    db.exec("INSERT INTO t VALUES (1, 'x'), (2, 'oops'), (3, 'z')");
    // The order comes from the view itself, the reverse of the table's: a = 3 is served first.
    db.exec("CREATE VIEW v AS SELECT b AS a2, a * 10 AS scaled FROM t ORDER BY a DESC");
    kavDataSet *ds = input(db, "v");
    dstest::ReadResult r = readAll(ds);
    ASSERT_EQ(r.rows.size(), 3u);
    // The row with a = 3 comes first, so scaled is 3 * 10 = 30. The last row is a = 1, whose 'x'
    // is padded to the 4 characters of 'oops'.
    EXPECT_EQ(r.rows[0][1].num, 30);
    EXPECT_EQ(r.rows[2][0].text, "x   ");
    // A CASE expression carries no declared type, so n is judged by its values 1, 'two', 3, and
    // the single text makes it character.
    db.exec("CREATE VIEW bad AS SELECT CASE WHEN a = 2 THEN 'two' ELSE a END AS n, "
            "CAST(a AS REAL) AS m FROM t");
    kavDataSet *bad = input(db, "bad");
    ASSERT_EQ(v.input.dsOpen(bad, nullptr), 0);
    EXPECT_EQ(varInfo(bad, 1).type, KAV_VAR_CHARACTER); // no declared type: one text decides
}

TEST_F(SqliteDataSets, AValueThatDoesNotFitItsColumnIsAnErrorNamingTableColumnAndRowid) {
    // One stored value that its column cannot serve, and the tail of the error it must cause.
    struct Case {
        const char *declared;
        const char *value;
        const char *message; // after the data set's name
    };
    // SQLite stores each of these without complaint: a text that is no number stays a text in a
    // REAL or INTEGER column, 9e999 overflows to infinity, and a blob stays a blob in a TEXT
    // column. The engine therefore has to find them when it reads.
    const Case cases[] = {
        {"REAL", "'abc'", ", rowid 2: column x is numeric (declared REAL) but holds the text 'abc'."},
        {"INTEGER", "''", ", rowid 2: column x is numeric (declared INTEGER) but holds the text ''."},
        {"REAL", "9e999", ", rowid 2: the value inf of column x is not a finite number."},
        {"", "-9e999", ", rowid 2: the value -inf of column x is not a finite number."},
        {"TEXT", "x'00ff'", ", rowid 2: column x holds a blob, which is neither a number nor a text."},
    };
    fs::path dir = scratch("misfit");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Drops the log of the case before, so that the count of exactly one error below belongs
        // to this case.
        lines.clear();
        Db db(dir / "m.db");
        db.exec(std::string("CREATE TABLE prices (x ") + c.declared + ")");
        // The bad value sits between two good rows, so the message must name rowid 2 and not
        // simply the first or the last row.
        db.exec(std::string("INSERT INTO prices VALUES (1), (") + c.value + "), (3)");
        kavDataSet *ds = input(db, "prices");
        int nvars = -1;
        // dsOpen still returns 0 for a data set with a bad value; the fault shows only in dsCheck
        // and in the log. A caller that looks at the result of dsOpen alone would miss it.
        EXPECT_EQ(v.input.dsOpen(ds, &nvars), 0);
        EXPECT_NE(v.input.dsCheck(ds), 0); // the module's "I/O error"
        ASSERT_EQ(errors().size(), 1u) << allLines();
        EXPECT_EQ(errors()[0], "ERROR: Data set IN.PRICES (table prices in database " + db.path() + ")" + c.message);
        kavhost::releaseAll();
    }
}

TEST_F(SqliteDataSets, AnInputThatCannotBeOpenedSaysWhy) {
    fs::path dir = scratch("open");
    {
        // The inner scope closes this connection before the file is opened as an input.
        Db db(dir / "ok.db");
        db.exec("CREATE TABLE t (a REAL)");
    }
    // The file needs contents: an empty file counts as an empty database and would not give the
    // "not a SQLite database" message.
    std::ofstream(dir / "junk.db") << "this is not a database, and it is longer than a page header........."
                                      "..............................................................";
    // A path that exists but is a directory, to separate "does not exist" from "is not a regular
    // file".
    fs::create_directory(dir / "adir.db");
    struct Case {
        std::string file, table, message;
    };
    const Case cases[] = {
        {(dir / "none.db").string(), "t", "the database file " + (dir / "none.db").string() + " does not exist."},
        {(dir / "ok.db").string(), "nosuch", "the database file " + (dir / "ok.db").string() +
                                                   " has no table or view named nosuch."},
        {(dir / "junk.db").string(), "t", "the file " + (dir / "junk.db").string() +
                                              " is not a SQLite database or is damaged (file is not a database)."},
        {(dir / "adir.db").string(), "t", "the database file " + (dir / "adir.db").string() +
                                              " is not a regular file."},
    };
    for (const Case &c : cases) {
        std::string why;
        // These faults are found when the input is opened: the result is null and the reason comes
        // back through why, unlike a bad value, which shows later through dsCheck.
        EXPECT_EQ(kavhost::sqlite::openInput(member("IN", c.table), c.file, &why), nullptr);
        EXPECT_EQ(why, c.message);
    }
}

TEST_F(SqliteDataSets, ALockedDatabaseIsWaitedForThenAnError) {
    fs::path dir = scratch("locked");
    Db db(dir / "l.db");
    db.exec("CREATE TABLE t (a REAL)");
    db.exec("INSERT INTO t VALUES (1)");
    // Opened before the lock is taken, because openInput already looks into the database (it can
    // tell that a table is missing). The lock is then met by dsOpen, which is what this test is
    // about.
    kavDataSet *ds = input(db, "t");
    // An exclusive transaction in the default journal mode keeps readers out too; BEGIN IMMEDIATE
    // would still let the engine read.
    db.exec("BEGIN EXCLUSIVE");
    db.exec("INSERT INTO t VALUES (2)");
    EXPECT_EQ(v.input.dsOpen(ds, nullptr), 0);
    EXPECT_NE(v.input.dsCheck(ds), 0);
    ASSERT_EQ(errors().size(), 1u) << allLines();
    // The 200 ms in the message is the timeout that SetUp put in place; the two have to change
    // together.
    EXPECT_NE(errors()[0].find("the database file " + db.path() +
                               " is locked by another connection; it was still locked after 200 ms of waiting"),
              std::string::npos)
        << errors()[0];
    // Undoes the insert of 2 as well as freeing the file, which is why the second reading finds
    // one row.
    db.exec("ROLLBACK");
    // Free again: the data set is learnt afresh when it is opened again.
    kavhost::releaseAll();
    lines.clear();
    dstest::ReadResult r = readAll(input(db, "t"));
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_TRUE(errors().empty()) << allLines();
}

// --- outputs ------------------------------------------------------------------

class SqliteOutputs : public SqliteDataSets {
protected:
    // The counterpart of input() for library OUT. Getting a data set here does not mean it can be
    // written; that comes out in checkStepDataSets or while writing.
    kavDataSet *output(const Db &db, const std::string &table) {
        std::string why;
        kavDataSet *ds = kavhost::sqlite::openOutput(member("OUT", table), db.path(), &why);
        EXPECT_NE(ds, nullptr) << why;
        return ds;
    }
    // Two rows, for example (10, 2) and (11, missing) for value 10. The missing value must arrive
    // as NULL, and the label with a comma and double quotes must arrive unchanged.
    void writeKpis(kavDataSet *ds, double value) {
        writeAll(ds, {{"revenue", "Revenue"}, {"margin", "Margin, in \"money\""}},
                 {{value, 2}, {value + 1, kavhost::hostMissingValue()}});
    }
};

TEST_F(SqliteOutputs, AStepsOutputsReplaceTheirTablesOnlyWhenItCommits) {
    fs::path dir = scratch("commit");
    Db db(dir / "o.db");
    // The old table has one column named old, which the new one lacks, so a replacement cannot be
    // mistaken for the old contents.
    db.exec("CREATE TABLE kpiout (old TEXT)");
    db.exec("INSERT INTO kpiout VALUES ('from before')");
    db.exec("CREATE VIEW kpiview AS SELECT * FROM kpiout");

    // A step whose input failed: nothing is written, the old table stays.
    kavhost::beginOutputGroup();
    writeKpis(output(db, "kpiout"), 10);
    // Read through the test's own connection while the group is still open: the rows handed over
    // so far are not visible outside, and the reader is not blocked.
    EXPECT_EQ(db.rows("SELECT * FROM kpiout"), (std::vector<std::vector<std::string>>{{"from before"}}));
    // With false the group is dropped. The reason given here becomes part of the error for the
    // output, and the call returns false.
    EXPECT_FALSE(kavhost::endOutputGroup(false, "an input could not be read to its end"));
    EXPECT_EQ(db.rows("SELECT * FROM kpiout"), (std::vector<std::vector<std::string>>{{"from before"}}));
    // After a dropped group neither kav_labels nor another object whose name begins with kav is
    // left in the database.
    EXPECT_EQ(db.rows("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'kav%'"),
              (std::vector<std::vector<std::string>>{{"0"}}));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "ERROR: The output OUT.KPIOUT of the step is not written because an input could not be "
                           "read to its end; what earlier runs wrote there stays as it was.");
    kavhost::releaseAll();

    // A step that commits: two outputs in one transaction, labels beside them.
    lines.clear();
    kavhost::beginOutputGroup();
    // Asked for as KPIOUT, but the existing table kpiout is the one replaced, and its labels are
    // filed under kpiout.
    kavDataSet *kpi = output(db, "KPIOUT");
    writeKpis(kpi, 20);
    // An output without rows still gets its table and its label; the count of 0 further down would
    // fail to prepare if msgout did not exist.
    writeAll(output(db, "msgout"), {{"msgID", "Message ID"}}, {});
    EXPECT_EQ(db.rows("SELECT * FROM kpiout"), (std::vector<std::vector<std::string>>{{"from before"}}));
    // True commits both outputs. The reason text matters only when the group is dropped.
    EXPECT_TRUE(kavhost::endOutputGroup(true, "unused"));
    // typeof shows that numbers are stored as REAL even when they are whole, hence "20.0" and not
    // "20".
    EXPECT_EQ(db.rows("SELECT revenue, margin, typeof(revenue) FROM kpiout"),
              (std::vector<std::vector<std::string>>{{"20.0", "2.0", "real"}, {"21.0", "NULL", "real"}}));
    // A view refers to its table by name, so SELECT * in kpiview now yields the new columns.
    EXPECT_EQ(db.rows("SELECT * FROM kpiview"), db.rows("SELECT * FROM kpiout")); // the view survives
    EXPECT_EQ(db.rows("SELECT member, name, label FROM kav_labels ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"kpiout", "revenue", "Revenue"},
                                                     {"kpiout", "margin", "Margin, in \"money\""},
                                                     {"msgout", "msgID", "Message ID"}}));
    EXPECT_EQ(db.rows("SELECT count(*) FROM msgout"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_NE(allLines().find("NOTE: The data set OUT.KPIOUT has 2 observations and 2 variables."), std::string::npos);
    kavhost::TableContents back;
    // The contents can be fetched from the output after the commit, as long as releaseAll has not
    // been called.
    ASSERT_TRUE(kavhost::outputContents(kpi, &back));
    EXPECT_EQ(back.names, (std::vector<std::string>{"revenue", "margin"}));
    EXPECT_EQ(back.labels[1], "Margin, in \"money\"");
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_TRUE(std::isnan(back.rows[1][1]));
    kavhost::releaseAll();

    // The next run replaces the labels of its member, not the others'.
    kavhost::beginOutputGroup();
    // Now kpiout has the single column units. Its old labels revenue and margin must go, while the
    // msgout label of the earlier group stays.
    writeAll(output(db, "kpiout"), {{"units", "Units"}}, {{5}});
    EXPECT_TRUE(kavhost::endOutputGroup(true, "unused"));
    EXPECT_EQ(db.rows("SELECT member, name FROM kav_labels ORDER BY member, rowid"),
              (std::vector<std::vector<std::string>>{{"kpiout", "units"}, {"msgout", "msgID"}}));
}

TEST_F(SqliteOutputs, ALockedDatabaseFailsTheOutputAndKeepsTheOldTable) {
    fs::path dir = scratch("out-locked");
    Db db(dir / "o.db");
    db.exec("CREATE TABLE kpiout (old TEXT)");
    db.exec("INSERT INTO kpiout VALUES ('kept')");
    // An immediate transaction takes the write lock but still admits readers, so it is the writing
    // that fails here.
    db.exec("BEGIN IMMEDIATE"); // another writer holds the database
    kavhost::beginOutputGroup();
    kavDataSet *ds = output(db, "kpiout");
    writeKpis(ds, 1);
    // The failure is known before the group ends, so a caller can ask for it while the step is
    // still running.
    EXPECT_TRUE(kavhost::outputFailed(ds));
    EXPECT_EQ(outputFailures, 1);
    ASSERT_FALSE(errors().empty());
    EXPECT_NE(errors()[0].find("The data set OUT.KPIOUT cannot be written: the database file " + db.path() +
                               " is locked by another connection"),
              std::string::npos)
        << errors()[0];
    // Even when told to commit, the group must not replace the table, since its output has already
    // failed.
    kavhost::endOutputGroup(true, "unused");
    db.exec("ROLLBACK");
    EXPECT_EQ(db.rows("SELECT * FROM kpiout"), (std::vector<std::vector<std::string>>{{"kept"}}));
}

TEST_F(SqliteOutputs, TheChecksBeforeAStepRefuseWhatCouldNotBeWritten) {
    fs::path dir = scratch("checks");
    Db db(dir / "o.db");
    db.exec("CREATE TABLE items (item REAL)");
    db.exec("CREATE VIEW summary AS SELECT * FROM items");
    // 200 bytes that do not begin with SQLite's header: not empty, and not a database.
    std::ofstream(dir / "junk.db") << std::string(200, 'x');
    std::string why;
    // openOutput hands back a data set even for a missing file, a junk file, a view or the labels
    // table. Refusing them is left to checkStepDataSets, which sees the whole step at once.
    auto out = [&](const std::string &file, const std::string &table) {
        kavDataSet *ds = kavhost::sqlite::openOutput(member("OUT", table), file, &why);
        EXPECT_NE(ds, nullptr) << why;
        return ds;
    };
    kavDataSet *in = input(db, "items");
    // The position in this list is the number a problem is reported under. 0 is the input; 6 is
    // the first output on decout and not at fault itself; 7 repeats it in upper case and gets the
    // blame.
    const std::vector<kavhost::StepDataSet> sets = {
        {in, "ITEMS="},
        {out(db.path(), "items"), "KPIOUT="},
        {out(db.path(), "summary"), "DECOUT="},
        {out(db.path(), "kav_labels"), "TRVOUT="},
        {out((dir / "none.db").string(), "kpiout"), "MSGOUT="},
        {out((dir / "junk.db").string(), "kpiout"), "ILDPOUT="},
        {out(db.path(), "decout"), "OPT1="},
        {out(db.path(), "DECOUT"), "OPT2="},
    };
    std::vector<kavhost::StepDataSetProblem> problems = kavhost::checkStepDataSets(sets);
    std::map<size_t, std::string> by;
    // Messages for the same set are joined, so a second, unexpected problem would break the exact
    // comparisons below.
    for (const auto &p : problems) by[p.set] += p.message;
    // Sets 1, 2, 3, 4, 5 and 7. The count is checked before the lookups because by[...] adds an
    // empty entry for a key that is not there.
    EXPECT_EQ(by.size(), 6u);
    EXPECT_EQ(by[1], "Option KPIOUT= would write the table items in database " + db.path() +
                         ", which is the input of option ITEMS=: an output may not replace an input of its own "
                         "step; the step does not run.");
    EXPECT_EQ(by[2], "The database file " + db.path() +
                         " has a view named summary, which an output does not replace (option DECOUT=); the step "
                         "does not run.");
    EXPECT_EQ(by[3], "The table kav_labels holds the labels of the outputs (option TRVOUT=); the step does not run.");
    EXPECT_EQ(by[4], "The database file " + (dir / "none.db").string() +
                         " does not exist (an empty file is an empty database) (option MSGOUT=); the step does "
                         "not run.");
    EXPECT_NE(by[5].find("is not a SQLite database or is damaged"), std::string::npos) << by[5];
    // The two names differ only in case and still count as one table, which the message spells as
    // the first output did.
    EXPECT_EQ(by[7], "Options OPT1= and OPT2= would both write the table decout in database " + db.path() +
                         "; the step does not run.");
}

// --- the column engine ----------------------------------------------------------

TEST_F(SqliteDataSets, ColumnsInMemoryAreServedWithoutText) {
    auto frame = std::make_shared<kavhost::frames::Frame>();
    frame->rows = 2;
    // Each column gives its name, whether it is text, its numbers, its texts and its declared
    // width. A width of 0 leaves it to the values: "abc" and "" give 3.
    frame->columns.push_back({"item", false, {1001, std::nan("")}, {}, 0});
    frame->columns.push_back({"name", true, {}, {"abc", ""}, 0});
    frame->columns.push_back({"code", true, {}, {"abcdef", "x"}, 4});
    dstest::ReadResult r = readAll(kavhost::frames::input(frame, "WORK.ITEMS"));
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].num, 1001);
    // The NaN that goes in is an ordinary one; what comes out must be the exact missing pattern.
    EXPECT_EQ(std::bit_cast<uint64_t>(r.rows[1][0].num), kavhost::kMissingBits);
    EXPECT_EQ(r.rows[0][1].text, "abc");
    EXPECT_EQ(r.rows[1][1].text, "   ");
    // A declared width of 4 cuts "abcdef" to "abcd" and causes the one warning, which names
    // observation 1.
    EXPECT_EQ(r.rows[0][2].text, "abcd");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], "WARNING: Data set WORK.ITEMS (a DataFrame), observation 1: values of variable code "
                             "longer than its declared width 4 are truncated.");

    auto bad = std::make_shared<kavhost::frames::Frame>();
    bad->rows = 2;
    // NaN passes as a missing value but infinity does not. It stands in the second row, and
    // observations are counted from 1, hence "observation 2".
    bad->columns.push_back({"price", false, {1, INFINITY}, {}, 0});
    kavDataSet *ds = kavhost::frames::input(bad, "WORK.PRICES");
    // As with a table, dsOpen returns 0 and dsCheck reports the fault.
    EXPECT_EQ(v.input.dsOpen(ds, nullptr), 0);
    EXPECT_NE(v.input.dsCheck(ds), 0);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "ERROR: Data set WORK.PRICES (a DataFrame), observation 2: the value inf of numeric "
                           "variable price is not a finite number.");
}

// --- kav run ------------------------------------------------------------------------

// A copy of the bundled example whose inputs are tables of one database and
// whose outputs go to another.
struct Case {
    // in and out are full paths for the test's own connections. The run itself is given the bare
    // names in.db and out.db, which is why those appear in the expected messages.
    fs::path dir;
    std::string in, out;
};

// Builds a directory ready for a run: in.db filled by the csv-to-sqlite script, program.kav with
// its output library switched to out.db, and an out.db that already holds a kpiout table. An empty
// dir means a scratch directory named after the case.
Case sqliteCase(const std::string &name, const fs::path &dir = {}) {
    Case c;
    c.dir = dir.empty() ? scratch("cli-" + name) : dir;
    kavtest::copyExample(c.dir.string(), {".csv"});
    c.in = (c.dir / "in.db").string();
    c.out = (c.dir / "out.db").string();
    kavtest::CommandResult r = kavtest::runCommand("/usr/bin/python3 " + kavtest::shellQuote(std::string(KAV_SOURCE_DIR) +
                                                   "/tools/csv-to-sqlite") + " " + kavtest::shellQuote(c.dir.string()) +
                                                   " " + kavtest::shellQuote(c.in));
    EXPECT_EQ(r.status, 0) << r.output;
    std::string program = kavtest::readFile(std::string(KAV_SOURCE_DIR) + "/examples/promo/program.kav");
    const std::string libname = "LIBNAME out 'out';";
    // The LIBNAME statement must occur in the example exactly as written above: if find came back
    // with npos, replace would throw std::out_of_range.
    program.replace(program.find(libname), libname.size(), "LIBNAME out SQLITE 'out.db';");
    std::ofstream(c.dir / "program.kav") << program;
    {
        // The scope closes the connection before the run starts. The row 'kept' is what the fault
        // tests look for afterwards, to show that a failed run left the old table alone.
        Db out(c.dir / "out.db");
        out.exec("CREATE TABLE kpiout (old TEXT)");
        out.exec("INSERT INTO kpiout VALUES ('kept')");
    }
    return c;
}

// Runs in the case's directory so that the relative database names resolve there. The prefix is
// placed directly before the program and is not quoted, so it must already be valid shell text.
kavtest::CommandResult kavRun(const Case &c, const std::string &prefix = "") {
    return kavtest::runCommand("cd " + kavtest::shellQuote(c.dir.string()) + " && " + prefix +
                               kavtest::shellQuote(KAV_EXE_PATH) + " run program.kav --quiet --lib WORK=sqlite:in.db");
}

// The rows of a query on a database file the test did not make.
std::vector<std::vector<std::string>> tableRows(const std::string &file, const std::string &sql) {
    // Opened read-only so that a missing file is an error here; a plain sqlite3_open would offer
    // an empty database instead.
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
    auto rows = queryRows(h, sql);
    sqlite3_close(h);
    return rows;
}

const std::vector<std::vector<std::string>> kKept = {{"kept"}};

TEST(SqliteRuns, TheBundledExampleRunsFromOneDatabaseIntoAnother) {
    Case c = sqliteCase("ok");
    kavtest::CommandResult r = kavRun(c);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tableRows(c.out, "SELECT count(*) FROM ildpout"), (std::vector<std::vector<std::string>>{{"2600"}}));
    EXPECT_EQ(tableRows(c.out, "SELECT label FROM kav_labels WHERE member = 'kpiout' AND name = 'baseRevenue'"),
              (std::vector<std::vector<std::string>>{{"Base Revenue"}}));
    // The commands that read a finished run read CSV libraries only, and say so.
    for (const char *command : {"report", "export"}) {
        kavtest::CommandResult rr = kavtest::runCommand(
            "cd " + kavtest::shellQuote(c.dir.string()) + " && " + kavtest::shellQuote(KAV_EXE_PATH) + " " +
            command + " program.kav --lib WORK=sqlite:in.db" + (std::string(command) == "export" ? " --xlsx x.xlsx" : ""));
        EXPECT_EQ(rr.status, 2) << rr.output;
        EXPECT_NE(rr.output.find("is in a SQLite library; report, explain and export read CSV libraries only."),
                  std::string::npos)
            << rr.output;
    }
}

TEST(SqliteRuns, FaultsOfTheDatabaseEndWithExitStatus2AndLoseNothing) {
    // One way to break a finished case, applied between sqliteCase and the run, with the message
    // and exit status expected from it.
    struct Fault {
        std::string name;
        std::function<void(const Case &)> make; // breaks the case
        std::string message;                    // in the log
        int status = 2;
    };
    const std::vector<Fault> faults = {
        {"missing-input", [](const Case &c) { fs::remove(c.in); },
         "cannot be opened: the database file in.db does not exist."},
        {"damaged-input",
         [](const Case &c) {
             // Opening for both reading and writing keeps the file's contents. The 23 bytes
             // overwrite its beginning, including the 16-byte signature by which SQLite knows its
             // files, and leave the rest in place.
             std::fstream f(c.in, std::ios::in | std::ios::out | std::ios::binary);
             f.write("garbage garbage garbage", 23);
         },
         "is not a SQLite database or is damaged"},
        {"missing-output", [](const Case &c) { fs::remove(c.out); },
         "The database file out.db does not exist (an empty file is an empty database) (option MSGOUT=); "
         "the step does not run."},
        {"bad-value",
         [](const Case &c) {
             sqlite3 *h = nullptr;
             sqlite3_open(c.in.c_str(), &h);
             // curprice is declared REAL, but SQLite keeps 'cheap' as text, so the database itself
             // stays sound and only this value is wrong. Should the update not take effect, the
             // expected message would be missing and the test would fail.
             sqlite3_exec(h, "UPDATE ilinfo SET curprice = 'cheap' WHERE rowid = 7", nullptr, nullptr, nullptr);
             sqlite3_close(h);
         },
         "Data set WORK.ILINFO (table ilinfo in database in.db), rowid 7: column curprice is numeric (declared "
         "REAL) but holds the text 'cheap'.",
         1}, // bad data, as in a CSV file: the reader's I/O error, status KAVRC_IOERROR
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        Case c = sqliteCase(f.name);
        f.make(c);
        kavtest::CommandResult r = kavRun(c);
        EXPECT_EQ(r.status, f.status) << r.output;
        EXPECT_NE(r.output.find(f.message), std::string::npos) << r.output;
        // The missing-output case has deleted out.db, so there may be no old table to look at.
        if (fs::exists(c.out)) {
            EXPECT_EQ(tableRows(c.out, "SELECT * FROM kpiout"), kKept);
        }
    }
}

TEST(SqliteRuns, ALockedDatabaseIsWaitedForThenTheStepFails) {
    // Which database the other connection locks, how strongly, and the message the run must end
    // with.
    struct Lock {
        bool output;     // the outputs' database, else the inputs'
        const char *sql; // what the other connection holds
        std::string message;
    };
    // The weaker lock is enough to stop the outputs, as it bars other writers. The inputs are only
    // read, so they need an exclusive lock to be blocked. The wait is 5 s here: kav runs as a
    // process of its own, which the 200 ms of the SqliteDataSets fixture do not reach.
    const Lock locks[] = {
        {true, "BEGIN IMMEDIATE",
         "cannot be written: the database file out.db is locked by another connection; it was still locked "
         "after 5 s of waiting"},
        {false, "BEGIN EXCLUSIVE",
         "cannot be opened: the database file in.db is locked by another connection; it was still locked after "
         "5 s of waiting"},
    };
    for (const Lock &l : locks) {
        Case c = sqliteCase(l.output ? "locked-out" : "locked-in");
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open((l.output ? c.out : c.in).c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, l.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        if (!l.output) {
            // A change that is never committed; the ROLLBACK after the run undoes it.
            ASSERT_EQ(sqlite3_exec(h, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        kavtest::CommandResult r = kavRun(c);
        // Released only once the run has ended, so the lock outlasts the whole wait.
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(l.message), std::string::npos) << r.output;
        EXPECT_EQ(tableRows(c.out, "SELECT * FROM kpiout"), kKept);
    }
}

TEST(SqliteRuns, AReadOnlyDatabaseServesInputsAndRefusesOutputs) {
    // Root may write any file: the run then goes as another user, in a
    // directory of /tmp with a copy of kav and its module that user can reach.
    const bool root = geteuid() == 0;
    // mkdtemp writes the final name over the X's, so this must be a writable array and is read
    // only after the call. Without root, dir stays empty and sqliteCase picks its usual scratch
    // directory.
    char tmpl[] = "/tmp/kav-readonly-XXXXXX";
    fs::path dir;
    if (root) {
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    Case c = sqliteCase("readonly", dir);
    std::string prefix;
    if (root) {
        fs::path bin = c.dir / "bin";
        fs::create_directories(bin);
        fs::copy_file(KAV_EXE_PATH, bin / "kav");
        fs::copy_file(KAV_MODULE_PATH, bin / "liboxlkav.so");
        // mkdtemp makes a directory that only its owner may enter, so it has to be handed to the
        // user the run goes as. The iterator in the next line visits what is inside the directory
        // but not the directory itself.
        ASSERT_EQ(::chown(c.dir.c_str(), 65534, 65534), 0);
        for (const auto &e : fs::recursive_directory_iterator(c.dir)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
        // Drops to user and group 65534 with no further groups, and points KAV_MODULE at the
        // copied module.
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ KAV_MODULE=" +
                 kavtest::shellQuote((bin / "liboxlkav.so").string()) + " ";
    }
    // Comes after the case is built, since out.db had to be written first. With write permission
    // gone for everyone, even the owner of the file is refused, though root would not be; hence
    // the change of user.
    fs::permissions(c.out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(c.in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // kavRun always starts KAV_EXE_PATH, so the command is put together here to be able to start
    // the copy instead.
    std::string kav = geteuid() == 0 ? (c.dir / "bin" / "kav").string() : std::string(KAV_EXE_PATH);
    kavtest::CommandResult r = kavtest::runCommand("cd " + kavtest::shellQuote(c.dir.string()) + " && " + prefix +
                                                   kavtest::shellQuote(kav) +
                                                   " run program.kav --quiet --lib WORK=sqlite:in.db");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("The database file out.db is read-only (Permission denied) (option MSGOUT=); the step "
                            "does not run."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("in.db"), std::string::npos) << r.output; // the inputs were read
    EXPECT_EQ(tableRows(c.out, "SELECT * FROM kpiout"), kKept);
    // Only the directory made in /tmp is removed; a scratch directory stays for inspection like
    // those of the other tests.
    if (root) fs::remove_all(c.dir);
}

} // namespace
