#pragma once

#include "HeadlessProcess.h"
#include "MessagingPeers.h"
#include "TempHome.h"

#include "CommandLine.h"
#include "db/DatabaseDriver.h"
#include "db/DatabaseHelper.h"
#include "db/DatabaseKeyStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <memory>

namespace kivo::test {

// Two users of the local test service, each with a kivo-headless session of
// their own (a process, a data folder, a log folder), through a real
// Kamailio; the service's SIP side keeps messages for users who are away.
// Everything runs under a temporary home, and the sessions' temporary files
// go to a folder of the test's.
class EndToEnd : public ::testing::Test
{
public:
    // One Kamailio for the suite, emptied before each test (SuiteKamailio);
    // the suites made from this fixture share theirs the same way.
    static void SetUpTestSuite() { MessagingPeers::shareKamailioInSuite(); }
    static void TearDownTestSuite() { MessagingPeers::endSharedKamailio(); }

protected:
    struct User
    {
        QString kivoId;
        QString email;
        QString password;
        QString dataDir;
        QString logDir;
    };

    void SetUp() override
    {
        DatabaseDriver::registerDriver();
        alice = {QStringLiteral("u1"), QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"),
                 home.filePath(QStringLiteral("alice-data")), home.filePath(QStringLiteral("alice-logs"))};
        bob = {QStringLiteral("u2"), QStringLiteral("bob@example.test"), QStringLiteral("Bob-pw-2"),
               home.filePath(QStringLiteral("bob-data")), home.filePath(QStringLiteral("bob-logs"))};
        tempDir = home.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(tempDir));

        QList<TestUser> users{MessagingPeers::person(alice.kivoId, QStringLiteral("Alice"), alice.password),
                              MessagingPeers::person(bob.kivoId, QStringLiteral("Bob"), bob.password)};
        for (TestUser& user : users)
            user.presenceStatus = 1;
        MessagingPeers::Options options = MessagingPeers::defaultOptions(users);
        options.kamailio.statusesToService = true;
        options.kamailio.serviceAwayAnswers503 = true;
        options.kamailio.keepRegistrationsAcrossRestart = true;
        options.serviceSip.storeAndForward = true;
        adjust(&options.kamailio, &options.serviceSip);
        adjustPeers(&options);
        QString error;
        const bool started = peers.start(options, &error);
        kamailio = peers.kamailio();
        serviceSip = peers.serviceSip();
        ASSERT_TRUE(started) << error.toStdString();
    }

    void TearDown() override
    {
        for (auto* process : {&aliceSession, &bobSession})
            if (*process)
                (*process)->kill();
        aliceSession.reset();
        bobSession.reset();
        peers.stop();
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    // A test's own users and groups, before the servers start (Kamailio's
    // accounts are written from the service's users at its start).
    virtual void adjustPeers(MessagingPeers::Options* options) { Q_UNUSED(options) }

    // A test's own settings of the server, before it starts.
    virtual void adjust(KamailioHarness::Options* kamailioOptions, testservice::ServiceSip::Options* serviceOptions)
    {
        Q_UNUSED(kamailioOptions)
        Q_UNUSED(serviceOptions)
    }

    static QString sipPassword(const User& user) { return MessagingPeers::sipPassword(user.password); }

    // A session of the user, logged in and registered; sipPort 0: Kamailio's.
    std::unique_ptr<HeadlessProcess> startSession(const User& user, int sipPort = 0,
                                                  const QStringList& extra = QStringList())
    {
        auto process = std::make_unique<HeadlessProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
        QStringList arguments{QStringLiteral("--data-dir"),
                              user.dataDir,
                              QStringLiteral("--log-dir"),
                              user.logDir,
                              QStringLiteral("--web-server"),
                              service.url(),
                              QStringLiteral("--ca-file"),
                              service.caCertificatePath(),
                              QStringLiteral("--sip-server"),
                              QStringLiteral("udp://%1:%2")
                                  .arg(kamailio->domain())
                                  .arg(sipPort != 0 ? sipPort : kamailio->port()),
                              QStringLiteral("--sip-hosts-file"),
                              kamailio->hostsFile(),
                              QStringLiteral("--sip-retry-ms"),
                              QStringLiteral("500"),
                              QStringLiteral("--device-uuid"),
                              QStringLiteral("e2e-device-") + user.kivoId,
                              QStringLiteral("--prefill-username"),
                              user.email,
                              QStringLiteral("--prefill-password"),
                              user.password,
                              QStringLiteral("--stdin")};
        arguments += extra;
        if (!process->start(arguments, environment)) {
            ADD_FAILURE() << "kivo-headless does not start";
            return nullptr;
        }
        const QJsonObject loggedIn = process->waitFor(QStringLiteral("logged-in"));
        EXPECT_EQ(loggedIn.value(QStringLiteral("kivo_id")).toString(), user.kivoId)
            << process->transcript().toStdString() << process->standardError().toStdString();
        EXPECT_FALSE(process->waitFor(QStringLiteral("registered")).isEmpty())
            << process->transcript().toStdString();
        return process;
    }

    static HeadlessProcess::Match withUuid(const QString& uuid)
    {
        return [uuid](const QJsonObject& e) { return e.value(QStringLiteral("uuid")).toString() == uuid; };
    }
    static HeadlessProcess::Match withText(const QString& text)
    {
        return [text](const QJsonObject& e) { return e.value(QStringLiteral("text")).toString() == text; };
    }

    // The session's delivery status of the message with that code; empty
    // when none came in time.
    static QJsonObject waitForStatus(HeadlessProcess& session, const QString& uuid, int code, int timeoutMs = 20000)
    {
        return session.waitFor(
            QStringLiteral("delivery-status"),
            [&](const QJsonObject& e) { return withUuid(uuid)(e) && e.value(QStringLiteral("code")).toInt() == code; },
            timeoutMs);
    }

    // Sends the text and returns the new message's uuid.
    static QString send(HeadlessProcess& session, const QString& to, const QString& text)
    {
        const size_t from = session.eventCount();
        session.command(QStringLiteral("send %1 %2").arg(to, text));
        const QJsonObject sent = session.waitFor(QStringLiteral("message-sent"), {}, 20000, from);
        EXPECT_FALSE(sent.isEmpty()) << session.transcript().toStdString();
        return sent.value(QStringLiteral("uuid")).toString();
    }

    // The delivery statuses the sender heard of the message, in order.
    static std::vector<int> statusCodes(const HeadlessProcess& session, const QString& uuid)
    {
        std::vector<int> codes;
        for (const QJsonObject& e : session.events(QStringLiteral("delivery-status")))
            if (e.value(QStringLiteral("uuid")).toString() == uuid)
                codes.push_back(e.value(QStringLiteral("code")).toInt());
        return codes;
    }

    // The user's database (after the session ended), opened with its key.
    QSqlDatabase openDatabaseOf(const User& user)
    {
        const QString folder = QDir(user.dataDir).filePath(user.kivoId);
        // The password's copy of the key: the protected copy's secret may
        // be another home's, which this process met first.
        const QByteArray key =
            DatabaseKeyStore::readOrGenerateAndSaveKey(QDir(folder).filePath(QStringLiteral("keys")), 32, user.password);
        EXPECT_EQ(key.size(), 32);
        QSqlDatabase db;
        QString error;
        EXPECT_TRUE(DatabaseHelper::openDatabase(&db, QDir(folder).filePath(QStringLiteral("kivo.db")),
                                                 QString::fromLatin1(key.toHex()), user.kivoId + QStringLiteral("-e2e"),
                                                 true, false, &error))
            << error.toStdString();
        return db;
    }

    static QVariantList row(QSqlDatabase db, const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery query(db);
        query.prepare(statement);
        for (const QVariant& value : values)
            query.addBindValue(value);
        QVariantList result;
        if (query.exec() && query.next())
            for (int i = 0; i < query.record().count(); ++i)
                result.append(query.value(i));
        return result;
    }

    // Every file under the folders that holds the text in clear.
    static QStringList filesHolding(const QStringList& folders, const QByteArray& text)
    {
        QStringList found;
        for (const QString& folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                    found << file.fileName();
            }
        }
        return found;
    }

    TempHome home;
    User alice;
    User bob;
    QString tempDir;
    MessagingPeers peers;
    KamailioHarness* kamailio = nullptr;
    TestService& service = peers.service();
    testservice::ServiceSip* serviceSip = nullptr;
    std::unique_ptr<HeadlessProcess> aliceSession;
    std::unique_ptr<HeadlessProcess> bobSession;
};

} // namespace kivo::test
