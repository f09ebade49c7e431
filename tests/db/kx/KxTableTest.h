#pragma once

// kxlib's tables are tested on a file migrated by the database layer, open
// at the same time through the desktop's Qt connection, so these tests live
// with the migrations rather than with the kxlib tests (which do not link
// the desktop database layer).
#include "duvoz/duvoz/db/KxDatabase.h"

#include "../MainDatabase.h"

#include <SQLiteCpp/Database.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <string>

namespace kivo::test {

class KxTableTest : public MainDatabaseTest
{
protected:
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        openMigratedCopy();
        m_connection = KxDatabase::database();
        LogCapture::instance().clear();
    }
    void TearDown() override
    {
        m_connection.reset();
        MainDatabaseTest::TearDown();
    }

    // This thread's kxlib connection to the migrated file.
    SQLite::Database& kx() { return *m_connection; }
    // The desktop's connection to the same file.
    QSqlDatabase qt() const { return m_database->database(); }

    // Runs a statement on the desktop's connection, with positional values.
    void qtExec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(qt());
        ASSERT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant& value : values)
            query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    // The first column of the first row the desktop's connection reads; "<none>" without a row.
    QVariant qtValue(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(qt());
        if (!query.prepare(sql))
            return QStringLiteral("<failed>");
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec())
            return QStringLiteral("<failed>");
        return query.next() ? query.value(0) : QVariant(QStringLiteral("<none>"));
    }
    int qtCount(const QString& table)
    {
        return qtValue(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
    }

    static int errorLines(const char* text) { return countLines(QsLogging::ErrorLevel, QLatin1String(text)); }

private:
    KxDatabase::Connection m_connection;
};

} // namespace kivo::test
