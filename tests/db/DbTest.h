/*
 * Gives tests of the database layer a common start and end. The driver is registered and the
 * captured log emptied before a test; afterwards process-wide settings are reset and the remaining
 * connections removed, so that tests do not depend on their order. Helpers read a single value or
 * count log lines, and a recording handler keeps reported errors for later checks.
 */
#pragma once

#include "db/DatabaseCorruptionHandler.h"
#include "db/DatabaseDriver.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include "CipherFiles.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <mutex>
#include <utility>
#include <vector>

#include <ostream>

// Readable QString values in gtest messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kivo::test {

// Records every report, from whichever thread the query ran on.
class RecordingHandler : public DatabaseCorruptionHandler
{
public:
    void handleDatabaseError(ErrorType type, const std::string& databaseName) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(type, databaseName);
    }
    // Returns a copy and leaves the list as it is, so reports add up over a test.
    std::vector<std::pair<ErrorType, std::string>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<ErrorType, std::string>> reports;
};

// A temporary home, every line logged, and no connection, handler, kxlib
// instance, timing or statistics switch left behind for the next test.
class DbTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        KxDatabase::deleteDefaultInstance();
        DatabaseCorruptionHandler::setInstance(nullptr);
        DebugSqlQuery::setRetryTimings(DebugSqlQuery::RetryTimings());
        kx::DatabaseBenchmark::setEnabled(false);
        DebugSqlQuery::clearPerformanceStats();
        // The names are a copy, so connections can be removed during the loop. Passing false
        // avoids opening them, and the temporary object is gone before removeDatabase(), as Qt
        // requires.
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    QString path(const char* name = "kivo.db") const { return home.filePath(QString::fromLatin1(name)); }
    std::string stdPath(const char* name = "kivo.db") const { return path(name).toStdString(); }

    static QVariant single(const QSqlDatabase& db, const QString& sql)
    {
        QSqlQuery query(db);
        // A failed query and an empty result give the same text, which toInt() turns into 0.
        if (!query.exec(sql) || !query.next())
            return QVariant(QStringLiteral("<failed>"));
        return query.value(0);
    }

    static int countLines(QsLogging::Level level, const QString& text)
    {
        // The level must match exactly, and a line counts once however often it contains the text.
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            count += (line.level == level && line.text.contains(text)) ? 1 : 0;
        return count;
    }

private:
    VerboseLogs m_logs;
};

} // namespace kivo::test
