#pragma once

// kxlib's web tasks through the real desktop web client against the test
// service, storing into a real migrated database, for a signed-in Alice.
#include "SignedInWebTest.h"

#include "webclient/WebClient.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <memory>
#include <string>

namespace kivo::test {

class KxSignedInWebTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice Archer", alicePassword});
    }

    void TearDown() override
    {
        client.reset();
        closeDatabase();
        kx::Session::instance()->notifySessionFinished();
        kx::Session::instance()->reset();
        SignedInWebTest::TearDown();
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

};

} // namespace kivo::test
