#pragma once

// kxlib's web tasks through the real desktop web client against the test
// service, storing into a real migrated database, for a signed-in Alice.
#include "WebTest.h"

#include "CipherFiles.h"
#include "WebClient.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <memory>
#include <string>

namespace kivo::test {

class KxSignedInWebTest : public WebTest
{
protected:
    static constexpr const char* alicePassword = "Alice-pw-1";

    void SetUp() override
    {
        WebTest::SetUp();
        DatabaseDriver::registerDriver();
        openDatabase();
        makeClient(service.url());
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice Archer", alicePassword});
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        client.reset();
        closeDatabase();
        kx::Session::instance()->notifySessionFinished();
        kx::Session::instance()->reset();
        WebTest::TearDown();
    }

    void openDatabase()
    {
        database = std::make_unique<Database>();
        database->setDatabasePath(home.filePath(QStringLiteral("kivo.db")));
        database->setEncryptionKeyHexString(QString::fromStdString(hexKey));
        database->setMyKivoId(QStringLiteral("u100"));
        QString error;
        ASSERT_TRUE(database->open(&error)) << error.toStdString();
    }
    void closeDatabase()
    {
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }
    // A new desktop web client for Alice, the default kxlib client with its own outbox.
    void makeClient(const QString& serverUrl)
    {
        client.reset();
        client = std::make_unique<WebClient>();
        client->setWebServerAddress(serverUrl);
        client->setFileServerUrl(serverUrl);
        client->setCredentials(QStringLiteral("alice@example.test"), QString::fromLatin1(alicePassword));
        client->setDatabase(database->database());
    }

    // A contact-key row as kxlib reads it.
    static void storeContact(const std::string& kivoId, kx::SipContact::Type type,
                             const std::string& publicKey, const std::string& privateKey = std::string())
    {
        kx::SipContact contact;
        contact.kivoId = kivoId;
        contact.type = type;
        contact.publicKey = publicKey;
        contact.privateKey = privateKey;
        ASSERT_GT(KxBaseDao<kx::SipContact>::insert(contact, *KxDatabase::database()), 0);
    }
    static kx::SipContact storedContact(const std::string& kivoId)
    {
        return KxBaseDao<kx::SipContact>::selectOneBy(kx::SipContactDao::ContactKivoId, kivoId, 0,
                                                      *KxDatabase::database());
    }
    // A user of the desktop's user table, with its key row.
    void storeUser(const QString& kivoId, const QString& publicKey,
                   KivoUser::AccountStatus status = KivoUser::Active)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = kivoId + QStringLiteral("@example.test");
        user.publicKey = publicKey;
        user.accountStatus = status;
        ASSERT_TRUE(KivoUserDao::insert(user, database->database()));
    }

    template <typename Done> static bool waitFor(Done&& done) { return processEventsUntil(done, 15000); }

    std::unique_ptr<Database> database;
    std::unique_ptr<WebClient> client;
};

} // namespace kivo::test
