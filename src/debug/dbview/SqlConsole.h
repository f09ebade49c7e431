#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The statement a support person types into the database viewer, checked and
// run. It runs on a connection of its own to the same file with the same key,
// opened read-only and with "PRAGMA query_only = ON": a PRAGMA that writes
// (user_version, rekey, journal_mode, writable_schema) fails there instead of
// changing the signed-in user's database under the running session.
class SqlConsole
{
public:
    struct Result
    {
        QStringList columns;
        QVector<QVector<QVariant>> rows;
        QString error; // empty on success
        double seconds = 0;
    };

    // One statement beginning with "select " or "pragma " (any case, one
    // blank after the word), with no semicolon or one as its last character.
    // The text is taken as it is; the caller trims it.
    static bool isAccepted(const QString& statement);

    // Opens the connection, runs the statement and reads every row, on the
    // calling thread (a worker: a long query must not stop the window). The
    // key is the raw key as hex text, empty for a plaintext file.
    static Result run(const QString& databasePath, const QString& hexKey, const QString& statement);

    // The value as an SQL literal: NULL, a number as it is, a text between
    // single quotes with its quotes doubled, a blob as X'..'.
    static QString literal(const QVariant& value);
};
