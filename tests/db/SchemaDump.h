#pragma once

#include <QStringList>

struct sqlite3;

namespace kivo::test {

// The schema of a database as sorted lines of text, one fact per line, in the
// form of tests/db/data/expected_schema.txt: tables with their columns
// (position, declared type, NOT NULL, default, collation), keys, foreign keys,
// UNIQUE constraints, indexes, triggers (name, table, timing and event) and
// full-text tables with their shadow tables. Facts are read through SQLite's
// pragmas rather than from the stored CREATE texts, so white space, quoting
// and the way a column got into its table do not matter.
QStringList dumpSchema(sqlite3* db);

} // namespace kivo::test
