/*
 * Prepares the stored state that contact list tests read. Before a test body runs, the fixture
 * adds the table-backed contact lookup to the database from DaoTest, makes "u-me" the signed-in
 * user and stores that person. The helpers then write people, groups and memberships through the
 * DAOs, or many people in one SQL statement. Models passed through checked() are watched by
 * testers the fixture holds, so a derived fixture that owns such a model drops the testers before
 * it.
 */
#pragma once

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include "DaoTest.h"

#include <QAbstractItemModelTester>

#include <memory>
#include <vector>

namespace kivo::test {

// The contact lists over a migrated database: the signed-in user, people and
// groups stored as the web client stores them, and many people at once.
class ContactListTest : public DaoTest
{
protected:
    void SetUp() override
    {
        // The base comes first because the steps below write through db().
        DaoTest::SetUp();
        TableContactLookup::install();
        KivoUserDao::setMyId(QStringLiteral("u-me"));
        person("u-me", "Jody", "Mine");
        // Whatever the setup logged is dropped, so a test starts with an empty capture.
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        testers.clear();
        KivoUserDao::setMyId(QString());
        DaoTest::TearDown();
    }

    // Every model of a test keeps Qt's model contract while the test runs.
    template <typename Model> Model* checked(Model* model)
    {
        // The tester only watches: the caller still owns the model. In Fatal mode a broken
        // contract ends the whole test program instead of failing one expectation.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Fatal));
        return model;
    }

    KivoUser person(const char* id, const char* first, const char* last, const char* middle = "",
                    KivoUser::PresenceStatus presence = KivoUser::Offline, const char* status = "active")
    {
        KivoUser u = user(QString::fromUtf8(id), QString::fromLatin1(status));
        u.firstName = QString::fromUtf8(first);
        u.lastName = QString::fromUtf8(last);
        u.middleName = QString::fromUtf8(middle);
        u.profession = QStringLiteral("Nurse");
        u.presenceStatus = presence;
        // A display name kept from user() would not match the names set above.
        u.storedDisplayName.clear();
        // EXPECT rather than ASSERT, here and in the other helpers that return a value, because
        // ASSERT only compiles in a void function.
        EXPECT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        return u;
    }

    KivoGroup storeGroup(const QString& id, const QString& name, const QString& parent = QString(),
                         int type = KivoGroup::Regular)
    {
        KivoGroup g = group(id);
        g.name = name;
        // "Cardiology" gets "CAR"; a child group's row shows this acronym of its parent.
        g.acronym = name.left(3).toUpper();
        g.parentKivoId = parent;
        g.groupType = type;
        EXPECT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
        return g;
    }

    void join(const QString& userId, const QString& groupId)
    {
        KivoUser member;
        member.kivoId = userId;
        EXPECT_TRUE(KivoUserDao::addToGroup(&member, groupId, QStringLiteral("member"), db()));
    }

    int personalGroup(const char* name, const std::vector<std::string>& members)
    {
        kx::PersonalGroup group;
        group.name = name;
        SQLite::Database& kx = *KxDatabase::database();
        // The insert has to come first: it leaves the new id in the group, and the member update
        // and the returned value use it.
        EXPECT_TRUE(KxBaseDao<kx::PersonalGroup>::insert(&group, kx));
        EXPECT_TRUE(kx::PersonalGroupDao::updateMembers(group.id, members, kx));
        return group.id;
    }

    // `count` active people "Bulk00000, First0" … in one statement, every
    // fourth of each presence 0 to 3.
    void manyPeople(int count)
    {
        // The recursion starts at 0 and stops at the bound, so a count of 3 binds 2 and stores 0,
        // 1 and 2. The count must be at least 1, as row 0 is stored whatever the bound.
        sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO kivo_user (kivo_id, email, first_name, middle_name, last_name, profession, "
                           "status, presence_status, presence_message, is_pager_only_user, avatar_url, favourite) "
                           "SELECT printf('b%05d', i), printf('b%05d@x.org', i), 'First' || i, '', "
                           "printf('Bulk%05d', i), 'Nurse', 'active', i % 4, '', 0, '', 0 FROM n"),
            {count - 1});
    }

    // One of them as the web client reports it.
    static KivoUser bulkUser(int i)
    {
        // The fields must stay in step with the SQL in manyPeople(): 7 gives "b00007", "First7",
        // "Bulk00007" and presence 3 in both.
        KivoUser u;
        u.kivoId = QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0'));
        u.email = u.kivoId + QStringLiteral("@x.org");
        u.firstName = QStringLiteral("First%1").arg(i);
        u.lastName = QStringLiteral("Bulk%1").arg(i, 5, 10, QLatin1Char('0'));
        u.profession = QStringLiteral("Nurse");
        u.accountStatus = KivoUser::Active;
        u.presenceStatus = KivoUser::PresenceStatus(i % 4);
        return u;
    }

    static QString bulkName(int i) { return QStringLiteral("Bulk%1, First%2").arg(i, 5, 10, QLatin1Char('0')).arg(i); }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

} // namespace kivo::test
