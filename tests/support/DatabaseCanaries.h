#pragma once

#include "CommandLine.h"
#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "debug/LogArchive.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kivo::test {

// Lower case: a full-text index keeps its words in lower case.
constexpr char canaryMark[] = "kivocanary";

struct PlantedCanaries
{
    int columns = 0;                    // text and blob columns holding a canary
    QHash<QString, QString> keptValues; // "table.column" -> what was planted in a kept column
    QString error;
};

// One row in every table the database's schema has (its own sqlite_ tables
// aside; full-text tables and their shadow tables included), read from the
// schema itself: a column a later script adds gets its canary too. Every text
// or blob column holds "kivocanary_<table>_<column>", except the columns the
// scrub keeps, which hold an id-like value; the others hold numbers.
inline PlantedCanaries plantCanaries(QSqlDatabase& db, const DatabaseScrub& scrub)
{
    PlantedCanaries planted;
    QStringList tables;
    {
        QSqlQuery query(db);
        if (!query.exec(
                QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\' ORDER BY name"))) {
            planted.error = query.lastError().text();
            return planted;
        }
        while (query.next())
            tables << query.value(0).toString();
    }
    int number = 900000;
    for (const QString& table : tables) {
        QSqlQuery info(db);
        info.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
        QStringList names;
        QVariantList values;
        while (info.next()) {
            const QString column = info.value(1).toString();
            const QString type = info.value(2).toString().toUpper();
            // SQLite's affinity rules, in their order.
            const bool integer = type.contains(QLatin1String("INT"));
            const bool text =
                !integer && (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
                             type.contains(QLatin1String("TEXT")));
            const bool blob = !integer && !text && (type.isEmpty() || type.contains(QLatin1String("BLOB")));
            names << QLatin1Char('"') + column + QLatin1Char('"');
            if (!text && !blob) {
                values << ++number;
                continue;
            }
            if (scrub.keeps(table, column)) {
                const QString kept = QStringLiteral("keep%1").arg(++number);
                planted.keptValues.insert(table + QLatin1Char('.') + column, kept);
                values << kept;
                continue;
            }
            ++planted.columns;
            const QString canary =
                QLatin1String(canaryMark) + QLatin1Char('_') + table + QLatin1Char('_') + column;
            values << (text ? QVariant(canary) : QVariant(canary.toUtf8()));
        }
        QSqlQuery insert(db);
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks << QStringLiteral("?");
        insert.prepare(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                           .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        for (const QVariant& value : values)
            insert.addBindValue(value);
        if (!insert.exec() && planted.error.isEmpty())
            planted.error = table + QStringLiteral(": ") + insert.lastError().text();
    }
    return planted;
}

// Every canary in the folder: each file's bytes searched (in any case), and
// every SQLite database among them read cell by cell (a value may be split
// across pages in the file), opened with `hexKey` when it is not plain.
inline QStringList canariesIn(const QString& folder, const QString& hexKey, int* databasesRead = nullptr)
{
    QStringList findings;
    if (databasesRead)
        *databasesRead = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            findings << QStringLiteral("cannot read ") + path;
            continue;
        }
        const QByteArray content = file.readAll();
        if (content.toLower().contains(canaryMark))
            findings << QStringLiteral("in the bytes of ") + path;
        const bool plain = content.startsWith(QByteArrayLiteral("SQLite format 3"));
        if (!plain && !path.endsWith(QLatin1String(".db")))
            continue;
        const QString connection = QStringLiteral("canary-scan");
        {
            QSqlDatabase db;
            QString error;
            if (!DatabaseHelper::openDatabase(&db, path, plain ? QString() : hexKey, connection, true, false,
                                              &error)) {
                findings << QStringLiteral("cannot open ") + path + QStringLiteral(": ") + error;
                continue;
            }
            if (databasesRead)
                ++*databasesRead;
            QStringList tables;
            QSqlQuery list(db);
            list.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
            while (list.next())
                tables << list.value(0).toString();
            for (const QString& table : tables) {
                QSqlQuery rows(db);
                if (!rows.exec(QStringLiteral("SELECT * FROM \"%1\"").arg(table))) {
                    findings << QStringLiteral("cannot read ") + table + QStringLiteral(" in ") + path;
                    continue;
                }
                while (rows.next()) {
                    for (int i = 0; i < rows.record().count(); ++i) {
                        const QByteArray value = rows.value(i).toByteArray().toLower();
                        if (value.contains(canaryMark))
                            findings << QString::fromUtf8(value) + QStringLiteral(" in ") + table +
                                            QStringLiteral(" of ") + path;
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }
    return findings;
}

// Unpacks a support zip (its entry password as the program sets it) into
// `folder`; false when it cannot.
inline bool unpackSupportZip(const QByteArray& zip, const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral(".zip");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
        return false;
    file.close();
    const CommandResult unpacked =
        runCommand(QStringLiteral("unzip"), {QStringLiteral("-P"), LogArchive::method1(),
                                             QStringLiteral("-o"), path, QStringLiteral("-d"), folder});
    return unpacked.succeeded();
}

} // namespace kivo::test
