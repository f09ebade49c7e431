/*
 * Gives attachment tests their common ground: repeatable test bytes, digest and permission
 * helpers, and a fixture that puts web clients, managers or whole engines on Alice's and Bob's
 * databases. A test signs in with webClientOf and passes the client on to attachmentEngineOf or
 * managerOf; work that needs no server can take a null client. The fixture keeps the clients and
 * the standalone managers until TearDown and hands out plain pointers, while an engine belongs to
 * the caller. The row helpers read the database directly, so that a test can compare it with the
 * objects in memory.
 */
#pragma once

#include "EngineFixture.h"
#include "OpenSslCli.h"

#include "webclient/WebClient.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/store/DBHelperConversation.h"
#include "util/UiThread.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QNetworkReply>

namespace kivo::test {

// Bytes that differ from piece to piece, so a reordered or repeated block shows.
inline QByteArray patternBytes(int size, int seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed);
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so overflow is well defined here. A byte depends
        // only on the seed and the steps before it: with one seed, a shorter result is a prefix of
        // a longer one.
        state = state * 16777619u + quint32(i);
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Qt also reports what the current user may do, as flags of their own. They are masked out, or a
// 0600 file looked at by its owner would not compare equal to OwnerReadWrite.
inline QFileDevice::Permissions permissionBits(const QString& path)
{
    return QFileInfo(path).permissions() &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

constexpr QFileDevice::Permissions OwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit to be entered, so a private one has 0700 where a private file has
// 0600.
constexpr QFileDevice::Permissions OwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Alice's and Bob's engines as EngineFixture makes them, and beside them the
// local test service as their file server, each with a web client signed in
// there. The engines own their attachment managers.
class AttachmentFixture : public EngineFixture
{
protected:
    using AttachmentManager = core::connect::AttachmentManager;
    using Attachment = core::connect::ChatMessageAttachment;
    using AttachmentPtr = core::connect::ChatMessageAttachmentSharedPtr;
    using DBHelperConversation = core::connect::DBHelperConversation;

    void SetUp() override
    {
        EngineFixture::SetUp();
        poster = std::make_unique<GuiThread>();
        // A fatal failure inside a helper only leaves that helper. The macro makes SetUp return as
        // well.
        ASSERT_NO_FATAL_FAILURE(startKeyService());
        // One process holds both users' attachment rows, whose objects are
        // shared per row id: the two stores hand out different ids.
        QSqlQuery bump(bob.database);
        // SQLite's AUTOINCREMENT continues from seq, so Bob's first attachment gets id 100001
        // while Alice's ids start low.
        ASSERT_TRUE(bump.exec(
            QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('message_attachment', 100000)")));
    }

    void TearDown() override
    {
        // Engines and managers were built over plain client pointers, so they go before the
        // clients. The base class comes last because the engines were also given its databases and
        // sip objects.
        aliceEngine.reset();
        bobEngine.reset();
        managers.clear();
        clients.clear();
        poster.reset();
        EngineFixture::TearDown();
    }

    // A web client of the party signed in at the test service.
    WebClient* webClientOf(Party& party)
    {
        auto client = std::make_unique<WebClient>();
        client->setWebServerAddress(keyService->url());
        // Hands the login reply on to the callback set below, with a default error object, so the
        // outcome is judged by the body alone.
        client->registerReplyHandler(WebClient::Login,
                                     [raw = client.get()](QNetworkReply* reply, const QString& body) {
                                         raw->callCallback(reply, KivoWebError(), body);
                                         return true;
                                     });
        client->setCredentials(party.kivoId + QStringLiteral("@example.test"), webPassword(party));
        QString answer;
        int calls = 0;
        QNetworkReply* reply =
            client->postJsonRequest(WebClient::WebServer, QStringLiteral("/services/login"),
                                    JsonUtil::formatMessage(QVariant(client->defaultRequestData()), false),
                                    WebClient::Login, WebClient::Post);
        // Setting the callback after the post is early enough, since the reply is only delivered
        // once events are processed further down.
        client->setCallback(
            reply,
            [&](const KivoWebError&, const QVariant& value) {
                ++calls;
                answer = value.toString();
            },
            nullptr);
        // ASSERT macros need a void function, so a failure is only recorded here. An answer
        // without an api_key is then reported by the check on apiKey below.
        EXPECT_TRUE(processEventsUntil([&] { return calls > 0; }, 15000));
        bool ok = false;
        const QVariantMap data = Json::parse(answer, ok)
                                     .toMap()
                                     .value(QStringLiteral("Message"))
                                     .toMap()
                                     .value(QStringLiteral("Data"))
                                     .toMap();
        client->setApiKey(data.value(QStringLiteral("api_key")).toString());
        client->setKivoId(data.value(QStringLiteral("kivo_id")).toString());
        EXPECT_FALSE(client->apiKey().isEmpty());
        // The list holds unique_ptrs: when it grows only those move, and clients handed out
        // earlier stay where they are.
        clients.push_back(std::move(client));
        return clients.back().get();
    }

    // The party's engine over its own web client, with the attachment
    // folders in the temporary home.
    std::unique_ptr<RiruDodevar> attachmentEngineOf(Party& party, WebClient* client)
    {
        auto engine = std::make_unique<RiruDodevar>(nullptr, party.sip.get(), client);
        engine->setDatabase(party.database);
        KivoUser me;
        me.kivoId = party.kivoId;
        me.firstName = party.kivoId;
        engine->setUser(me);
        auto* manager = dynamic_cast<AttachmentManager*>(engine->attachmentManager());
        EXPECT_NE(manager, nullptr);
        if (manager) {
            manager->setAttachmentDirectory(home.filePath(party.kivoId + QStringLiteral("/attachments")));
            manager->setDecryptedDirectory(home.filePath(party.kivoId + QStringLiteral("/decrypted")));
        }
        return engine;
    }

    // A manager of the party's store on its own, for tests of the manager.
    AttachmentManager* managerOf(Party& party, WebClient* client)
    {
        // Unlike the manager inside an engine, this one is given no user. A test of the sign-in
        // step calls setUser itself.
        auto manager = std::make_unique<AttachmentManager>(client);
        manager->setDatabase(party.database);
        manager->setAttachmentDirectory(home.filePath(party.kivoId + QStringLiteral("/attachments")));
        manager->setDecryptedDirectory(home.filePath(party.kivoId + QStringLiteral("/decrypted")));
        managers.push_back(std::move(manager));
        return managers.back().get();
    }

    static AttachmentManager* managerOf(const RiruDodevar& engine)
    {
        return dynamic_cast<AttachmentManager*>(engine.attachmentManager());
    }

    QString writeSource(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    static QStringList filesIn(const QString& folder)
    {
        QStringList files;
        // Hidden and system files are listed too, so that a leftover temporary file cannot escape
        // a test that counts files. A folder that does not exist gives an empty list.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    static int storedStatus(const Party& party, unsigned int attachmentId)
    {
        const QVariant status = value(
            party, QStringLiteral("SELECT status FROM message_attachment WHERE id = ?"), {attachmentId});
        // toInt would turn a null into 0, which could pass for a status; -1 keeps the two apart.
        return status.isNull() ? -1 : status.toInt();
    }

    static int storedDeliveryStatus(const Party& party, int messageId)
    {
        const QVariant status =
            value(party, QStringLiteral("SELECT delivery_status FROM message WHERE id = ?"), {messageId});
        return status.isNull() ? -1 : status.toInt();
    }

    static int attachmentRows(const Party& party)
    {
        // Counts the rows of all messages, so a test that expects 0 must not have stored an
        // attachment before.
        return value(party, QStringLiteral("SELECT COUNT(*) FROM message_attachment")).toInt();
    }

    std::unique_ptr<GuiThread> poster;
    std::vector<std::unique_ptr<AttachmentManager>> managers;
    std::vector<std::unique_ptr<WebClient>> clients;
};

} // namespace kivo::test
