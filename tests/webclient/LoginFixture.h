/*
 * Builds the surroundings for login tests: a test service seeded with users and groups, an
 * encrypted database opened from a migrated copy, and a web client connected to both. SetUp()
 * wires the client's login signals to counters, logIn() runs the event loop until one of them
 * reports an end, and settle() then drains requests, database jobs and queued results. Only after
 * that do column() and snapshot() read a stable state. Teardown runs in a fixed order, because the
 * client uses the database and several objects are shared by the whole process.
 */
#pragma once

#include "WebClientFixture.h"

#include "KeyFileWorkFactor.h"
#include "KeyForms.h"
#include "MigratedDatabase.h"
#include "TestKeys.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "db/DatabaseThread.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>
#include <type_traits>

namespace kivo::test {

// Every emission of one signal with its arguments, for as long as it lives.
class SignalRecord
{
public:
    // The argument types are deduced from the signal, and each emission is stored as one list: a
    // signal (int, QString) emitted with 5 and "x" gives {5, "x"}. Every argument type has to be
    // one that QVariant can hold. An overloaded signal must be narrowed to one signature by the
    // caller.
    template <typename Sender, typename... Args>
    SignalRecord(Sender* sender, void (Sender::*signal)(Args...))
    {
        m_connection = QObject::connect(sender, signal, [this](Args... args) {
            // Decaying strips references and const, so the record keeps values that outlast the
            // emission.
            m_calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    // The lambda holds a pointer to this record, so a connection left in place would write into a
    // dead object on the next emission.
    ~SignalRecord() { QObject::disconnect(m_connection); }
    // A copy would share the connection handle while the lambda still filled the original, and
    // destroying the copy would cut the original off.
    SignalRecord(const SignalRecord&) = delete;
    SignalRecord& operator=(const SignalRecord&) = delete;

    int count() const { return m_calls.size(); }
    bool isEmpty() const { return m_calls.isEmpty(); }
    // Gives an empty list when nothing was recorded.
    QVariantList first() const { return m_calls.value(0); }
    void clear() { m_calls.clear(); }
    // Runs the event loop until one more emission came, bounded.
    bool wait(int timeoutMs)
    {
        // Only emissions after this point count: with 2 already recorded, the wait ends at the
        // third. A signal that came before the call does not satisfy it.
        const int before = count();
        return processEventsUntil([&] { return count() > before; }, timeoutMs);
    }

private:
    QMetaObject::Connection m_connection;
    QList<QVariantList> m_calls;
};

// The login's outcome signals as they came.
struct LoginOutcomes
{
    int succeeded = 0;
    // An intermediate step of the login, therefore left out of total().
    int succeededInit = 0;
    struct Failure
    {
        QString error;
        int networkErrorCode = 0;
        int serviceErrorCode = 0;
        QVariantMap errorMap;
    };
    QList<Failure> failures;
    int total() const { return succeeded + failures.size(); }
};

// The signed-in user Alice of a service that knows her groups, roles,
// archive server and key pair, and a web client with a real encrypted
// database at the current schema (its database thread stores the user
// configuration). The application's part of the login is played by
// `requestUserConfig`: on loginSucceededInit it compares the SIP server and
// asks for the user configuration, as the application does for an empty
// database.
class LoginTest : public WebClientTest
{
protected:
    static inline const QString alicePassword = QStringLiteral("Correct horse 1");

    TestService::Options serviceOptions() const override
    {
        TestService::Options options;
        options.state = loginState();
        return options;
    }

    // The acronym is the first three letters in capitals, "Triage" giving "TRI". Each role hangs
    // under group g1, so a state that uses these roles needs that group.
    static QVariantMap role(const QString& id, const QString& name)
    {
        return {
            {QStringLiteral("kivo_id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("acronym"), name.left(3).toUpper()},
            {QStringLiteral("parent_group"), QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("g1")}}}};
    }

    // Alice belongs to g1 and g2 but not to g3, which lets a test tell her own groups from the
    // rest. Only g1 has an archive server and a key pair.
    static ServiceState loginState()
    {
        ServiceState state;
        TestGroup cardiology{QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")};
        cardiology.kivoStorInfo = {{QStringLiteral("kivo_id"), QStringLiteral("ks1")},
                                   {QStringLiteral("sip_uri"), QStringLiteral("ks1@sip.example.test")},
                                   {QStringLiteral("manager"), true}};
        // The group's private key is supplied in clear and belongs to another pair than Alice's,
        // so the two cannot be mistaken for each other.
        cardiology.privateKeyClear = QString::fromLatin1(OtherRsa2048Pem);
        cardiology.publicKey = QString::fromStdString(publicKeySpki(OtherRsa2048Pem));
        state.addGroup(cardiology);
        state.addGroup({QStringLiteral("g2"), QStringLiteral("Neurology"), QStringLiteral("NEUR")});
        state.addGroup({QStringLiteral("g3"), QStringLiteral("Surgery"), QStringLiteral("SURG")});

        TestUser alice;
        alice.kivoId = QStringLiteral("u1");
        alice.email = QStringLiteral("alice@example.com");
        alice.password = alicePassword;
        alice.firstName = QStringLiteral("Alice");
        alice.lastName = QStringLiteral("Archer");
        alice.groups = QStringList{QStringLiteral("g1"), QStringLiteral("g2")};
        // Encrypted with the login password, so the password that signs her in also opens her key;
        // the two have to change together.
        alice.privateKey = QString::fromStdString(pkcs8Encrypted(Rsa2048Pem, alicePassword.toStdString()));
        alice.publicKey = QString::fromStdString(publicKeySpki(Rsa2048Pem));
        alice.roles = {role(QStringLiteral("r1"), QStringLiteral("Triage")),
                       role(QStringLiteral("r2"), QStringLiteral("Charge nurse"))};
        alice.escalatedCallNotifyInfo = {{QStringLiteral("escalation_number"), QStringLiteral("+15550100")},
                                         {QStringLiteral("escalate_weekends"), true}};
        alice.features = {{QStringLiteral("care_channels"), true}};
        alice.securitySettings = {
            {QStringLiteral("inactivity_lock"), true}, {QStringLiteral("inactivity_time"), 20},
            {QStringLiteral("enforce_pin"), false},    {QStringLiteral("login_failure_attempts"), 3},
            {QStringLiteral("lock_out_time"), 30},     {QStringLiteral("personal_contacts"), false}};
        state.addUser(alice);
        TestUser bob;
        bob.kivoId = QStringLiteral("u2");
        bob.email = QStringLiteral("bob@example.com");
        bob.password = QStringLiteral("bob pw");
        bob.groups = QStringList{QStringLiteral("g1")};
        state.addUser(bob);
        return state;
    }

    void SetUp() override
    {
        WebClientTest::SetUp();
        DatabaseDriver::registerDriver();
        // The id is static and would otherwise carry over from an earlier test in the same
        // process.
        SipContactDao::setMyId(QString());
        const QString file = home.filePath(QStringLiteral("kivo.db"));
        // A fatal failure inside the helper returns only from the helper; this wrapper makes it
        // end SetUp() too.
        ASSERT_NO_FATAL_FAILURE(
            MigratedDatabase::copyTo(file, QString::fromStdString(hexKey), QStringLiteral("u1")));
        database = std::make_unique<Database>();
        // Path, key and user id are all given before open().
        database->setDatabasePath(file);
        database->setEncryptionKeyHexString(QString::fromStdString(hexKey));
        database->setMyKivoId(QStringLiteral("u1"));
        QString error;
        ASSERT_TRUE(database->open(&error)) << error.toStdString();
        client->setDatabase(database->database());
        connectOutcomes(*client);
    }

    void TearDown() override
    {
        // The client goes before the database whose connection it was given. The database pointer
        // is checked because teardown also runs when SetUp() stopped early.
        client.reset();
        if (database)
            database->close();
        database.reset();
        KxDatabase::deleteDefaultInstance();
        SipContactDao::setMyId(QString());
        kx::Session::instance()->reset();
        // The name list is a copy, so connections can be removed while looping over it. The false
        // argument keeps Qt from opening a closed connection, and the temporary handle is gone
        // before removeDatabase(), which expects no handle in use.
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
        WebClientTest::TearDown();
    }

    void connectOutcomes(WebClient& webClient)
    {
        QObject::connect(&webClient, &WebClient::loginSucceeded, [this] { ++outcomes.succeeded; });
        QObject::connect(&webClient, &WebClient::loginFailed2,
                         [this](QString error, int network, int service, QVariantMap map) {
                             outcomes.failures.append({error, network, service, map});
                         });
        // With requestUserConfig off, the client is told not to wait and the login can end without
        // a configuration. Otherwise the waiting flag is set before the request goes out, and the
        // configuration is asked for whatever the comparison finds.
        QObject::connect(&webClient, &WebClient::loginSucceededInit, [this] {
            ++outcomes.succeededInit;
            if (!requestUserConfig) {
                client->setWaitingForUserConfig(false);
                return;
            }
            client->setWaitingForUserConfig(true);
            bool fqdnChanged = false;
            bool configChanged = false;
            client->compareSipServerInfoAgainstDb(&fqdnChanged, &configChanged, db());
            client->getUserConfig(true, true);
        });
    }

    // QSqlDatabase is a handle to a shared connection, so one kept by a test must be dropped
    // before teardown removes the connection.
    QSqlDatabase db() const { return database->database(); }

    // Logs Alice in and waits for the outcome, then until nothing of the
    // attempt is left to arrive.
    void logIn(const QString& password = alicePassword)
    {
        // The wait ends as soon as any outcome is on record, so outcomes has to be reset before a
        // second login in the same test.
        client->login(QStringLiteral("alice@example.com"), password, 88);
        ASSERT_TRUE(processEventsUntil([&] { return outcomes.total() > 0; }, 30000));
        settle();
    }

    // Waits until no request is outstanding, the database thread has run
    // every job posted so far and the GUI thread every result it handed back.
    void settle()
    {
        // One pass is not enough, since a reply can post a database job whose result starts
        // another request. The empty job waits its turn behind those already posted, and the event
        // processing then delivers their results.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(waitUntilIdle());
            ASSERT_TRUE(DatabaseThread::staticPostAndWait([](QSqlDatabase) {}));
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
        }
    }

    // Reads the first column only; NULL becomes an empty string, and a failing query marks the
    // test failed and returns no values.
    QStringList column(const QString& sql)
    {
        QStringList values;
        QSqlQuery query(db());
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

    // Every row of every table that the user configuration writes, as text.
    QMap<QString, QStringList> snapshot()
    {
        // Rows are sorted by their first two columns so that two snapshots can be compared
        // directly. A row of 1, "a" and NULL becomes "1|a|", which is the same text as with an
        // empty string in place of NULL.
        QMap<QString, QStringList> tables;
        for (const char* table : {"kivo_user", "sip_contact", "user_group", "kivo_group", "group_kivostor",
                                  "kivo_role", "sip_server_info", "key_value"}) {
            QStringList rows;
            QSqlQuery query(db());
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM ") + QLatin1String(table) +
                                   QStringLiteral(" ORDER BY 1, 2")))
                << table;
            while (query.next()) {
                QStringList fields;
                for (int i = 0; i < query.record().count(); ++i)
                    fields << query.value(i).toString();
                rows << fields.join(QLatin1Char('|'));
            }
            tables.insert(QLatin1String(table), rows);
        }
        return tables;
    }

    KeyFileWorkFactor lightKeyFiles;
    // Held by pointer so that teardown can destroy it at a chosen moment, after the client and
    // before the connections are removed.
    std::unique_ptr<Database> database;
    LoginOutcomes outcomes;
    // Read when loginSucceededInit arrives, so a test has to change it before logging in.
    bool requestUserConfig = true;
};

} // namespace kivo::test
