#pragma once

#include "../duvoz/duvoz/log/LogDbTest.h"
#include "EventLoopWait.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "TestService.h"
#include "VerboseLogs.h"
#include "service/BaseRestClient.h"
#include "util/UiThread.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/web/KxWebLogRecord.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <vector>

namespace kivo::test {

// What reached a request's callback.
struct RestOutcome
{
    int calls = 0;
    RestError error;
    QVariant data;
};

// A callback that records into `outcome`.
inline BaseRestClient::Callback recordInto(RestOutcome& outcome)
{
    return [&outcome](const RestError& error, const QVariant& data) {
        ++outcome.calls;
        outcome.error = error;
        outcome.data = data;
    };
}

// Runs the event loop until the callback has been called, bounded.
inline bool waitForOutcome(const RestOutcome& outcome, int timeoutMs = 15000)
{
    return processEventsUntil([&] { return outcome.calls > 0; }, timeoutMs);
}

// A temporary home, the GUI thread's job queue, every log line captured, and
// the local HTTPS test service running with its CA trusted by this process.
// The log database is opened only by the tests that ask for it.
class WebTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        poster = std::make_unique<GuiThread>();
        QString error;
        ASSERT_TRUE(service.start(serviceOptions(), &error)) << error.toStdString();
        trust = std::make_unique<TrustedCertificateAuthority>(service.caCertificate());
    }

    void TearDown() override
    {
        logDb.reset();
        kx::LogDatabase::discardQueuedRecords("test ends");
        kx::LogDatabase::setAllLogsEnabled(false, "test ends");
        trust.reset();
        service.stop();
    }

    virtual TestService::Options serviceOptions() const { return TestService::Options(); }

    // log.db in the temporary home at the current schema, with web logging on.
    void openLogDatabase()
    {
        logDb = std::make_unique<kx::LogDatabase>();
        ASSERT_TRUE(logDb->open(home.filePath(QStringLiteral("log.db")).toStdString().c_str(), hexKey.c_str(),
                                nullptr, false));
        const std::vector<std::string> names = logSchemaScriptNames();
        ASSERT_TRUE(logDb->update(names.data(), unsigned(names.size()), logSchemaScript));
        kx::LogDatabase::setWebEnabled(true);
    }

    std::vector<kx::WebLogRecord> webLogRows()
    {
        std::vector<kx::WebLogRecord> rows;
        KxStatement query(*logDb->databaseConnection(),
                          "SELECT id, method, url, response_code, duration, json_error, request, response "
                          "FROM web_log ORDER BY id");
        while (query.executeStep()) {
            kx::WebLogRecord row;
            row.id = query.getColumn(0).getInt();
            row.method = query.getColumn(1).getInt();
            row.url = query.getColumn(2).getString();
            row.response_code = query.getColumn(3).getInt();
            row.duration = query.getColumn(4).getInt();
            row.json_error = query.getColumn(5).getInt();
            row.request = query.getColumn(6).getString();
            row.response = query.getColumn(7).getString();
            rows.push_back(row);
        }
        return rows;
    }

    static QStringList capturedLines()
    {
        QStringList lines;
        for (const CapturedLine& line : LogCapture::instance().lines())
            lines << line.text;
        return lines;
    }

    TempHome home;
    TestService service;
    std::unique_ptr<GuiThread> poster;
    std::unique_ptr<TrustedCertificateAuthority> trust;
    std::unique_ptr<kx::LogDatabase> logDb;

private:
    VerboseLogs m_logs;
};

} // namespace kivo::test
