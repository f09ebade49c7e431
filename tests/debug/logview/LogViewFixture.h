#pragma once

#include "LogViewFiles.h"

#include "db/DatabaseDriver.h"
#include "db/DatabaseHelper.h"
#include "db/LogDatabase.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"

#include "CipherFiles.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>

namespace kivo::test {

// A session's databases as the program has them: the main database with
// kxlib's default connection, and log.db beside it opened by the log
// database's own routine (the writing side and the read-only "LogDatabase"
// connection the viewers read), filled with three logging sessions of 3, 5
// and 45 web requests.
class LogViewTest : public TempHomeTest
{
protected:
    static constexpr int oldest = 1700000000;
    static constexpr int middle = 1700100000;
    static constexpr int newest = 1700200000;
    static constexpr int allRows = 3 + 5 + 45;

    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        LogCapture::instance().clear();
        QSqlDatabase main;
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&main, path("kivo.db"), QString::fromStdString(hexKey),
                                                 QStringLiteral("main"), false, true, &error))
            << error.toStdString();
        ASSERT_TRUE(LogDatabase::openBesideMainDatabase(QString::fromStdString(hexKey), &error)) << error.toStdString();
        ASSERT_TRUE(writeWebLogRows(writer(), {{oldest, 3}, {middle, 5}, {newest, 45}}));
    }

    void TearDown() override
    {
        LogDatabase::closeBesideMainDatabase();
        kx::LogDatabase::discardQueuedRecords("test ends");
        KxDatabase::deleteDefaultInstance();
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    QString path(const char* name) const { return home.filePath(QString::fromLatin1(name)); }
    // The session's log as its writers reach it.
    static SQLite::Database& writer() { return *kx::LogDatabase::database(); }

private:
    VerboseLogs m_logs;
};

} // namespace kivo::test
