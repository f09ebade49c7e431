#pragma once

#include "WebClientFixture.h"

#include "CipherFiles.h"
#include "MigratedDatabase.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "util/UiThread.h"

#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <memory>
#include <type_traits>

namespace kivo::test {

// Records every emission of one signal, its arguments as variants.
class SignalLog
{
public:
    template <typename Sender, typename... Args> SignalLog(Sender* sender, void (Sender::*signal)(Args...))
    {
        m_connection = QObject::connect(sender, signal, [this](Args... args) {
            m_calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    ~SignalLog() { QObject::disconnect(m_connection); }
    SignalLog(const SignalLog&) = delete;
    SignalLog& operator=(const SignalLog&) = delete;

    int count() const { return m_calls.size(); }
    QVariantList at(int index) const { return m_calls.value(index); }

private:
    QMetaObject::Connection m_connection;
    QList<QVariantList> m_calls;
};

// Alice (u100) is signed in: the web client holds her credentials and talks to
// the test service, her database is open at the current schema, with its
// database thread and kxlib's connection.
class SignedInWebTest : public WebTest
{
protected:
    static constexpr const char* alicePassword = "Alice-pw-1";

    void SetUp() override
    {
        WebTest::SetUp();
        DatabaseDriver::registerDriver();
        ASSERT_NO_FATAL_FAILURE(
            MigratedDatabase::copyTo(databasePath(), QString::fromStdString(hexKey), QStringLiteral("u100")));
        openDatabase();
        makeClient(service.url());
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        client.reset();
        closeDatabase();
        WebTest::TearDown();
    }

    void openDatabase()
    {
        database = std::make_unique<Database>();
        database->setDatabasePath(databasePath());
        database->setEncryptionKeyHexString(QString::fromStdString(hexKey));
        database->setMyKivoId(QStringLiteral("u100"));
        QString error;
        ASSERT_TRUE(database->open(&error)) << error.toStdString();
    }

    QString databasePath() const { return home.filePath(QStringLiteral("kivo.db")); }

    void closeDatabase()
    {
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }

    // A new web client for Alice, talking to the web and file server at the URL;
    // made the default kxlib client, with its own outbox.
    void makeClient(const QString& serverUrl)
    {
        client.reset();
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(serverUrl);
        client->setFileServerUrl(serverUrl);
        client->setCredentials(QStringLiteral("alice@example.test"), QString::fromLatin1(alicePassword));
        client->setKivoId(QStringLiteral("u100"));
        client->setDatabase(database->database());
    }

    QSqlDatabase db() const { return database->database(); }

    // Runs a statement of the test's own on the main connection.
    void sql(const QString& statement)
    {
        QSqlQuery query(db());
        ASSERT_TRUE(query.exec(statement))
            << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    QVariant value(const QString& statement)
    {
        QSqlQuery query(db());
        if (!query.exec(statement) || !query.next())
            return QVariant(QStringLiteral("<none>"));
        return query.value(0);
    }

    template <typename Done> static bool waitFor(Done&& done) { return processEventsUntil(done, 20000); }

    // Every reply handled and released.
    bool waitUntilIdle()
    {
        return waitFor([&] { return client->outstandingRequestCount() == 0; });
    }

    // Every job the GUI thread's poster held when this was called has run.
    static bool drainGuiThreadJobs()
    {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        GuiThread::staticPost([reached] { *reached = true; });
        return waitFor([&] { return reached->load(); });
    }

    std::unique_ptr<Database> database;
    std::unique_ptr<WebClient> client;
};

} // namespace kivo::test
