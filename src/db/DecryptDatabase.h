#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class DatabaseScrub;

// Writes a copy of a SQLite database under another key: a plaintext copy of
// an encrypted database (support archives, the database viewer,
// "--decrypt-db"), or an encrypted copy of a plaintext one. Whole with
// SQLCipher's sqlcipher_export, or, given a scrub, built from the values the
// scrub keeps and nothing else (DatabaseScrub::copy). The copy keeps the
// source's PRAGMA user_version, and a list of statements can be run on the
// copy (never on the source).
//
// Results are error texts, empty on success. Exports in one process run one
// at a time (they share the connection name "tmpExportDbConnection").
class DecryptDatabase
{
public:
    // `key` is the source's raw key in hexadecimal.
    static QString toPlaintext(const QString& sourcePath, QString destinationPath, const QString& key,
                               const QStringList& statements, const DatabaseScrub* scrub = nullptr);
    // `key` is the copy's raw key in hexadecimal.
    static QString toEncrypted(const QString& sourcePath, QString destinationPath, const QString& key,
                               const QStringList& statements);
    // The plaintext copy as the bytes of a database file, made in memory and
    // never written anywhere: its pages cannot reach the disk in clear (a
    // support archive zips them under its entry password). `key` is the
    // source's raw key in hexadecimal; `image` is left empty on failure.
    static QString toMemory(const QString& sourcePath, const QString& key, const QStringList& statements,
                            const DatabaseScrub* scrub, QByteArray* image);

    // An existing destination is replaced (emptied in place, so a caller's
    // open handle on it sees the copy), never merged into; the source itself
    // is refused as destination. A copy whose export failed is not left
    // behind. Every statement of the list is tried; the first failure is
    // reported, because a copy meant to be cleaned must not pass as clean.
    static QString export_(const QString& sourcePath, QString destinationPath, const QString& sourceKey,
                           const QString& destinationKey, bool destinationKeyIsPassphrase,
                           const QStringList& statements, const DatabaseScrub* scrub = nullptr);

    static constexpr char ConnectionName[] = "tmpExportDbConnection";
};
