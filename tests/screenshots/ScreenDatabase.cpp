/*
 * Keeps an encrypted database in a temporary folder for one user id and writes people and groups
 * into it through the DAOs. The id is also set in KivoUserDao, which is shared by the whole
 * process, so two of these objects alive together would overwrite each other's.
 */
#include "ScreenDatabase.h"

#include "CipherFiles.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"

ScreenDatabase::ScreenDatabase(const char* myKivoId)
{
    DatabaseDriver::registerDriver();
    m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
    m_database.setEncryptionKeyHexString(QString::fromStdString(kivo::test::hexKey));
    m_database.setMyKivoId(QString::fromLatin1(myKivoId));
    QString error;
    // A failed open is only logged and construction goes on, so look for this warning when a
    // screen lacks its people.
    if (!m_database.open(&error))
        qWarning("screens: cannot open the fixture database: %s", qPrintable(error));
    KivoUserDao::setMyId(QString::fromLatin1(myKivoId));
}

ScreenDatabase::~ScreenDatabase()
{
    KivoUserDao::setMyId(QString());
    // Closed before the default instance goes. The folder is declared before the database, so its
    // files are removed last.
    m_database.close();
    KxDatabase::deleteDefaultInstance();
}

void ScreenDatabase::user(const char* id, const char* first, const char* last, const char* profession,
                          KivoUser::PresenceStatus presence, bool pagerOnly)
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

void ScreenDatabase::group(const char* id, const char* name, int type)
{
    KivoGroup g;
    g.kivoId = QString::fromLatin1(id);
    g.name = QString::fromLatin1(name);
    g.groupType = type;
    g.publicKey = QStringLiteral("key");
    KivoGroupDao::insertOrUpdate(g, m_database.database());
}
