// The SQLite library engine (see host/sqlite_engine.h).
#include "host/sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "host/ascii.h"
#include "host/printable.h"
#include "host/runtime.h"
#include "host/table_engine.h"

namespace kavhost::sqlite {

namespace {

// Read by connect() for each new connection, so a changed value reaches connections opened
// afterwards, not those already open. Atomic because it is a global that may be set and read from
// different threads.
std::atomic<int> gBusyTimeout{kDefaultBusyTimeoutMs};

// An identifier in double quotes, for SQL text.
std::string quoted(const std::string &name) {
    // A quote inside the name is doubled, as SQL requires: a"b becomes "a""b". Without that, such
    // a name would end the identifier early and the rest would be parsed as SQL.
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}
// A value as it may appear in a message: printable, short.
std::string shown(const char *p, size_t n) {
    // The limit counts bytes of the value before printable() runs. A text of 50 bytes shows its
    // first 40 and then "...". A null pointer shows as an empty text.
    size_t limit = n < 40 ? n : 40;
    std::string out = printable(std::string_view(p ? p : "", p ? limit : 0));
    if (n > limit) out += "...";
    return out;
}
// Resolves links and relative parts, so different spellings of one file give one key for
// databaseFor() and place(). A path that cannot be resolved is used as it was given.
std::string realPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    std::string key = real ? std::string(real) : path;
    std::free(real);
    return key;
}
// "data.db" gives ".", "/data.db" gives "/", and "/a/data.db" gives "/a". The root needs its own
// case because cutting at position 0 would leave an empty path.
std::string directoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
// Whole seconds are written as seconds, everything else as milliseconds: 5000 gives "5 s", 1500
// gives "1500 ms", and 0 gives "0 s".
std::string seconds(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Why a call on the database failed, in words that follow "the database F ...".
std::string failure(sqlite3 *db, int rc, const std::string &file) {
    // Connections report extended codes, whose low byte is the primary code. SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF is 5, SQLITE_BUSY, so the switch needs one case per family.
    const int primary = rc & 0xFF;
    // The connection's message describes its most recent call only. Callers must therefore come
    // here before they run anything else on db, a ROLLBACK or COMMIT included. Without a
    // connection only the general text for rc is available.
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const std::string said = printable(msg ? msg : sqlite3_errstr(rc));
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the database file " + file + " is locked by another connection; it was still locked after " +
               seconds(busyTimeout()) + " of waiting (" + said + ").";
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return "the file " + file + " is not a SQLite database or is damaged (" + said + ").";
    case SQLITE_READONLY:
        return "the database file " + file + " is read-only (" + said + ").";
    case SQLITE_CANTOPEN:
        return "the database file " + file + " cannot be opened (" + said + ").";
    case SQLITE_FULL:
        return "the disk of the database file " + file + " is full (" + said + ").";
    default:
        return "the database file " + file + " failed: " + said + ".";
    }
}

// A connection with the engine's settings. NULL with *error.
sqlite3 *connect(const std::string &file, bool write, std::string *error) {
    // Checking the path first gives a missing file its own plain message. The open flags below
    // leave out SQLITE_OPEN_CREATE, so a missing database is never created here.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        // errno is saved at once, since building the message strings may change it.
        int err = errno;
        *error = err == ENOENT || err == ENOTDIR ? "the database file " + file + " does not exist."
                                                : "the database file " + file + " cannot be reached: " +
                                                      std::strerror(err) + ".";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the database file " + file + " is not a regular file.";
        return nullptr;
    }
    sqlite3 *db = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use one
    // connection at the same time.
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = failure(db, rc, file);
        // sqlite3_open_v2 usually hands back a connection even when it fails. It carries the error
        // message and still has to be closed, after failure() has read it. Closing NULL does
        // nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // SQLite retries a locked database for up to this long before a call returns SQLITE_BUSY. With
    // 0 it does not wait at all.
    sqlite3_busy_timeout(db, busyTimeout());
    return db;
}

// One statement, finalized when it goes.
class Statement {
public:
    Statement() = default;
    ~Statement() { reset(); }
    // The object owns its statement, so a copy would finalize the same statement twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    // Drops the statement held before, so one object can serve several queries in turn. When
    // preparing fails SQLite sets the pointer to NULL, and the object then tests false.
    int prepare(sqlite3 *db, const std::string &sql) {
        reset();
        return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
    void reset() {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    sqlite3_stmt *get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// No message is fetched here. Callers pass the returned code to failure(), which reads the text
// from the connection.
int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The table or view a member names: its type ("table", "view") and its name
// as the schema spells it. rc SQLITE_OK and an empty type when there is none.
int lookUp(sqlite3 *db, const std::string &member, std::string *type, std::string *name) {
    // NOCASE folds ASCII letters only, in line with SQLite's own matching of table names. Asking
    // for "sales" finds a table created as "Sales", and *name then receives "Sales".
    Statement s;
    int rc = s.prepare(db, "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view') AND "
                           "name = ?1 COLLATE NOCASE");
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(s.get(), 1, member.c_str(), static_cast<int>(member.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(s.get());
    // *type is cleared even when no row comes, so callers can tell "no such table" from a failed
    // query. *name is written only when a row is found.
    type->clear();
    if (rc == SQLITE_ROW) {
        *type = reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0));
        *name = reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 1));
        return SQLITE_OK;
    }
    // SQLITE_DONE without a row means the name is free, which is no error.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// --- inputs -------------------------------------------------------------------------

enum class Affinity { Numeric, Text, None };

// SQLite's rules of type affinity for a declared type.
Affinity affinityOf(const char *declared) {
    // A column without a declared type has none here, and neither has an expression in a view, for
    // which SQLite reports no declared type. The values found by scan() then decide how the column
    // is read.
    if (!declared || !*declared) return Affinity::None;
    std::string t = upperAscii(declared);
    // The tests run in SQLite's order and the first match wins, wherever it stands in the word:
    // "BIGINT" is numeric, and so is "POINT". "DATE" matches none of the tests and ends up
    // numeric, so scan() refuses a DATE column that holds texts.
    if (t.find("INT") != std::string::npos) return Affinity::Numeric;
    if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
        t.find("TEXT") != std::string::npos)
        return Affinity::Text;
    if (t.find("BLOB") != std::string::npos) return Affinity::None;
    return Affinity::Numeric; // REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL, ...
}

// The n of a declared CHAR(n) or VARCHAR(n); 0 when none is declared or it
// is no width a variable can have.
int32_t declaredWidth(const char *declared) {
    if (!declared) return 0;
    std::string t = upperAscii(declared);
    // Works on the upper-cased type, so "varchar( 20 )" gives 20. "TEXT" gives 0 as it has no
    // CHAR, and "CHAR(10,2)" gives 0 because a comma follows the digits.
    size_t c = t.find("CHAR");
    if (c == std::string::npos) return 0;
    size_t open = t.find('(', c);
    if (open == std::string::npos) return 0;
    size_t i = open + 1;
    while (i < t.size() && t[i] == ' ') ++i;
    long n = 0;
    size_t digits = 0;
    // Reading stops after six digits, which keeps n far from overflow. A seventh digit is then
    // found where ')' is expected, and the width counts as not declared.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 6) {
        n = n * 10 + (t[i] - '0');
        ++i;
        ++digits;
    }
    while (i < t.size() && t[i] == ' ') ++i;
    if (digits == 0 || i >= t.size() || t[i] != ')' || n < 1 || n > 32767) return 0;
    return static_cast<int32_t>(n);
}

// Reads one table or view over a connection of its own. scan() goes through all rows to settle
// types and widths and leaves its read transaction open; begin() prepares the query again in that
// transaction, next() steps it, and number() and text() give the values of the current row. end()
// finishes the pass but keeps the connection, so another begin() can follow.
class TableSource : public table::Source {
public:
    TableSource(std::string file, std::string member) : file_(std::move(file)), member_(std::move(member)) {}
    // The statement must go before the connection: sqlite3_close refuses to close while a
    // statement is still open, and the member's own destructor would run only after this body.
    ~TableSource() override {
        end();
        stmt_.reset();
        sqlite3_close(db_);
    }

    // The connection and the table; false with *error.
    bool attach(std::string *error) {
        // The connection is opened once and then kept until the object is destroyed, so scan() and
        // begin() can both call this freely.
        if (db_) return true;
        db_ = connect(file_, false, error);
        if (!db_) return false;
        std::string type;
        int rc = lookUp(db_, member_, &type, &name_);
        if (rc != SQLITE_OK) return fail(rc, error);
        if (type.empty()) {
            *error = "the database file " + file_ + " has no table or view named " + printable(member_) + ".";
            return false;
        }
        // Views have no rowid to sort by, so prepareSelect() needs to know which kind it reads.
        view_ = type == "view";
        return true;
    }

    // Only prepares the query and reads its column names; no row is stepped. It uses a statement
    // of its own, so stmt_ and any pass in progress are left alone.
    bool names(std::vector<std::string> *out, std::string *error) override {
        if (!attach(error)) return false;
        Statement s;
        bool rowid = false;
        int rc = prepareSelect(&s, &rowid);
        if (rc != SQLITE_OK) return fail(rc, error);
        out->clear();
        std::map<std::string, int> seen;
        // When the query selects the rowid as column 0, the table's own columns start at 1.
        // Messages count from the user's side: i = 1 with first = 1 is reported as column 1.
        const int first = rowid ? 1 : 0;
        for (int i = first; i < sqlite3_column_count(s.get()); ++i) {
            const char *n = sqlite3_column_name(s.get(), i);
            std::string name = n ? n : "";
            if (name.empty() || name.size() > KAV_NAME_WIDTH) {
                *error = "column " + std::to_string(i + 1 - first) + " has " +
                         (name.empty() ? "no name" : "a name longer than " + std::to_string(KAV_NAME_WIDTH) +
                                                         " characters") + ".";
                return false;
            }
            // The map goes from the upper-cased name to the column's position, so "Id" and "ID"
            // collide and the message can name both columns. Names of a table are already
            // distinct, but a quoted or computed view column can differ in surprising ways.
            auto [it, fresh] = seen.emplace(upperAscii(name), i + 1 - first);
            if (!fresh) {
                *error = "the column name " + printable(name) + " of column " + std::to_string(i + 1 - first) +
                         " repeats column " + std::to_string(it->second) +
                         " (names are compared without regard to case).";
                return false;
            }
            out->push_back(name);
        }
        return true;
    }

    bool scan(std::vector<table::Variable> *vars, int64_t *observations, std::vector<std::string> *notes,
              std::string *error) override {
        // Ends any earlier pass and its transaction first, since BEGIN fails inside an open
        // transaction.
        end();
        if (!attach(error)) return false;
        // One snapshot for the scan and the pass that follows.
        int rc = exec(db_, "BEGIN");
        if (rc != SQLITE_OK) return fail(rc, error);
        inTransaction_ = true;
        rc = prepareSelect(&stmt_, &rowid_);
        if (rc != SQLITE_OK) return fail(rc, error);
        sqlite3_stmt *s = stmt_.get();
        const int first = rowid_ ? 1 : 0;
        const size_t n = static_cast<size_t>(sqlite3_column_count(s) - first);
        struct Seen {
            Affinity affinity = Affinity::None;
            // Bytes from CHAR(n), 0 when there is no usable width. Filled for Text affinity only.
            int32_t declared = 0;
            // Length in bytes of the longest value as text. It sets the width of a character
            // column that declares none.
            size_t longest = 0;
            bool text = false;      // holds a text value
            bool number = false;    // holds a number
            std::string textAt;     // the first text value and where
            std::string infiniteAt; // the first number that is not finite
            // The first row whose text is longer than the declared width; later ones are not
            // recorded, so a column gets one warning at most.
            std::string truncatedAt;
        };
        std::vector<Seen> seen(n);
        vars->assign(n, table::Variable{});
        for (size_t i = 0; i < n; ++i) {
            const int c = static_cast<int>(i) + first;
            const char *decl = sqlite3_column_decltype(s, c);
            seen[i].affinity = affinityOf(decl);
            seen[i].declared = seen[i].affinity == Affinity::Text ? declaredWidth(decl) : 0;
            (*vars)[i].name = sqlite3_column_name(s, c);
        }
        int64_t rows = 0;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            ++rows;
            for (size_t i = 0; i < n; ++i) {
                const int c = static_cast<int>(i) + first;
                Seen &k = seen[i];
                switch (sqlite3_column_type(s, c)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT: {
                    k.number = true;
                    double v = sqlite3_column_double(s, c);
                    // Infinity is refused at once only where the column is certainly numeric. An
                    // undeclared column may still turn out to be character because of a later
                    // text, so its case is remembered and settled after the last row.
                    if (!std::isfinite(v) && k.infiniteAt.empty()) {
                        k.infiniteAt = ", " + at(rows) + ": the value " + (v > 0 ? "inf" : "-inf") + " of column " +
                                       printable((*vars)[i].name) + " is not a finite number.";
                        if (k.affinity == Affinity::Numeric) return fail(k.infiniteAt, error);
                    }
                    if (k.affinity != Affinity::Numeric) {
                        // Asking for the bytes converts the number to text, so 12.5 counts 4. This
                        // has to follow the type and the double, because the column's type is no
                        // longer defined after a conversion.
                        size_t len = static_cast<size_t>(sqlite3_column_bytes(s, c)); // its text
                        if (len > k.longest) k.longest = len;
                    }
                    break;
                }
                case SQLITE_TEXT: {
                    // The text is fetched before its length: a conversion to UTF-8 happens in the
                    // first call, and the length must be that of the converted text.
                    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                    size_t len = static_cast<size_t>(sqlite3_column_bytes(s, c));
                    // SQLite turns a text that looks like a number into one when it is stored in a
                    // numeric column, but keeps others, such as 'abc', as text. Those have no
                    // numeric value to read, so the table is refused.
                    if (k.affinity == Affinity::Numeric)
                        return fail(", " + at(rows) + ": column " + printable((*vars)[i].name) +
                                        " is numeric (declared " + printable(sqlite3_column_decltype(s, c)) +
                                        ") but holds the text '" + shown(p, len) + "'.",
                                    error);
                    if (!k.text) k.textAt = at(rows) + " ('" + shown(p, len) + "')";
                    k.text = true;
                    if (len > k.longest) k.longest = len;
                    if (k.declared && len > static_cast<size_t>(k.declared) && k.truncatedAt.empty())
                        k.truncatedAt = at(rows);
                    break;
                }
                default:
                    return fail(", " + at(rows) + ": column " + printable((*vars)[i].name) +
                                    " holds a blob, which is neither a number nor a text.",
                                error);
                }
            }
        }
        // The loop also stops on errors such as a lock or a damaged page. Types worked out from
        // only part of the rows must not be used.
        if (rc != SQLITE_DONE) return fail(rc, error);
        for (size_t i = 0; i < n; ++i) {
            table::Variable &v = (*vars)[i];
            const Seen &k = seen[i];
            // A column without affinity is numeric until a text is seen. Values 1 and 2.5 make it
            // numeric, 1 and 'abc' make it character with width 3. One that is empty or holds only
            // nulls is numeric too.
            const bool numeric = k.affinity == Affinity::Numeric || (k.affinity == Affinity::None && !k.text);
            if (numeric) {
                // No text turned up, so the column stays numeric and the infinity remembered above
                // is an error after all.
                if (!k.infiniteAt.empty()) return fail(k.infiniteAt, error);
                v.type = KAV_VAR_NUMERIC;
                v.width = 8;
                continue;
            }
            v.type = KAV_VAR_CHARACTER;
            // A declared width wins even over longer values. Otherwise the longest value decides,
            // with at least 1, so that a column of nulls or empty texts still has a valid width.
            v.width = k.declared ? k.declared
                                 : static_cast<int32_t>(std::min<size_t>(std::max<size_t>(k.longest, 1), INT32_MAX));
            if (k.affinity == Affinity::None && k.number)
                notes->push_back("NOTE: : column " + printable(v.name) +
                                 " holds numbers but is read as character, because of the text at " + k.textAt +
                                 ".");
            if (!k.truncatedAt.empty())
                notes->push_back("WARNING: , " + k.truncatedAt +
                                 ": values of column " + printable(v.name) + " longer than its declared width " +
                                 std::to_string(k.declared) + " are truncated.");
        }
        // Kept as the reference for the pass: begin() compares the column count with it, and
        // next() checks each value against these types.
        vars_ = *vars;
        *observations = rows;
        // Only the statement goes. The transaction stays open, so the rows begin() reads next are
        // the ones scanned here.
        stmt_.reset();
        return true;
    }

    bool begin(std::string *error) override {
        if (!attach(error)) return false;
        // Straight after scan() its transaction is still open and is reused. After end() a new one
        // starts, which may see changed data, hence the checks here and in next().
        if (!inTransaction_) {
            int rc = exec(db_, "BEGIN");
            if (rc != SQLITE_OK) return fail(rc, error);
            inTransaction_ = true;
        }
        int rc = prepareSelect(&stmt_, &rowid_);
        if (rc != SQLITE_OK) return fail(rc, error);
        // Compares the number of columns only, without the rowid. A changed kind of value is
        // noticed row by row in next().
        if (static_cast<size_t>(sqlite3_column_count(stmt_.get()) - (rowid_ ? 1 : 0)) != vars_.size()) {
            *error = "its columns are not the ones read before; the data changed after the data set was opened.";
            return false;
        }
        numbers_.assign(vars_.size(), 0.0);
        texts_.assign(vars_.size(), std::string_view());
        row_ = 0;
        return true;
    }

    // Returns 1 with a row loaded, 0 after the last row, and -1 with *error.
    int next(std::string *error) override {
        sqlite3_stmt *s = stmt_.get();
        if (!s) {
            *error = "it is read without its pass being begun.";
            return -1;
        }
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return 0;
        if (rc != SQLITE_ROW) {
            fail(rc, error);
            return -1;
        }
        // Counted from 1, for messages about tables and views that have no rowid.
        ++row_;
        const int first = rowid_ ? 1 : 0;
        for (size_t i = 0; i < vars_.size(); ++i) {
            const int c = static_cast<int>(i) + first;
            const int type = sqlite3_column_type(s, c);
            if (vars_[i].type == KAV_VAR_NUMERIC) {
                if (type == SQLITE_NULL) {
                    // A null becomes the host's missing value in a numeric column; in a character
                    // column it becomes an empty text.
                    numbers_[i] = hostMissingValue();
                } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                    numbers_[i] = sqlite3_column_double(s, c);
                    if (!std::isfinite(numbers_[i])) return changed(error);
                } else {
                    return changed(error);
                }
                continue;
            }
            // Numbers are accepted in a character column, since sqlite3_column_text converts them
            // to text. Blobs were refused by scan(), so one appearing now means the data changed.
            if (type == SQLITE_BLOB) return changed(error);
            const unsigned char *p = type == SQLITE_NULL ? nullptr : sqlite3_column_text(s, c);
            // The view points into memory that SQLite owns and is valid only until the statement
            // is stepped or finalized. A caller that needs the text longer has to copy it before
            // the next next() or end().
            texts_[i] = p ? std::string_view(reinterpret_cast<const char *>(p),
                                             static_cast<size_t>(sqlite3_column_bytes(s, c)))
                          : std::string_view();
        }
        return 1;
    }

    // The index is not checked: var must be below the number of variables, and the value belongs
    // to the row that next() loaded last.
    double number(size_t var) override { return numbers_[var]; }
    std::string_view text(size_t var) override { return texts_[var]; }

    void end() override {
        // The statement is finalized before COMMIT so that no read is pending when the transaction
        // closes. Nothing was written; the commit only releases the snapshot.
        stmt_.reset();
        if (inTransaction_ && db_) exec(db_, "COMMIT");
        inTransaction_ = false;
    }

    std::string describe() const override {
        // Until attach() has found the table, only the name as requested is known.
        return (view_ ? "view " : "table ") + printable(name_.empty() ? member_ : name_) + " in database " + file_;
    }
    table::Place place() const override {
        // Real path and lower-case name, the same form TableSink::place() uses, so an input and an
        // output on the same table give the same values whatever spelling was asked for.
        return {realPath(file_), lowerAscii(name_.empty() ? member_ : name_), describe()};
    }
    // True after SQLite itself reported an error, false after the content was refused; the two
    // fail() overloads set it.
    bool failedToRead() const override { return failedToRead_; }

private:
    int prepareSelect(Statement *s, bool *rowid) {
        // Uses name_, so attach() must have succeeded. The name comes back from the schema but can
        // still hold quotes or spaces, hence quoted().
        const std::string from = " FROM " + quoted(name_);
        *rowid = false;
        if (!view_) {
            // Sorting by rowid gives the scan and the pass the same row order, and lets messages
            // name the row. A WITHOUT ROWID table makes this query fail to prepare, and the plain
            // one below is used.
            if (s->prepare(db_, "SELECT rowid, *" + from + " ORDER BY rowid") == SQLITE_OK) {
                *rowid = true;
                return SQLITE_OK;
            }
        }
        return s->prepare(db_, "SELECT *" + from);
    }
    std::string at(int64_t row) const {
        // Reads the row the statement stands on, so it has to be called before stmt_ is reset.
        // That is why the messages are put together before fail() runs end().
        if (rowid_) return "rowid " + std::to_string(sqlite3_column_int64(stmt_.get(), 0));
        return "observation " + std::to_string(row);
    }
    bool fail(int rc, std::string *error) {
        *error = failure(db_, rc, file_);
        // The message is taken before end(), whose COMMIT would replace the connection's error
        // text.
        failedToRead_ = true;
        end();
        return false;
    }
    bool fail(const std::string &message, std::string *error) {
        *error = message;
        failedToRead_ = false;
        end();
        return false;
    }
    int changed(std::string *error) {
        *error = ", " + at(row_) + ": a value does not fit its column any more; the data changed after the data set "
                            "was opened.";
        return -1;
    }

    std::string file_;
    std::string member_;
    std::string name_; // as the schema spells it
    bool view_ = false;
    // Owned; opened read-only by attach() and closed by the destructor.
    sqlite3 *db_ = nullptr;
    Statement stmt_;
    // True when column 0 of stmt_ is the rowid, which shifts the variables by one column.
    bool rowid_ = false;
    bool inTransaction_ = false;
    bool failedToRead_ = false;
    std::vector<table::Variable> vars_;
    std::vector<double> numbers_;
    std::vector<std::string_view> texts_;
    int64_t row_ = 0;
};

// --- outputs ------------------------------------------------------------------------

// A database the outputs of a step write into: one connection and one write
// transaction, shared by its outputs, committed once.
class Database {
public:
    explicit Database(std::string file) : file_(std::move(file)) {}
    // An output set that was never committed leaves no trace: the transaction is rolled back when
    // the last output lets go of the database.
    ~Database() {
        if (inTransaction_) exec(db_, "ROLLBACK");
        sqlite3_close(db_);
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const std::string &file() const { return file_; }
    sqlite3 *db() const { return db_; }

    // The connection in its write transaction; false with *error.
    bool begin(std::string *error) {
        // A recorded problem stays for the life of the object, so no further output can join a
        // transaction that must not be committed.
        if (!problem_.empty()) {
            *error = problem_;
            return false;
        }
        // A later output of the same step joins the transaction the first one started.
        if (inTransaction_) return true;
        if (committed_) {
            *error = "the outputs of the database file " + file_ + " were committed already.";
            return false;
        }
        if (!db_) {
            db_ = connect(file_, true, error);
            if (!db_) return false;
            // Views over an output survive its table's replacement.
            exec(db_, "PRAGMA legacy_alter_table = ON");
        }
        // IMMEDIATE takes the write lock now. A database locked by another writer is reported,
        // after the busy timeout, before any row is written instead of in the middle of the
        // output.
        int rc = exec(db_, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) {
            *error = failure(db_, rc, file_);
            return false;
        }
        inTransaction_ = true;
        return true;
    }
    bool inTransaction() const { return inTransaction_; }

    // An output's part of the commit failed: nothing of the database is.
    void spoil(const std::string &why) {
        // The first reason is kept, since later failures are often only its consequences. Nothing
        // is rolled back here; commit() does that when it finds the problem.
        if (problem_.empty()) problem_ = why;
    }

    // Commits the transaction, once for all its outputs.
    bool commit(std::string *error) {
        if (!problem_.empty()) {
            rollback();
            *error = problem_;
            return false;
        }
        // Each output sharing the database calls commit(). The first call commits the work of all
        // of them and the later ones just succeed, so every output has to be through its prepare()
        // before the first commit.
        if (committed_) return true;
        if (!inTransaction_) {
            *error = "the database file " + file_ + " has no transaction to commit.";
            return false;
        }
        int rc = exec(db_, "COMMIT");
        if (rc != SQLITE_OK) {
            // The message is stored before rollback(), which would overwrite it on the connection.
            // Storing it also makes the other outputs' commits fail with the same reason.
            problem_ = failure(db_, rc, file_);
            rollback();
            *error = problem_;
            return false;
        }
        inTransaction_ = false;
        committed_ = true;
        return true;
    }

    void rollback() {
        // Does nothing without an open transaction, so it may be called again. Table changes are
        // undone as well, because SQLite's DROP, CREATE and ALTER are transactional.
        if (inTransaction_) exec(db_, "ROLLBACK");
        inTransaction_ = false;
    }

private:
    std::string file_;
    sqlite3 *db_ = nullptr;
    bool inTransaction_ = false;
    bool committed_ = false;
    std::string problem_;
};

// The databases outputs write into now, by real path: the outputs of one
// step into one database share its transaction.
std::map<std::string, std::weak_ptr<Database>> gDatabases;

// The map holds weak pointers: the outputs own the database, and its connection closes with the
// last of them. An entry whose database is gone is simply replaced.
std::shared_ptr<Database> databaseFor(const std::string &file) {
    const std::string key = realPath(file);
    std::shared_ptr<Database> db = gDatabases[key].lock();
    // Only a database with its transaction still open can be joined. One that was committed or
    // rolled back gets a successor with a new connection. TableSink::open() begins the transaction
    // right after this call, so the next output finds it open.
    if (db && db->inTransaction()) return db;
    db = std::make_shared<Database>(file);
    gDatabases[key] = db;
    return db;
}

// Writes one output table. open() creates a new table under a temporary name, write() fills it,
// and prepare() puts it in place of the old one together with its labels, all within the
// transaction shared through Database. Until commit() other connections keep seeing the old table;
// discard() takes back whatever has not been committed.
class TableSink : public table::Sink {
public:
    TableSink(std::string file, std::string member)
        : file_(std::move(file)), member_(lowerAscii(std::move(member))) {}
    ~TableSink() override { discard(); }

    bool open(const std::vector<table::OutputVariable> &vars, std::string *error) override {
        // Opening again drops what an earlier attempt wrote and did not commit.
        discard();
        vars_ = vars;
        if (!database_ || database_->db() == nullptr) database_ = databaseFor(file_);
        if (!database_->begin(error)) return false;
        sqlite3 *db = database_->db();
        // A name of our own for the new table, free in the database.
        for (int n = 0;; ++n) {
            // Tries kav_new_out, then kav_new_out_1, kav_new_out_2 and so on for member "out".
            // Creating the table in the shared transaction keeps the name taken for the step's
            // other outputs.
            std::string candidate = "kav_new_" + member_ + (n ? "_" + std::to_string(n) : "");
            std::string type, name;
            int rc = lookUp(db, candidate, &type, &name);
            if (rc != SQLITE_OK) return fail(rc, error);
            if (type.empty()) {
                newTable_ = candidate;
                break;
            }
        }
        std::string sql = "CREATE TABLE " + quoted(newTable_) + " (";
        std::string insert = "INSERT INTO " + quoted(newTable_) + " VALUES (";
        for (size_t i = 0; i < vars_.size(); ++i) {
            sql += (i ? ", " : "") + quoted(vars_[i].name) +
                   (vars_[i].type == KAV_VAR_NUMERIC ? " REAL" : " TEXT");
            // One placeholder per variable, so two variables give VALUES (?, ?). The order is that
            // of vars_, which write() follows when it binds.
            insert += i ? ", ?" : "?";
        }
        sql += ")";
        insert += ")";
        int rc = exec(db, sql.c_str());
        if (rc != SQLITE_OK) return fail(rc, error);
        // Set only once the table exists, so discard() knows there is something to drop even if
        // preparing the insert fails.
        created_ = true;
        rc = insert_.prepare(db, insert);
        if (rc != SQLITE_OK) return fail(rc, error);
        return true;
    }

    bool write(const std::vector<table::Cell> &row, std::string *error) override {
        sqlite3_stmt *s = insert_.get();
        if (!s) {
            *error = "the table is written before it was opened.";
            return false;
        }
        // A statement that has been stepped must be reset before it takes new values. Old bindings
        // need no clearing, because each parameter is bound again for every row.
        sqlite3_reset(s);
        for (size_t i = 0; i < vars_.size(); ++i) {
            const int p = static_cast<int>(i) + 1;
            if (vars_[i].type == KAV_VAR_NUMERIC) {
                double v = row[i].number;
                // Any number that is not finite is stored as NULL, infinity included.
                // TableSource::next() turns a NULL in a numeric column back into the missing
                // value.
                if (!std::isfinite(v)) sqlite3_bind_null(s, p); // the missing values
                else sqlite3_bind_double(s, p, v);
            } else {
                sqlite3_bind_text(s, p, row[i].text.data(), static_cast<int>(row[i].text.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return fail(rc, error);
        return true;
    }

    bool finish(std::string *) override {
        // Finalizes the insert, so it no longer holds the new table when prepare() renames it.
        insert_.reset();
        return true;
    }

    // Runs after the rows are written and before commit(). Any failure past the first check spoils
    // the shared database, because the transaction may by then hold half of the replacement.
    bool prepare(std::string *error) override {
        if (!created_ || !database_) {
            *error = "the table was not written.";
            return false;
        }
        sqlite3 *db = database_->db();
        std::string type, name;
        int rc = lookUp(db, member_, &type, &name);
        if (rc == SQLITE_OK && type == "view") {
            *error = "the database file " + file_ + " has a view named " + printable(name) +
                     ", which an output does not replace.";
            database_->spoil("another output of the database file " + file_ + " could not be written (" +
                             *error + ")");
            return false;
        }
        const std::string table = quoted(member_);
        // The old table is dropped under the schema's spelling, which may differ in case from
        // member_: an output "out" replaces a table "Out". Each following step runs only if the
        // ones before it succeeded.
        if (rc == SQLITE_OK && !type.empty()) rc = exec(db, ("DROP TABLE " + quoted(name)).c_str());
        if (rc == SQLITE_OK) rc = exec(db, ("ALTER TABLE " + quoted(newTable_) + " RENAME TO " + table).c_str());
        if (rc == SQLITE_OK)
            rc = exec(db, "CREATE TABLE IF NOT EXISTS kav_labels (member TEXT, name TEXT, label TEXT)");
        Statement s;
        // Labels of the replaced table are removed first; otherwise names that the new table no
        // longer has would keep their old labels, and repeated ones would be stored twice.
        if (rc == SQLITE_OK) rc = s.prepare(db, "DELETE FROM kav_labels WHERE member = ?1 COLLATE NOCASE");
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(s.get(), 1, member_.c_str(), -1, SQLITE_TRANSIENT);
            // The step reports SQLITE_DONE on success, so it is mapped to SQLITE_OK to fit the
            // chain of checks around it.
            rc = sqlite3_step(s.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        // Preparing again finalizes the DELETE. One row is stored for each variable, also when its
        // label is empty.
        if (rc == SQLITE_OK) rc = s.prepare(db, "INSERT INTO kav_labels (member, name, label) VALUES (?1, ?2, ?3)");
        for (size_t i = 0; rc == SQLITE_OK && i < vars_.size(); ++i) {
            sqlite3_reset(s.get());
            sqlite3_bind_text(s.get(), 1, member_.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s.get(), 2, vars_[i].name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s.get(), 3, vars_[i].label.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(s.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        if (rc != SQLITE_OK) {
            *error = failure(db, rc, file_);
            database_->spoil("another output of the database file " + file_ + " could not be written (" +
                             *error + ")");
            return false;
        }
        // From here on the old table is gone inside the transaction, so discard() can no longer
        // undo this output by itself.
        renamed_ = true;
        return true;
    }

    bool commit(std::string *error) override {
        // Commits the whole database, not just this table. committed_ then protects the table from
        // discard() and keeps the connection for contents().
        if (!database_ || !database_->commit(error)) return false;
        committed_ = true;
        return true;
    }

    void discard() override {
        // The insert goes first, since an open statement could block dropping its table. Also
        // called by open() and the destructor; with the flags cleared at the end, a repeated call
        // changes nothing.
        insert_.reset();
        if (database_ && created_ && !committed_ && database_->inTransaction()) {
            // The new table goes; a table already renamed into place takes
            // the whole transaction with it.
            if (renamed_) {
                database_->spoil("an output of the database file " + file_ + " was discarded after it replaced "
                                 "its table");
                database_->rollback();
            } else {
                // Before the rename only this output's own table exists, so it can be dropped
                // while the step's other outputs go on in the same transaction.
                exec(database_->db(), ("DROP TABLE IF EXISTS " + quoted(newTable_)).c_str());
            }
        }
        created_ = renamed_ = false;
        // Lets go of the shared database; the last output to do so closes it, and its destructor
        // rolls back a transaction that is still open.
        if (!committed_) database_.reset();
    }

    bool contents(TableContents *out) override {
        // Works only after a successful commit, over the connection that was kept open. Names and
        // labels come from vars_ and the rows from the table, with NULL read back as the missing
        // value.
        if (!committed_ || !database_ || !database_->db()) return false;
        sqlite3 *db = database_->db();
        Statement s;
        if (s.prepare(db, "SELECT * FROM " + quoted(member_)) != SQLITE_OK) return false;
        for (const table::OutputVariable &v : vars_) {
            out->names.push_back(v.name);
            out->labels.push_back(v.label);
        }
        const int n = sqlite3_column_count(s.get());
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::vector<double> row;
            for (int i = 0; i < n; ++i)
                row.push_back(sqlite3_column_type(s.get(), i) == SQLITE_NULL ? hostMissingValue()
                                                                           : sqlite3_column_double(s.get(), i));
            out->rows.push_back(std::move(row));
        }
        // False when the reading broke off with an error; *out may then hold part of the rows.
        return rc == SQLITE_DONE;
    }

    std::string describe() const override { return "table " + printable(member_) + " in database " + file_; }
    table::Place place() const override { return {realPath(file_), member_, describe()}; }

    // Looks for obstacles before anything is written and returns "" when it finds none. The
    // connection it opens is its own and is closed again, so no transaction of the outputs is
    // touched.
    std::string check() override {
        struct stat st;
        if (::stat(file_.c_str(), &st) != 0) {
            int err = errno;
            return "The database file " + file_ + " " +
                   (err == ENOENT || err == ENOTDIR ? std::string("does not exist")
                                                    : "cannot be reached: " + std::string(std::strerror(err))) +
                   " (an empty file is an empty database)";
        }
        if (!S_ISREG(st.st_mode)) return "The database file " + file_ + " is not a regular file";
        if (::access(file_.c_str(), W_OK) != 0)
            return "The database file " + file_ + " is read-only (" + std::strerror(errno) + ")";
        // SQLite creates its journal beside the database file, so write access to the file alone
        // is not enough.
        const std::string dir = directoryOf(file_);
        if (::access(dir.c_str(), W_OK | X_OK) != 0)
            return "The directory " + dir + " of the database file " + file_ +
                   " is not writable, which a write into the database needs (" + std::strerror(errno) + ")";
        // prepare() keeps the labels under this name, so an output may not replace it. member_ is
        // in lower case, so "KAV_LABELS" is caught too.
        if (member_ == "kav_labels") return "The table kav_labels holds the labels of the outputs";
        std::string error;
        sqlite3 *db = connect(file_, true, &error);
        if (!db) return upperFirst(error);
        std::string type, name;
        int rc = lookUp(db, member_, &type, &name);
        // SQLite may fall back to a read-only connection when it cannot open the file for writing,
        // so a successful open does not prove that writing works.
        if (rc == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1)
            error = "The database file " + file_ + " is read-only";
        else if (rc != SQLITE_OK)
            error = upperFirst(failure(db, rc, file_));
        else if (type == "view")
            error = "The database file " + file_ + " has a view named " + printable(name) +
                    ", which an output does not replace";
        sqlite3_close(db);
        if (!error.empty() && error.back() == '.') error.pop_back();
        return error;
    }

private:
    // Turns a message made to follow other words into one that stands alone: "the database file F
    // is full." becomes "The database file F is full".
    static std::string upperFirst(std::string s) {
        if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    bool fail(int rc, std::string *error) {
        *error = failure(database_ ? database_->db() : nullptr, rc, file_);
        return false;
    }

    std::string file_;
    std::string member_; // lower case: the table's name
    std::vector<table::OutputVariable> vars_;
    std::shared_ptr<Database> database_;
    std::string newTable_;
    Statement insert_;
    // The new table exists in the open transaction.
    bool created_ = false;
    // The new table has taken the place of the old one, not yet committed.
    bool renamed_ = false;
    bool committed_ = false;
};

bool validMember(const DataSetName &name, std::string *error) {
    // SQL text ends at the first NUL, so a name holding one would be cut short in the statements
    // built from it.
    if (name.member.empty() || name.member.find('\0') != std::string::npos) {
        *error = "a member name cannot be empty.";
        return false;
    }
    return true;
}

} // namespace

// A negative value counts as 0, which means no waiting.
void setBusyTimeout(int milliseconds) { gBusyTimeout = milliseconds < 0 ? 0 : milliseconds; }
int busyTimeout() { return gBusyTimeout; }

kavDataSet *openInput(const DataSetName &name, const std::string &file, std::string *error) {
    std::string why;
    if (!validMember(name, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    auto source = std::make_unique<TableSource>(file, name.member);
    // Attaching here reports a missing file, table or view when the data set is opened, before any
    // reading starts.
    if (!source->attach(&why)) {
        if (error) *error = why;
        return nullptr;
    }
    return table::newInput(std::move(source), name.display());
}

kavDataSet *openOutput(const DataSetName &name, const std::string &file, std::string *error) {
    std::string why;
    if (!validMember(name, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    // The database is not touched yet; TableSink connects in check() and open().
    return table::newOutput(std::make_unique<TableSink>(file, name.member), name.display());
}

} // namespace kavhost::sqlite
