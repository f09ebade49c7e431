/*
 * Gives the table-access tests a ready database and the means to fill and inspect it. DaoTest
 * opens the copy before each test and clears the process-wide state around it; its helpers build
 * users and groups, either synthetic or from JSON fixtures, and compare what a DAO reads back
 * field by field. Its raw SQL helpers go round the DAOs, so a test can check a write without
 * relying on the matching read. StatementSpy stands apart and counts statements through the global
 * benchmark, which tells a refused call from one that ran and found nothing.
 */
#pragma once

#include "dao/SipContactDao.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"
#include "models/ContactLookup.h"
#include "models/KivoGroup.h"
#include "models/KivoRole.h"
#include "models/KivoUser.h"

#include "MainDatabase.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantList>
#include <QVariantMap>

namespace kivo::test {

// The table-access tests work on a copy of a database file migrated to the
// current schema, through its main connection, with nobody signed in.
class DaoTest : public MainDatabaseTest
{
protected:
    // The order matters. The signed-in id is static and may be left over from another test, so it
    // is emptied before the copy is opened. The log is cleared last, so messages from opening the
    // copy do not enter a test's line counts.
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        SipContactDao::setMyId(QString());
        openMigratedCopy();
        LogCapture::instance().clear();
    }

    // The signed-in id and the contact lookup are static and would otherwise carry over into the
    // next test. Both are reset before the base class takes down the database.
    void TearDown() override
    {
        SipContactDao::setMyId(QString());
        ContactLookup::setInstance(nullptr);
        MainDatabaseTest::TearDown();
    }

    // Returns a handle to the copy's main connection, not a new connection, so statements run here
    // see the uncommitted changes of a DAO call on db().
    QSqlDatabase db() const { return m_database->database(); }

    // Runs a statement of the test's own; the test fails when it does.
    void sql(const QString& statement, const QVariantList& values = {})
    {
        // The assertions return from this helper only. The test is marked as failed, but its body
        // goes on with the next statement.
        QSqlQuery query(db());
        ASSERT_TRUE(query.prepare(statement)) << query.lastError().text().toStdString();
        // Values are bound by position, so the statement needs one "?" for each, in the order of
        // the list.
        for (const QVariant& value : values)
            query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << statement.toStdString() << ": "
                                  << query.lastError().text().toStdString();
    }

    // The first column of the first row, "<none>" without a row.
    QVariant value(const QString& statement, const QVariantList& values = {})
    {
        QSqlQuery query(db());
        query.prepare(statement);
        for (const QVariant& v : values)
            query.addBindValue(v);
        if (!query.exec() || !query.next())
            return QVariant(QStringLiteral("<none>"));
        return query.value(0);
    }

    int rows(const QString& table) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }

    // A user row and a key row as the service describes the user.
    static KivoUser user(const QString& kivoId, const QString& status = QStringLiteral("active"))
    {
        KivoUser user =
            KivoUser::fromMap({{QStringLiteral("kivo_id"), kivoId},
                               {QStringLiteral("first_name"), QStringLiteral("First ") + kivoId},
                               {QStringLiteral("last_name"), QStringLiteral("Last ") + kivoId},
                               {QStringLiteral("primary_email"), kivoId + QStringLiteral("@x.org")},
                               {QStringLiteral("user_status"), status}});
        // Set on the object, not through the map, so the key does not depend on what fromMap
        // reads.
        user.publicKey = QStringLiteral("public key of ") + kivoId;
        return user;
    }

    static KivoGroup group(const QString& kivoId)
    {
        // The acronym is at most the first three characters of the id: "G1" stays "G1", and
        // "GROUP" would become "GRO".
        KivoGroup group = KivoGroup::fromMap({{QStringLiteral("kivo_id"), kivoId},
                                              {QStringLiteral("name"), QStringLiteral("Group ") + kivoId},
                                              {QStringLiteral("acronym"), kivoId.left(3)},
                                              {QStringLiteral("can_group_message"), true},
                                              {QStringLiteral("can_broadcast"), true}});
        group.publicKey = QStringLiteral("public key of ") + kivoId;
        group.privateKey = QStringLiteral("private key of ") + kivoId;
        return group;
    }

    // A list of the service's JSON fixtures (users, groups, roles).
    static QVariantList fixtureList(const char* name)
    {
        // The name serves twice, as the file's name and as the key of the list inside it: "users"
        // reads the "users" entry of users.json. A missing key gives an empty list.
        return fixture(name).value(QLatin1String(name)).toList();
    }

    static QVariantMap fixture(const char* name)
    {
        // The leading ":/" reads from the resources built into the test program, so a new fixture
        // has to be added to them as well.
        QFile file(QStringLiteral(":/dao-fixtures/") + QLatin1String(name) + QStringLiteral(".json"));
        // An EXPECT, because a function that returns a value cannot use ASSERT. If the file does
        // not open, the test fails but goes on with an empty map.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
    }

    // Users with their keys and memberships, as the service lists them.
    static QList<KivoUser> fixtureUsers()
    {
        QList<KivoUser> users;
        for (const QVariant& entry : fixtureList("users")) {
            const QVariantMap map = entry.toMap();
            KivoUser user = KivoUser::fromMap(map);
            // The key and the memberships are taken from the raw entry here, so the expected
            // values hold them whether or not fromMap reads them.
            user.publicKey = map.value(QStringLiteral("public_key")).toString();
            for (const QVariant& membership : map.value(QStringLiteral("groups")).toList()) {
                const QVariantMap m = membership.toMap();
                // The order counts in this unnamed pair: the group's id first, then the access
                // type.
                user.groups.append({m.value(QStringLiteral("kivo_id")).toString(),
                                    m.value(QStringLiteral("access_type")).toString()});
            }
            users.append(user);
        }
        return users;
    }

    static QList<KivoGroup> fixtureGroups()
    {
        QList<KivoGroup> groups;
        for (const QVariant& entry : fixtureList("groups")) {
            const QVariantMap map = entry.toMap();
            KivoGroup group = KivoGroup::fromMap(map);
            // Both keys are copied from the raw entry, as for the users; an absent key becomes an
            // empty string.
            group.publicKey = map.value(QStringLiteral("public_key")).toString();
            group.privateKey = map.value(QStringLiteral("private_key")).toString();
            groups.append(group);
        }
        return groups;
    }

    // Every stored field of a user, the display name aside (never read back).
    static void expectSameUser(const KivoUser& actual, const KivoUser& expected)
    {
        // Added to every check, so a failure in a loop over many users names the one that differs.
        // A new stored field needs a line here, or its loss goes unnoticed.
        const std::string id = expected.kivoId.toStdString();
        EXPECT_EQ(actual.kivoId, expected.kivoId) << id;
        EXPECT_EQ(actual.publicKey, expected.publicKey) << id;
        EXPECT_EQ(actual.privateKey, expected.privateKey) << id;
        // Compared with the constant, not with the expected object: a user row must read back as a
        // user whatever the test put into the expectation.
        EXPECT_EQ(actual.contactType, SipContact::User) << id;
        EXPECT_EQ(actual.firstName, expected.firstName) << id;
        EXPECT_EQ(actual.lastName, expected.lastName) << id;
        EXPECT_EQ(actual.middleName, expected.middleName) << id;
        EXPECT_EQ(actual.address, expected.address) << id;
        EXPECT_EQ(actual.city, expected.city) << id;
        EXPECT_EQ(actual.state, expected.state) << id;
        EXPECT_EQ(actual.zip, expected.zip) << id;
        EXPECT_EQ(actual.mobile, expected.mobile) << id;
        EXPECT_EQ(actual.phone, expected.phone) << id;
        EXPECT_EQ(actual.fax, expected.fax) << id;
        EXPECT_EQ(actual.profession, expected.profession) << id;
        EXPECT_EQ(actual.credentials, expected.credentials) << id;
        EXPECT_EQ(actual.taxonomyCode, expected.taxonomyCode) << id;
        EXPECT_EQ(actual.npi, expected.npi) << id;
        EXPECT_EQ(actual.email, expected.email) << id;
        EXPECT_EQ(actual.avatarUrl, expected.avatarUrl) << id;
        EXPECT_EQ(actual.accountStatus, expected.accountStatus) << id;
        EXPECT_EQ(actual.favourite, expected.favourite) << id;
        EXPECT_EQ(actual.presenceStatus, expected.presenceStatus) << id;
        EXPECT_EQ(actual.presenceMessage, expected.presenceMessage) << id;
        EXPECT_EQ(actual.forwardingKivoId, expected.forwardingKivoId) << id;
        EXPECT_EQ(actual.pagerInfo, expected.pagerInfo) << id;
        EXPECT_EQ(actual.isPagerOnlyUser, expected.isPagerOnlyUser) << id;
        EXPECT_EQ(actual.lastUpdateReason, expected.lastUpdateReason) << id;
    }

    static void expectSameGroup(const KivoGroup& actual, const KivoGroup& expected)
    {
        const std::string id = expected.kivoId.toStdString();
        EXPECT_EQ(actual.kivoId, expected.kivoId) << id;
        EXPECT_EQ(actual.publicKey, expected.publicKey) << id;
        EXPECT_EQ(actual.privateKey, expected.privateKey) << id;
        // Unlike a user's, a group's contact type is compared with the expected object, so the
        // test has to set it there correctly.
        EXPECT_EQ(actual.contactType, expected.contactType) << id;
        EXPECT_EQ(actual.parentKivoId, expected.parentKivoId) << id;
        EXPECT_EQ(actual.name, expected.name) << id;
        EXPECT_EQ(actual.acronym, expected.acronym) << id;
        EXPECT_EQ(actual.address, expected.address) << id;
        EXPECT_EQ(actual.city, expected.city) << id;
        EXPECT_EQ(actual.state, expected.state) << id;
        EXPECT_EQ(actual.zip, expected.zip) << id;
        EXPECT_EQ(actual.phone, expected.phone) << id;
        EXPECT_EQ(actual.fax, expected.fax) << id;
        EXPECT_EQ(actual.taxonomyCode, expected.taxonomyCode) << id;
        EXPECT_EQ(actual.npi, expected.npi) << id;
        EXPECT_EQ(actual.belongs, expected.belongs) << id;
        EXPECT_EQ(actual.openMembership, expected.openMembership) << id;
        EXPECT_EQ(actual.canBroadcast, expected.canBroadcast) << id;
        EXPECT_EQ(actual.canMessage, expected.canMessage) << id;
        EXPECT_EQ(actual.deleted, expected.deleted) << id;
        EXPECT_EQ(actual.groupType, expected.groupType) << id;
    }

    static QStringList idsOf(const QList<KivoUser>& users)
    {
        // Keeps the order of the list, so comparing the result also checks the sorting of a query.
        QStringList ids;
        for (const KivoUser& user : users)
            ids << user.kivoId;
        return ids;
    }
};

// Counts the statements the logged query runs while it lives.
class StatementSpy
{
public:
    StatementSpy()
    {
        // Cleared before counting is switched on, so statements recorded earlier do not count. The
        // figures are global: a second spy made while this one lives would wipe its count, and its
        // end would stop the counting.
        kx::DatabaseBenchmark::clearPerformanceStats();
        kx::DatabaseBenchmark::setEnabled(true);
    }
    ~StatementSpy()
    {
        // Switched off before clearing, so nothing is recorded in between and left for the next
        // spy.
        kx::DatabaseBenchmark::setEnabled(false);
        kx::DatabaseBenchmark::clearPerformanceStats();
    }
    // A copy's destructor would switch off the counting while the first spy is still in use.
    StatementSpy(const StatementSpy&) = delete;
    StatementSpy& operator=(const StatementSpy&) = delete;

    unsigned int executed() const
    {
        // The benchmark keeps several entries, each with its own number of runs, so the runs are
        // summed: entries with 3 and 1 runs give 4. Counting the entries would give 2.
        unsigned int count = 0;
        for (const kx::DatabaseBenchmark::Stats& stats : kx::DatabaseBenchmark::performanceStats())
            count += stats.invocationCount;
        return count;
    }
};

} // namespace kivo::test
