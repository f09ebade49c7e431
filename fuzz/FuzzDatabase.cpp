/*
 * Opens an encrypted database in a temporary folder for fuzz bodies; path, key and user id are set
 * before opening, and an invalid folder or failed open aborts.
 */
#include "FuzzDatabase.h"

#include "FuzzTargets.h"

namespace kivo::fuzz {

FuzzDatabase::FuzzDatabase()
{
    ensureApplication();
    require(m_folder.isValid(), "no temporary folder");
    m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
    m_database.setEncryptionKeyHexString(
        QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99"));
    m_database.setMyKivoId(QStringLiteral("me"));
    QString error;
    require(m_database.open(&error), "the database does not open");
}

} // namespace kivo::fuzz
