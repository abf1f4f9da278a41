// The SQLite library engine: a library is a database file, a member is a
// table in it (or a view, for inputs). Its data sets are served through the
// same services as the CSV engine's (host/table_engine.h).
//
// Inputs. A column declared INTEGER, REAL or NUMERIC (by SQLite's rules of
// type affinity) is numeric; one declared TEXT, CHAR or CLOB is character,
// with the width of a declared CHAR(n) or VARCHAR(n), else of its longest
// value; a column without a declared type is numeric when every stored value
// is a number or NULL, character otherwise. NULL is a missing value. A value
// that does not fit its column (text or a blob in a numeric column, a number
// that is not finite, a blob anywhere) is an error naming the table, the
// column and the rowid. Both passes over an input read one snapshot of the
// database.
//
// Outputs. Each output is written into a new table inside one write
// transaction per database and step; when the step's outputs are committed
// the new table replaces the old one and its labels replace the old rows of
// kav_labels(member, name, label), and the transaction commits. Until then,
// and for good when the step fails, the database keeps what it had.
#pragma once

#include <string>

#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::sqlite {

// How long a connection waits for a lock another connection holds before it
// gives up (milliseconds).
constexpr int kDefaultBusyTimeoutMs = 5000;
void setBusyTimeout(int milliseconds);
int busyTimeout();

// An input: the table or view `name.member` of the database `file`. NULL
// with *error (worded to follow the data set's name) when the file does not
// exist, is no database, is locked or has no such table or view.
kavDataSet *openInput(const DataSetName &name, const std::string &file, std::string *error);
// An output into the table `name.member` of the database `file`; what is
// wrong with the database is found by the checks before the step.
kavDataSet *openOutput(const DataSetName &name, const std::string &file, std::string *error);

} // namespace kavhost::sqlite
