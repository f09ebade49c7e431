#pragma once

#include "AnsweringPeer.h"
#include "LogCapture.h"
#include "MessagingFixture.h"
#include "VerboseLogs.h"

#include "core/connect/ChatEngineServices.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

namespace kivo::test {

// Records what the engine asks of the archive push helper.
class RecordingArchivePush : public core::connect::ChatArchivePush
{
public:
    QStringList setMessageUnpushedToAllKivoStors(const core::connect::ChatMessage& message) override
    {
        marked.append(message.metadata.uuid);
        return servers;
    }
    QStringList kivoStorsForMessage(const core::connect::ChatMessage&) override { return servers; }
    void startPushingDelayed() override { ++pushes; }

    QStringList servers;
    QStringList marked;
    int pushes = 0;
};

// Alice's and Bob's chat engines over their own SIP layers and databases,
// registered with one Kamailio; each knows the other's key.
class EngineFixture : public MessagingFixture
{
public:
    // One Kamailio for each suite made from this fixture, emptied before
    // each test (SuiteKamailio).
    static void SetUpTestSuite() { shareKamailioInSuite(); }
    static void TearDownTestSuite() { endSharedKamailio(); }

protected:
    using ChatMessage = core::connect::ChatMessage;
    using RiruDodevar = core::connect::RiruDodevar;

    void SetUp() override
    {
        MessagingFixture::SetUp();
        // The engines' layers speak UDP; a test over TCP turns it on.
        kamailioTcp = false;
        // A party's layer hands on the copies to its own devices: its own
        // layer and engine stand in for its other devices here (startDesk),
        // so the proxy forks those copies back to it.
        layersAnswerOwnCopies = false;
        kamailioOwnCopyToSender = true;
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
        actAs(alice);
    }

    void TearDown() override
    {
        deskEngine.reset();
        if (desk.isValid()) {
            const QString name = desk.connectionName();
            desk.close();
            desk = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        aliceEngine.reset();
        bobEngine.reset();
        actAs(nullptr);
        KivoUserDao::setMyId(QString());
        MessagingFixture::TearDown();
    }

    // The process-wide "signed-in user" of the records.
    static void actAs(const QString& kivoId)
    {
        core::Metadata::setKivoId(kivoId);
        ChatMessage::setUserId(kivoId);
    }
    static void actAs(const Party& party) { actAs(party.kivoId); }
    static void actAs(std::nullptr_t) { actAs(QString()); }

    // A time the server reports, as the party's SIP layer stores it: the
    // server sends whole seconds, so its offset from this clock can be a
    // second either way.
    static unsigned int localAt(const Party& party, qint64 serverAt)
    {
        return static_cast<unsigned int>(serverAt + party.sip->serverTimeDelta());
    }

    // Waits until the party's layer has taken the registration info of the
    // service (its answer is sent after), which sets that offset: a report
    // handled before would be moved by another one than localAt reads.
    bool waitForServerClock(const Party& party) const
    {
        const QByteArray user = party.kivoId.toLatin1();
        return processEventsUntil(
            [&] {
                for (const testservice::ServiceSip::SentNotify& sent : service->notifies())
                    if (sent.user == user && sent.xEvent.startsWith("id=reginfo") && sent.status == 200)
                        return true;
                return false;
            },
            10000);
    }

    std::unique_ptr<RiruDodevar> engineOf(Party& party, core::connect::ChatArchivePush* archive = nullptr)
    {
        auto engine = std::make_unique<RiruDodevar>(archive, party.sip.get(), nullptr);
        engine->setDatabase(party.database);
        KivoUser me;
        me.kivoId = party.kivoId;
        me.firstName = party.kivoId;
        engine->setUser(me);
        return engine;
    }

    void startEngines(core::connect::ChatArchivePush* archive = nullptr)
    {
        startKamailio();
        ASSERT_NO_FATAL_FAILURE(startBoth());
        aliceEngine = engineOf(alice, archive);
        bobEngine = engineOf(bob);
    }

    // The party's second device: its own database and engine, on the same
    // account and SIP layer. It has no key rows yet, so its conversations
    // are seen only in their own table.
    void startDesk(const Party& party)
    {
        const QString file = home.filePath(party.kivoId + QStringLiteral("-desk.db"));
        ASSERT_NO_FATAL_FAILURE(MigratedFile::copyTo(file));
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&desk, file, QString::fromStdString(hexKey),
                                                 party.kivoId + QStringLiteral("-desk-db"), false, false,
                                                 &error))
            << error.toStdString();
        deskEngine = std::make_unique<RiruDodevar>(nullptr, party.sip.get(), nullptr);
        deskEngine->setDatabase(desk);
        KivoUser me;
        me.kivoId = party.kivoId;
        deskEngine->setUser(me);
    }

    // A peer registered through the Kamailio as `user` (a user of the
    // harness, password the name with "pw") that answers every MESSAGE with
    // `defaultCode`; null, with the failure recorded, when it cannot register.
    std::unique_ptr<AnsweringPeer> answeringPeer(const QByteArray& user, int defaultCode = 200)
    {
        AnsweringPeer::Options peerOptions =
            AnsweringPeer::Options::through(*kamailio, user, user + "pw");
        peerOptions.defaultCode = defaultCode;
        auto peer = std::make_unique<AnsweringPeer>(peerOptions);
        QString error;
        if (!peer->start(&error)) {
            ADD_FAILURE() << "the peer " << user.constData() << " does not register: " << error.toStdString();
            return nullptr;
        }
        return peer;
    }

    static bool waitForIm(const Party& party, size_t count)
    {
        return processEventsUntil([&] { return party.received.size() >= count; }, 10000);
    }

    static QJsonObject envelopeOf(const ReceivedIm& im)
    {
        return QJsonDocument::fromJson(im.text.toUtf8()).object().value(QStringLiteral("Message")).toObject();
    }

    // A header as the sender wrote it (the receiving layer hands on only
    // those its writer may set).
    static QString header(const ReceivedIm& im, const char* name)
    {
        return im.sent.value(QString::fromLatin1(name)).toString();
    }

    static QVariant value(const Party& party, const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery query(party.database);
        query.prepare(statement);
        for (const QVariant& v : values)
            query.addBindValue(v);
        if (!query.exec() || !query.next())
            return QVariant();
        return query.value(0);
    }

    static int historyRows(const Party& party, int messageId, int status)
    {
        return value(party,
                     QStringLiteral(
                         "SELECT COUNT(*) FROM message_status_log WHERE message_id = ? AND status = ?"),
                     {messageId, status})
            .toInt();
    }

    static QString uuid() { return core::Metadata::generateUuid(); }

    // Log lines that contain any of the texts; the resend loop logs one of
    // its own on every run that finds work or finds itself busy. Needs a
    // VerboseLogs in scope.
    static int loggedLines(const QStringList& texts)
    {
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines()) {
            for (const QString& text : texts) {
                if (line.text.contains(text)) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    }
    static int resendLoopRuns()
    {
        return loggedLines({QStringLiteral("Resending message to:"),
                            QStringLiteral("Not resending messages because already waiting")});
    }

    std::unique_ptr<RiruDodevar> aliceEngine;
    std::unique_ptr<RiruDodevar> bobEngine;
    // The second device of startDesk.
    QSqlDatabase desk;
    std::unique_ptr<RiruDodevar> deskEngine;
};

} // namespace kivo::test
