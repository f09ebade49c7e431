#pragma once

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"

#include "CipherFiles.h"
#include "LogCapture.h"
#include "LogSchemaScripts.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

// A clock the test sets; every log record and clean-up reads it.
class TestClock
{
public:
    TestClock()
    {
        kx::LogDatabase::setClock([this] { return static_cast<std::time_t>(m_now.load()); });
    }
    ~TestClock() { kx::LogDatabase::setClock({}); }
    void set(std::time_t now) { m_now = static_cast<long long>(now); }
    void advance(long long seconds) { m_now += seconds; }
    std::time_t now() const { return static_cast<std::time_t>(m_now.load()); }

private:
    std::atomic<long long> m_now{1700000000};
};

// A temporary home with "log.db" opened as the default log database (not yet
// at any schema version), every line logged, and no switch, queue or clock
// left behind for the next test.
class LogDbTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        logDb = std::make_unique<kx::LogDatabase>();
        ASSERT_EQ(kx::LogDatabase::instance(), logDb.get());
        ASSERT_TRUE(logDb->open(path().c_str(), hexKey.c_str(), nullptr, false));
    }

    void TearDown() override
    {
        logDb.reset();
        kx::LogDatabase::discardQueuedRecords("test ends");
        kx::LogDatabase::setAllLogsEnabled(false, "test ends");
        kx::LogDatabase::setRetentionPeriod(72);
    }

    std::string path(const char* name = "log.db") const { return home.filePath(QString::fromLatin1(name)).toStdString(); }

    // Brings log.db to the given version (all scripts by default); flushes the queues.
    bool applySchema(unsigned count = 8)
    {
        const std::vector<std::string> names = logSchemaScriptNames();
        return logDb->update(names.data(), std::min<unsigned>(count, names.size()), logSchemaScript);
    }

    // The test thread's connection; it lives as long as log.db stays open.
    SQLite::Database& db() { return *logDb->databaseConnection(); }

    // SIP rows still queued for their writer are written first: what passed
    // before the read is there.
    std::string single(const std::string& sql)
    {
        kx::SipLogWriter::flush();
        KxStatement query(db(), sql);
        return query.executeStep() ? query.getColumn(0).getString() : std::string("<no row>");
    }
    int count(const std::string& table) { return std::stoi(single("SELECT count(*) FROM " + table)); }

    static int countLines(const QString& text)
    {
        int n = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            n += line.text.contains(text) ? 1 : 0;
        return n;
    }

    TestClock clock;
    std::unique_ptr<kx::LogDatabase> logDb;

private:
    VerboseLogs m_logs;
};

} // namespace kivo::test
