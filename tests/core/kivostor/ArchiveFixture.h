/*
 * Puts a real SIP round trip under an archive test and gives it short ways to send, answer and
 * inspect. SetUp builds upwards, proxy first and client last, since each step uses what the
 * earlier ones started. A test then sends through the client, runs the event loop until the server
 * has noted the request, replies with the request id found there, and reads the outcome from
 * Alice's database.
 */
#pragma once

#include "ArchiveServerPeer.h"
#include "MessagingFixture.h"

#include "RecordingArchiveDelegates.h"

#include "core/kivostor/KivoStorClient.h"
#include "dao/LastSubjectDao.h"

namespace kivo::test {

// Alice's SIP layer registered with a Kamailio, an archive server registered
// beside her under the account "kivostor", and Alice's archive client.
// Alice's contact-key table holds the server's key, so her requests go out
// at once and its replies are taken from a known sender.
class ArchiveFixture : public MessagingFixture
{
protected:
    static constexpr const char* Server = "kivostor";

    void SetUp() override
    {
        MessagingFixture::SetUp();
        // A fatal assertion inside a helper returns from that helper alone; the macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice)));
        AnsweringPeer::Options peerOptions =
            AnsweringPeer::Options::through(*kamailio, Server, QByteArray(Server) + "pw");
        server = std::make_unique<ArchiveServerPeer>(peerOptions, QString::fromLatin1(Rsa4096Pem));
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, serverId(), server->publicKey()));
        client = makeClient();
    }

    void TearDown() override
    {
        // The client was built on a raw pointer to Alice's SIP object, so it goes before the base
        // class tears down.
        client.reset();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when the server may not
        // exist yet.
        if (server)
            server->stop();
        server.reset();
        MessagingFixture::TearDown();
    }

    std::unique_ptr<core::KivoStorClient> makeClient() const
    {
        auto made = std::make_unique<core::KivoStorClient>(alice.sip.get());
        made->setDatabase(alice.database);
        return made;
    }

    static QString serverId() { return QString::fromLatin1(Server); }

    bool waitForRequests(int count, int timeoutMs = 10000) const
    {
        // Counts all requests noted so far, not new ones: a test that already has three waits for
        // four.
        return processEventsUntil([&] { return server->requests().size() >= count; }, timeoutMs);
    }

    // The server's reply to Alice.
    bool reply(const QString& command, const QString& subject, const QVariantMap& data)
    {
        return server->reply("alice", alice.publicKey(), command, subject, data);
    }

    QString
    sendUpdate(const QString& uuid, RecordingUpdateDelegate* delegate,
               const QVariantMap& document = QVariantMap{{QStringLiteral("text"), QStringLiteral("x")}},
               const QMap<QString, QString>& headers = {}, bool responseRequired = false)
    {
        return client->sendUpdate(serverId(), document, headers, uuid, QStringLiteral("chat-message"),
                                  delegate, responseRequired);
    }

    static QVariantMap document(int seq)
    {
        return QVariantMap{{QStringLiteral("metadata"), QVariantMap{{QStringLiteral("seq"), seq}}}};
    }

    // The sequence a query asks to read above.
    static int sinceSeqOf(const ArchiveServerPeer::Request& query)
    {
        // "metadata.seq" is one key with a dot in it, not two levels. {"$query": {"metadata.seq":
        // {"$gt": 5}}} gives 5; a missing level gives 0, the same as reading from the start.
        const QVariantMap condition =
            query.data.value(QStringLiteral("query")).toMap().value(QStringLiteral("$query")).toMap();
        return condition.value(QStringLiteral("metadata.seq")).toMap().value(QStringLiteral("$gt")).toInt();
    }

    unsigned int storedSequence(const QString& subject) const
    {
        return LastSubjectDao::sequence(subject, serverId(), LastSubjectDao::Query, alice.database);
    }
    QString storedDatabaseUuid(const QString& subject, LastSubjectDao::SyncOperation operation) const
    {
        return LastSubjectDao::databaseUuid(subject, serverId(), operation, alice.database);
    }

    std::unique_ptr<ArchiveServerPeer> server;
    std::unique_ptr<core::KivoStorClient> client;
};

} // namespace kivo::test
