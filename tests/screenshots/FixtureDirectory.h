#pragma once

#include "CipherFiles.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <QTemporaryDir>

namespace kivo::screenshots {

// The signed-in user's database with the people and groups of the screens.
class Directory
{
public:
    Directory()
    {
        DatabaseDriver::registerDriver();
        m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
        m_database.setEncryptionKeyHexString(QString::fromStdString(kivo::test::hexKey));
        m_database.setMyKivoId(QStringLiteral("u-me"));
        QString error;
        if (!m_database.open(&error))
            qWarning("screens: cannot open the fixture database: %s", qPrintable(error));
        KivoUserDao::setMyId(QStringLiteral("u-me"));
        user("u-me", "Jody", "Mine", "Hospitalist");
        user("u-joan", "Joan", "Johnson", "Attending Physician", KivoUser::Online);
        user("u-john", "John", "Jones", "Registered Nurse", KivoUser::Away);
        user("u-joanna", "Joanna", "Okafor", "Pharmacist", KivoUser::DoNotDisturb);
        user("u-jolene", "Jolene", "Park", "Respiratory Therapist");
        user("u-jordan", "Jordan", "Ellis", "Case Manager", KivoUser::Online);
        user("u-josh", "Joshua", "Reyes", "Resident", KivoUser::Online);
        user("u-pat", "Pat", "Jobs", "On-call Pager", KivoUser::Pager, true);
        group("g-card", "Cardiology", KivoGroup::Regular);
        group("r-charge", "Charge Nurse", KivoGroup::RoleGroup);
    }

    ~Directory()
    {
        KivoUserDao::setMyId(QString());
        m_database.close();
        KxDatabase::deleteDefaultInstance();
    }

private:
    void user(const char* id, const char* first, const char* last, const char* profession,
              KivoUser::PresenceStatus presence = KivoUser::Offline, bool pagerOnly = false)
    {
        KivoUser u;
        u.kivoId = QString::fromLatin1(id);
        u.firstName = QString::fromLatin1(first);
        u.lastName = QString::fromLatin1(last);
        u.profession = QString::fromLatin1(profession);
        u.email = u.kivoId + QStringLiteral("@clinic.test");
        u.accountStatus = KivoUser::Active;
        u.presenceStatus = presence;
        u.isPagerOnlyUser = pagerOnly;
        u.publicKey = QStringLiteral("key");
        KivoUserDao::insertOrUpdate(u, m_database.database());
    }

    void group(const char* id, const char* name, int type)
    {
        KivoGroup g;
        g.kivoId = QString::fromLatin1(id);
        g.name = QString::fromLatin1(name);
        g.groupType = type;
        g.publicKey = QStringLiteral("key");
        KivoGroupDao::insertOrUpdate(g, m_database.database());
    }

    QTemporaryDir m_folder;
    Database m_database;
};

} // namespace kivo::screenshots
