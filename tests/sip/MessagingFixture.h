#pragma once

#include "LayerFixture.h"
#include "MainDatabase.h"
#include "RawSipPeer.h"
#include "ServiceKeySource.h"

#include "TestService.h"

#include "dao/SipContactDao.h"
#include "db/DatabaseDriver.h"
#include "db/DatabaseHelper.h"
#include "sip/PjCallback.h"
#include "sip/SipMessage.h"
#include "sip/SipMessageStatusCallback.h"

#include <QCryptographicHash>

#include <algorithm>
#include <map>

namespace kivo::test {

// A MESSAGE as a SIP layer's bridge handed it over.
struct ReceivedIm
{
    QString to;
    QString from;
    QString text;
    QString mime;
    // As the layer hands them on (SipHeaderRules), and as they came.
    QVariantMap headers;
    QVariantMap sent;
};

// A status as a sender hears it.
struct HeardStatus
{
    int seq;
    QString callId;
    int status;
};

// Records what its messages' callback is told.
class StatusRecorder : public SipMessageStatusCallback
{
public:
    void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) override
    {
        heard.push_back({message->seq, callId, status});
    }
    std::vector<HeardStatus> heard;
};

// One user of a messaging test: a key pair, an own database file with its
// contact-key rows, and a SIP layer registered with the Kamailio.
struct Party
{
    QString kivoId;
    QString privateKeyPem;
    std::unique_ptr<core::Crypto> crypto;
    QSqlDatabase database;
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<ServiceKeySource> keys;
    std::vector<ReceivedIm> received;
    std::vector<QString> keysNeeded;
    std::vector<QString> undecipherable;
    std::vector<RegistrationSignal> registrations;

    QString publicKey() const { return QString::fromStdString(publicKeySpki(privateKeyPem.toStdString())); }
};

// Alice and Bob, each with a SIP layer of their own in this process, their
// own key pair and database, registered with one Kamailio; the local test
// service knows both users and their public keys.
class MessagingFixture : public LayerFixture
{
protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        DatabaseDriver::registerDriver();
        KivoSip::setIgnoreTraffic(false, nullptr);
        alice.kivoId = QStringLiteral("alice");
        alice.privateKeyPem = QString::fromLatin1(Rsa2048Pem);
        bob.kivoId = QStringLiteral("bob");
        bob.privateKeyPem = QString::fromLatin1(OtherRsa2048Pem);
        for (Party* party : {&alice, &bob})
            ASSERT_NO_FATAL_FAILURE(prepare(*party));
    }

    void TearDown() override
    {
        std::vector<Party*> parties{&alice, &bob};
        for (Party& device : otherDevices)
            parties.push_back(&device);
        for (Party* party : parties) {
            party->sip.reset();
            party->keys.reset();
            const QString name = party->database.connectionName();
            party->database.close();
            party->database = QSqlDatabase();
            if (!name.isEmpty())
                QSqlDatabase::removeDatabase(name);
        }
        otherDevices.clear();
        keyService.reset();
        trust.reset();
        KivoSip::setIgnoreTraffic(false, nullptr);
        LayerFixture::TearDown();
    }

    // The key pair and the database; the other party's key row holds its
    // public key.
    void prepare(Party& party, const QString& device = QString())
    {
        party.crypto = std::make_unique<core::Crypto>(new MemoryKeyStore);
        const std::string pem = party.privateKeyPem.toStdString();
        ASSERT_TRUE(party.crypto->saveKeysForUser(party.kivoId.toStdString(), "pw", pem, publicKeySpki(pem)));
        const QString name = party.kivoId + device;
        const QString file = home.filePath(name + QStringLiteral(".db"));
        ASSERT_NO_FATAL_FAILURE(MigratedFile::copyTo(file));
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&party.database, file, QString::fromStdString(hexKey),
                                                 name + QStringLiteral("-db"), false, false, &error))
            << error.toStdString();
    }

    // A further device of the user: the same key pair, a database of its
    // own; its layer is started with startLayer and the user's account.
    Party& anotherDeviceOf(const Party& user)
    {
        otherDevices.emplace_back();
        Party& device = otherDevices.back();
        device.kivoId = user.kivoId;
        device.privateKeyPem = user.privateKeyPem;
        prepare(device, QStringLiteral("-device%1").arg(otherDevices.size()));
        return device;
    }

    void storeKey(Party& party, const QString& kivoId, const QString& publicKey, int type = SipContact::User)
    {
        SipContact contact(type);
        contact.kivoId = kivoId;
        contact.publicKey = publicKey;
        ASSERT_TRUE(SipContactDao::insertOrUpdate(contact, party.database));
    }

    SipAccountSettings accountOf(const Party& party, const QString& transport = QStringLiteral("UDP")) const
    {
        SipAccountSettings account = settings(transport);
        account.user.kivoId = party.kivoId;
        account.user.email = party.kivoId + QStringLiteral("@example.test");
        account.user.firstName = party.kivoId;
        account.user.lastName = QStringLiteral("Tester");
        account.password = party.kivoId + QStringLiteral("pw");
        return account;
    }

    // The layer of the party, started; waits for its registration.
    void startLayer(Party& party, const SipLayerOptions& layerOptions, const SipAccountSettings& account)
    {
        party.sip = std::make_unique<KivoSip>();
        KivoSip& sip = *party.sip;
        SipLayerOptions o = layerOptions;
        o.answerOwnCopiesUnopened = o.answerOwnCopiesUnopened && layersAnswerOwnCopies;
        sip.setOptions(o);
        sip.setCrypto(party.crypto.get());
        sip.setAccountSettings(account);
        sip.setDatabase(party.database);
        if (keyService) {
            party.keys = std::make_unique<ServiceKeySource>(&sip, party.database, QUrl(keyService->url()),
                                                            account.user.email, webPassword(party));
            sip.setKeySource(party.keys.get());
        }
        Party* p = &party;
        // The bridge tells what it dropped just before the message itself.
        auto dropped = std::make_shared<QVariantMap>();
        QObject::connect(sip.callbackBridge(), &PjCallback::headersDropped, &sip,
                         [dropped](const QString&, const QVariantMap& names) { *dropped = names; });
        QObject::connect(sip.callbackBridge(), &PjCallback::new_im2, &sip,
                         [p, dropped](const QString& to, const QString& from, const QString& text,
                                      const QString& mime, const QVariantMap& headers, bool) {
                             QVariantMap sent = headers;
                             sent.insert(*dropped);
                             dropped->clear();
                             p->received.push_back({to, from, text, mime, headers, sent});
                         });
        QObject::connect(&sip, &KivoSip::publicKeyNeeded,
                         [p](const QString& id) { p->keysNeeded.push_back(id); });
        QObject::connect(&sip, &KivoSip::undecipherableMessageReceived,
                         [p](const QString& from) { p->undecipherable.push_back(from); });
        QObject::connect(&sip, &KivoSip::registrationStatusChanged,
                         [p](bool registered, int status, bool again) {
                             p->registrations.push_back({registered, status, again});
                         });
        ASSERT_TRUE(sip.start());
        // On a loaded machine the first REGISTER can fail or time out; the
        // layer registers again by itself, and the party is ready only once
        // a registration went through.
        const auto registered = [p] {
            return std::any_of(p->registrations.begin(), p->registrations.end(),
                               [](const RegistrationSignal& r) { return r.registered; });
        };
        ASSERT_TRUE(processEventsUntil(registered, 20000)) << [p] {
            std::string reports;
            for (const RegistrationSignal& r : p->registrations)
                reports += " " + std::to_string(r.status);
            return p->kivoId.toStdString() + " not registered; reports:" + reports;
        }();
    }

    void startBoth(const QString& transport = QStringLiteral("UDP"))
    {
        ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice, transport)));
        ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob, transport)));
    }

    static QString webPassword(const Party& party) { return party.kivoId + QStringLiteral("-web"); }

    // The local test service with both users and their public keys; the
    // layers started after it download keys from it.
    void startKeyService()
    {
        TestService::Options serviceOptions;
        serviceOptions.state = ServiceState();
        for (Party* party : {&alice, &bob}) {
            TestUser user;
            user.kivoId = party->kivoId;
            user.email = party->kivoId + QStringLiteral("@example.test");
            user.password = webPassword(*party);
            user.publicKey = party->publicKey();
            serviceOptions.state.addUser(user);
        }
        keyService = std::make_unique<TestService>();
        QString error;
        ASSERT_TRUE(keyService->start(serviceOptions, &error)) << error.toStdString();
        trust = std::make_unique<TrustedCertificateAuthority>(keyService->caCertificate());
    }

    static QString md5(const QByteArray& bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    // Copies of the migrated database file of the database tests.
    struct MigratedFile : MainDatabaseTest
    {
        static void copyTo(const QString& file) { copyMigratedFileTo(file); }
    };

    Party alice;
    Party bob;
    std::list<Party> otherDevices;
    // Off where a party's own layer stands in for its other devices too.
    bool layersAnswerOwnCopies = true;
    std::unique_ptr<TestService> keyService;
    std::unique_ptr<TrustedCertificateAuthority> trust;
};

} // namespace kivo::test
