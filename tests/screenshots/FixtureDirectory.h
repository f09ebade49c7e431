/*
 * Builds a throwaway signed-in session for a screen: a temporary folder with an encrypted database
 * opened in it, filled with people, groups, personal groups and on-call groups. The constructor
 * does all of it in order: driver, copied file, key and id, open, then the rows, written through
 * small private helpers. The rest of the program finds the session through process-wide state,
 * namely the user id of KivoUserDao, the cache of OnCallGroupsDao and the default instance of
 * KxDatabase. The destructor resets these, so two fixtures must not be alive at once.
 */
#pragma once

#include "CipherFiles.h"
#include "MigratedDatabase.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/TableContactLookup.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <QTemporaryDir>

#include <string>
#include <vector>

namespace kivo::screenshots {

// The signed-in user's database with the people and groups of the screens:
// colleagues with their presence, favourites, groups the user is in (a child
// group, one to join, one with a pager-only member, a role), personal groups
// and on-call groups. Made afresh for each screen.
class FixtureDirectory
{
public:
    // A failed copy or open only logs a warning and the constructor carries on, so a screen that
    // comes out without its people should be traced back to these warnings first.
    FixtureDirectory()
    {
        DatabaseDriver::registerDriver();
        const QString path = m_folder.filePath(QStringLiteral("kivo.db"));
        QString error;
        // A copy of one migrated file: every screen makes its fixture anew.
        if (!kivo::test::MigratedDatabase::copy(path, QString::fromStdString(kivo::test::hexKey),
                                                QStringLiteral("u-me"), &error))
            qWarning("screens: cannot copy the migrated fixture database: %s", qPrintable(error));
        // Path, key and id are set before open() and repeat those given to the copy; a key other
        // than the copy's would not decrypt the file.
        m_database.setDatabasePath(path);
        m_database.setEncryptionKeyHexString(QString::fromStdString(kivo::test::hexKey));
        m_database.setMyKivoId(QStringLiteral("u-me"));
        if (!m_database.open(&error))
            qWarning("screens: cannot open the fixture database: %s", qPrintable(error));
        TableContactLookup::install();
        KivoUserDao::setMyId(QStringLiteral("u-me"));
        // The cache outlives any one database, so on-call groups of an earlier screen are dropped
        // before this one's are saved.
        OnCallGroupsDao::clearCache();
        // The signed-in user goes in first, since group() below adds this id as a member of each
        // group it stores.
        user("u-me", "Jody", "Mine", "Hospitalist");
        user("u-joan", "Joan", "Johnson", "Attending Physician", KivoUser::Online, "Rounds until 11", true);
        user("u-john", "John", "Jones", "Registered Nurse", KivoUser::Away);
        user("u-joanna", "Joanna", "Okafor", "Pharmacist", KivoUser::DoNotDisturb, "In theatre");
        user("u-jolene", "Jolene", "Park", "Respiratory Therapist");
        user("u-jordan", "Jordan", "Ellis", "Case Manager", KivoUser::Online);
        user("u-josh", "Joshua", "Reyes", "Resident", KivoUser::Online);
        // The empty message and the false only fill the places before the last argument,
        // pagerOnly. This user becomes the pager-only member of g-page further down.
        user("u-pat", "Pat", "Jobs", "On-call Pager", KivoUser::Online, QString(), false, true);
        user("u-maria", "Maria", "Alvarez", "Cardiologist", KivoUser::Online, QString(), true);
        user("u-sam", "Sam", "Chen", "Charge Nurse", KivoUser::Away, "Back at 2 pm");
        user("u-lee", "Lee", "Okoye", "Pharmacist");
        user("u-ravi", "Ravi", "Patel", "Social Worker", KivoUser::DoNotDisturb, "On a family call", true);
        group("g-card", "Cardiology", KivoGroup::Regular, false, true, true);
        // The child names g-card as its parent, which the line above has already stored.
        group("g-icu", "Intensive Care", KivoGroup::Regular, true, true, true, "g-card");
        group("g-peds", "Pediatrics", KivoGroup::Regular, true, false, false);
        group("g-page", "Paging Team", KivoGroup::Regular, false, true, true);
        group("r-charge", "Charge Nurse", KivoGroup::RoleGroup, false, true, false);
        member("u-pat", "g-page");
        personalGroup("Night Shift", {"u-joan", "u-sam", "u-ravi"});
        personalGroup("Discharge Planning", {"u-jordan", "u-lee"});
        OnCallGroupsDao::save({onCall("oc-hosp", "Hospitalist On Call"), onCall("oc-card", "Cardiology Night")},
                              m_database.database());
    }

    // The signed-in user's main connection, for screens that store more.
    QSqlDatabase database() const { return m_database.database(); }

    // Undoes the process-wide state first, then closes the connections. The members go after this
    // body, so the file is no longer open when its folder is removed.
    ~FixtureDirectory()
    {
        OnCallGroupsDao::clearCache();
        KivoUserDao::setMyId(QString());
        m_database.close();
        KxDatabase::deleteDefaultInstance();
    }

    // A copy's destructor would reset the shared state while the other object still relied on it.
    FixtureDirectory(const FixtureDirectory&) = delete;
    FixtureDirectory& operator=(const FixtureDirectory&) = delete;

private:
    void user(const char* id, const char* first, const char* last, const char* profession,
              KivoUser::PresenceStatus presence = KivoUser::Offline, const QString& message = QString(),
              bool favourite = false, bool pagerOnly = false)
    {
        KivoUser u;
        u.kivoId = QString::fromLatin1(id);
        u.firstName = QString::fromLatin1(first);
        u.lastName = QString::fromLatin1(last);
        u.profession = QString::fromLatin1(profession);
        u.email = u.kivoId + QStringLiteral("@clinic.test");
        u.accountStatus = KivoUser::Active;
        u.presenceStatus = presence;
        u.presenceMessage = message;
        u.favourite = favourite;
        u.isPagerOnlyUser = pagerOnly;
        u.publicKey = QStringLiteral("key");
        KivoUserDao::insertOrUpdate(u, m_database.database());
    }

    // A group the signed-in user is in.
    void group(const char* id, const char* name, int type, bool openMembership = false, bool belongs = true,
               bool canMessage = true, const char* parent = "")
    {
        KivoGroup g;
        g.kivoId = QString::fromLatin1(id);
        g.name = QString::fromLatin1(name);
        // The first four letters in capitals: "Cardiology" gives "CARD", "Intensive Care" gives
        // "INTE".
        g.acronym = g.name.left(4).toUpper();
        g.parentKivoId = QString::fromLatin1(parent);
        g.groupType = type;
        g.openMembership = openMembership;
        g.belongs = belongs;
        g.canMessage = canMessage;
        g.canBroadcast = true;
        g.publicKey = QStringLiteral("key");
        KivoGroupDao::insertOrUpdate(g, m_database.database());
        member("u-me", id);
    }

    // Only the id is filled in on the user handed over, so both user and group should be stored
    // before this is called.
    void member(const char* userId, const char* groupId)
    {
        KivoUser u;
        u.kivoId = QString::fromLatin1(userId);
        KivoUserDao::addToGroup(&u, QString::fromLatin1(groupId), QStringLiteral("member"), m_database.database());
    }

    // Writes through the shared connection of KxDatabase, not through m_database as the other
    // helpers do, and therefore needs no object.
    static void personalGroup(const char* name, const std::vector<std::string>& members)
    {
        kx::PersonalGroup group;
        group.name = name;
        SQLite::Database& connection = *KxDatabase::database();
        // The insert comes first because group.id, read on the next line, belongs to the stored
        // row.
        KxBaseDao<kx::PersonalGroup>::insert(&group, connection);
        kx::PersonalGroupDao::updateMembers(group.id, members, connection);
    }

    // Builds a map keyed by field name, the form in which OnCallGroupsDao::save() takes its
    // groups.
    static QVariantMap onCall(const char* id, const char* name)
    {
        return {{QStringLiteral("kivo_id"), QString::fromLatin1(id)},
                {QStringLiteral("name"), QString::fromLatin1(name)},
                {QStringLiteral("belongs"), true},
                {QStringLiteral("can_group_message"), true}};
    }

    // Declared before the database so that it is destroyed after it: the folder deletes its
    // contents when it goes.
    QTemporaryDir m_folder;
    Database m_database;
};

// The name the earlier screens know it by.
using Directory = FixtureDirectory;

} // namespace kivo::screenshots
