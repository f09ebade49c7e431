// The session's database: its file opened at the login's first answer and
// the login's requests set by what it holds; a file a user sent in opened for
// inspection; and the deletion of a user's files.

#include "session/HeadlessSession.h"

#include "session/SavedLogin.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/controller/KxApplication.h"
#include "models/Invitation.h"
#include "qslog/QsLog.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "webclient/WebClient.h"

#include <QDir>
#include <QFileInfo>

// Empty while m_kivoId is empty, so a caller has to check before joining a file name to the
// result.
QString HeadlessSession::userFolder() const
{
    return m_kivoId.isEmpty() ? QString() : SettingsHelper::dataDirPath(m_kivoId);
}

// Gives an empty path until the kivo id is known, even if the options name a file.
// userDatabasePath takes the id as an argument instead and returns the options' file whatever that
// id is.
QString HeadlessSession::databasePath() const
{
    // Without this check the empty folder would reach QDir, which takes an empty path as the
    // working directory, and the result would be a relative "kivo.db" there.
    if (m_kivoId.isEmpty())
        return QString();
    return m_options.databasePath.isEmpty() ? QDir(userFolder()).filePath(QStringLiteral("kivo.db"))
                                            : m_options.databasePath;
}

// Opens the file, stores the own user, then decides from the stored rows and the last run version
// what the login has to request. A true result means the requests were issued, not that they were
// answered.
bool HeadlessSession::openDatabase(const QString& kivoId, QString* error)
{
    instantiateCryptoIfNeeded(kivoId);
    // Handed to the open so that it can ask, while it works, whether this login still stands and
    // the database object still exists.
    const auto stillLoggingIn = [this] { return m_state == State::LoggingIn && m_database; };
    if (!m_databaseFile->open(*m_database, kivoId, databasePath(), m_options.databaseKey, m_options.password,
                              stillLoggingIn, error))
        return false;
    // Ended while the file was migrated or updated: the teardown closes it.
    if (m_state != State::LoggingIn) {
        *error = QStringLiteral("The login was ended while the database was opened");
        return false;
    }
    emit databaseOpeningProgress(QStringLiteral("Optimizing database"));
    m_kxApplication->onDatabaseOpened();
    const QSqlDatabase db = m_database->database();
    m_webClient->setDatabase(db);
    // The own row has to be written before the user count and the group lookup below: a new file
    // then holds exactly one user, which is how a first login is recognised.
    KivoUserDao::insertOrUpdate(m_webClient->userInfo().ownUser, db);
    KivoUserDao::setMyId(kivoId);
    // Call this once per login and keep the result: it overwrites the stored version numbers, so a
    // second call would find nothing left to refresh.
    const FirstRunRefresh refresh = updateApplication();
    // A first login here (only the own user stored): every contact, from page 1.
    const bool onlyMe = !KivoUserDao::hasMoreThenOneUser(db);
    // Either reason is enough. With 200 contacts stored and a previous build of 700, onlyMe is
    // false but refresh.allContacts is true, so the whole list is still fetched.
    const bool allContacts = onlyMe || refresh.allContacts;
    m_webClient->setNeedToGetAllContacts(allContacts);
    // Without any group stored the contacts cannot be sorted nor the roles
    // known: the login waits for the user configuration.
    const bool noGroups = KivoUserDao::getGroupIds(m_webClient->userInfo().ownUser, db).isEmpty();
    const bool needUserConfig = noGroups || refresh.userConfig;
    // This flag and the contacts flag are set before the requests further down go out, so that an
    // answer finds them in place.
    m_webClient->setWaitingForUserConfig(needUserConfig);
    bool fqdnChanged = false;
    bool configChanged = false;
    m_webClient->compareSipServerInfoAgainstDb(&fqdnChanged, &configChanged, db);
    if (fqdnChanged)
        QLOG_SUPPO() << "SIP server fqdn change detected, app will call get_user_config";
    m_webClient->getQuickMessages(WebClient::Callback(), nullptr);
    // An accepted invitation the user sent is a contact now.
    InvitationDao::removeBy(InvitationDao::Status, Invitation::SentAccepted, db);
    // A changed fqdn also asks for the configuration, but the waiting flag set above follows
    // needUserConfig alone.
    if (needUserConfig || fqdnChanged) {
        emit databaseOpeningProgress(QStringLiteral("Getting user's configuration"));
        m_webClient->getUserConfig(true, true);
    }
    // A full fetch takes precedence over resuming one. Otherwise a page number of 0 or more
    // continues the paged fetch from there, and a negative one means no contacts are requested.
    if (allContacts)
        m_webClient->continueGetPagedContacts(true, true);
    else if (m_webClient->nextPageForGetPagedContacts() >= 0)
        m_webClient->continueGetPagedContacts(false, false);
    if (!OnCallGroupsDao::exists(db))
        m_webClient->getAllOnCallGroups(WebClient::Callback(), nullptr);
    return true;
}

// Compares the version and build stored by the last run with fixed limits, then stores the current
// ones, so that each refresh is asked for once after an update.
HeadlessSession::FirstRunRefresh HeadlessSession::updateApplication()
{
    const QString group = QStringLiteral("KivoApplication");
    FirstRunRefresh refresh;
    // A missing value reads as 0, which the range below leaves out: 0 and 87 ask for nothing, 1
    // and 86 ask for the configuration.
    const int previousVersion = Settings::valueInGroup(group, QStringLiteral("prevVersion"), 0).toInt();
    if (previousVersion >= 1 && previousVersion <= 86) {
        // Older versions kept no roles.
        QLOG_SUPPO() << "Forcing call to get_user_config to get roles info for first run of this version of app";
        refresh.userConfig = true;
    }
    // Here a missing value, read as 0, does count as old: 0 and 729 ask for all contacts, 730 does
    // not.
    const int previousBuild = Settings::valueInGroup(group, QStringLiteral("prevBuildVersion"), 0).toInt();
    if (previousBuild <= 729) {
        // Build 729 and older could lose contacts; a fresh installation has none.
        QLOG_SUPPO() << "Forcing call to get_all_contacts to fix previous version deleted contacts issue";
        refresh.allContacts = true;
    }
    // If the first write fails the second is not tried, so both old numbers stay. If only the
    // second fails, the next start repeats just the contacts refresh.
    if (!Settings::writeValueInGroup(group, QStringLiteral("prevVersion"), ProgramVersion) ||
        !Settings::writeValueInGroup(group, QStringLiteral("prevBuildVersion"), ProgramBuild))
        QLOG_ERROR() << "This version was not saved as the last one run: the next start refreshes as "
                        "after an update again";
    return refresh;
}

QString HeadlessSession::openDatabasePath() const
{
    return m_database ? m_database->databasePath() : QString();
}

QString HeadlessSession::encryptionKeyString() const
{
    return m_database ? m_database->encryptionKeyString() : QString();
}

// Opens a file with a key given directly, without the login's password or requests. The
// per-session objects are set up first because the key is set on m_database.
bool HeadlessSession::openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                                           QString* errorText)
{
    // The caller may pass no errorText, so a local string takes its place. Clearing it keeps a
    // text from an earlier call from being read as this one's.
    QString ignored;
    QString* error = errorText ? errorText : &ignored;
    error->clear();
    initializePerSessionObjects();
    if (hexKey.isEmpty())
        m_database->setEncryptionKey(QByteArray());
    else
        m_database->setEncryptionKeyHexString(hexKey);
    return m_databaseFile->openKeyed(*m_database, kivoId, path, error);
}

void HeadlessSession::closeExternalDatabase()
{
    // In these states m_database belongs to the session, and closing it here would take the
    // connection away from the running login.
    if (m_state == State::LoggingIn || m_state == State::LoggedIn || m_state == State::LoggingOut)
        return;
    if (!m_database || !m_database->isOpen())
        return;
    m_databaseFile->close(m_database.get());
}

// Only sets the flag; no file is touched here. deleteDatabaseAfterLogout does the deletion and
// clears the flag.
void HeadlessSession::scheduleDeleteDatabaseAfterLogout()
{
    QLOG_SUPPO() << "WARNING: Scheduling database deletion after logout";
    m_deleteDatabaseAfterLogout = true;
}

void HeadlessSession::deleteDatabaseAfterLogout(const QString& kivoId, const QString& email)
{
    // Cleared before the attempt, so a failed deletion does not stay scheduled for the logout of a
    // later session.
    m_deleteDatabaseAfterLogout = false;
    QStringList removed;
    QString error;
    SessionDatabaseFile::wipeUser(kivoId, email, userDatabasePath(kivoId), m_options.databasePath, &removed, &error);
    // The error text alone decides success. The signal below is sent in both cases, with the list
    // of what was removed.
    const bool ok = error.isEmpty();
    if (ok)
        QLOG_SUPPO() << "WARNING: Deleted all data of the user on user request";
    else
        QLOG_ERROR() << "Cannot delete all data of the user on user request:" << error;
    emit databaseDeleted(ok, removed);
}

// A path from the options wins for every user. Without one, an empty data folder gives an empty
// path rather than a relative "kivo.db".
QString HeadlessSession::userDatabasePath(const QString& kivoId) const
{
    if (!m_options.databasePath.isEmpty())
        return m_options.databasePath;
    const QString folder = SettingsHelper::dataDirPath(kivoId);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("kivo.db"));
}

// Deletes by user, and so needs no open database. Both removed and error are passed on, and error
// may be null.
bool HeadlessSession::deleteDatabaseFile(const QString& kivoId, QStringList* removed, QString* error)
{
    const QString path = userDatabasePath(kivoId);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no database of that user");
        return false;
    }
    return deleteDatabaseFiles(path, removed, error);
}

bool HeadlessSession::deleteDatabaseFile(QStringList* removed, QString* error)
{
    // The database object's own path comes first, since it may differ from the options' one, for
    // example after openExternalDatabase.
    const QString path =
        m_database && !m_database->databasePath().isEmpty() ? m_database->databasePath() : m_options.databasePath;
    if (path.isEmpty()) {
        // Before a login no user is known: guessing whose database to
        // delete would be worse than deleting none.
        QLOG_ERROR() << "Cannot delete database file: no database is named";
        if (error)
            *error = QStringLiteral("\"--delete-db\" deletes the database that \"--db-path\" names");
        return false;
    }
    if (!QFileInfo::exists(path)) {
        QLOG_ERROR() << "Cannot delete database file, it does not exist:" << path;
        if (error)
            *error = QStringLiteral("it does not exist: ") + path;
        return false;
    }
    return deleteDatabaseFiles(path, removed, error);
}

// Both deleteDatabaseFile overloads end here, so this state check guards each of them. m_database
// may still be null at this point and is passed on as a plain pointer.
bool HeadlessSession::deleteDatabaseFiles(const QString& path, QStringList* removed, QString* error)
{
    if (m_state == State::LoggingIn || m_state == State::LoggedIn || m_state == State::LoggingOut) {
        // The session's threads still use the files.
        QLOG_ERROR() << "Cannot delete the database while a session runs";
        if (error)
            *error = QStringLiteral("it is in use by the running session");
        return false;
    }
    return SessionDatabaseFile::deleteFiles(m_database.get(), path, removed, error);
}
