#pragma once

#include "SignedInWebTest.h"

#include "KeyForms.h"
#include "TestKeys.h"
#include "webclient/WebClient.h"
#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

// Every event name kxlib posts, in order.
class EventNamesHeard : public kx::EventNotifier::Observer
{
public:
    void onEvent(const kx::EventNotifier::Event& event) override { names.push_back(event.name()); }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const std::string& heard : names)
            n += heard == name ? 1 : 0;
        return n;
    }
    std::vector<std::string> names;
};

// kxlib's services through the desktop web client against the test service,
// into a migrated database, with the crypto object holding an older key pair
// and an event notifier installed. Alice (u100) has her key pair on the
// service, the private key under her password.
class KxSignedInTest : public SignedInWebTest
{
protected:
    static const std::string& alicePublicKey()
    {
        static const std::string key = publicKeySpki(Rsa2048Pem);
        return key;
    }
    static const std::string& alicePrivateKey()
    {
        static const std::string key = pkcs8Encrypted(Rsa2048Pem, alicePassword);
        return key;
    }
    static const std::string& oldPublicKey()
    {
        static const std::string key = publicKeySpki(OtherRsa2048Pem);
        return key;
    }

    void SetUp() override
    {
        SignedInWebTest::SetUp();
        ASSERT_FALSE(alicePublicKey().empty());
        ASSERT_FALSE(alicePrivateKey().empty());
        service.withState([](ServiceState& state) {
            TestUser* alice = state.userById(QStringLiteral("u100"));
            alice->publicKey = QString::fromStdString(alicePublicKey());
            alice->privateKey = QString::fromStdString(alicePrivateKey());
        });

        const std::string oldPassword = "old-pw";
        ASSERT_TRUE(
            crypto.setKeys(oldPublicKey(), pkcs8Encrypted(OtherRsa2048Pem, oldPassword), oldPassword));
        kx::Crypto::setInstance(&crypto);
        notifier.addObserver(&events);
        kx::EventNotifier::setInstance(&notifier);
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        kx::EventNotifier::setInstance(nullptr);
        notifier.removeObserver(&events);
        kx::Crypto::setInstance(nullptr);
        kx::Session::instance()->reset();
        kx::OnCallGroupsDao::clearCache();
        SignedInWebTest::TearDown();
    }

    // Signed in as after a login: an open session's API key in the client
    // and Alice's profile in kxlib's session.
    void signIn()
    {
        client->setApiKey(
            service.withState([](ServiceState& state) { return state.openSession(QStringLiteral("u100")); }));
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Archer, Alice", alicePassword});
    }

    // The text stored under the key in kxlib's key/value table.
    static std::string stored(const std::string& key)
    {
        return kx::KeyValueDao::select(key, *KxDatabase::database());
    }

    kx::Crypto crypto;
    kx::EventNotifier notifier;
    EventNamesHeard events;
};

} // namespace kivo::test
