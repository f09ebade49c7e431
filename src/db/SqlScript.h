#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The numbered SQL scripts that build a database schema, as files or resources
// ("database-07.sql", "database-49-kivodirect-ad.sql"): listing, reading,
// numbering and cutting one script into the statements the SQL driver runs
// one at a time. The migration runner and the tests that check the released
// scripts use these, so both see a script the same way.
class SqlScript
{
public:
    // The folder of the main database's scripts (resources of this library).
    static QString mainDatabaseFolder(); // ":/data/sql/"

    // "*.sql" files of the folder, sorted by name (plain comparison: with
    // two-digit numbers that is number order).
    static QStringList list(const QString& folder);

    // The script's bytes up to the first NUL; empty when it cannot be read.
    static QByteArray readBytes(const QString& path);
    // The same as UTF-8 text.
    static QString read(const QString& path);

    // The script's number: its name's first run of decimal digits; -1 when it has none.
    static int versionOf(const QString& name);

    // Scripts of the server products share the folder in some builds and are
    // never applied by the desktop: the pattern the name contains, else empty.
    static QString ignorePatternOf(const QString& name);

    // 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
    static QString md5Hex(const QString& text);

    // The statements of a script in order. Statements end with ";", optional
    // white space and a line break. Trigger bodies, cut apart at their inner
    // statements, are joined again (the chunks taken into a trigger stay in
    // the list as empty chunks, so statement numbers in error messages are
    // the same from one release to the next). "--" comments are removed from
    // each statement before it is looked at (a chunk joined into a trigger
    // keeps its own, which SQLite ignores); scripts therefore never hold "--"
    // inside a quoted text.
    static QStringList split(const QString& text);
};
