/*
 * Counts refused logins and decides whether a lock-out runs. Values pass through readValue and
 * writeValue, which share a mutex-guarded map of what the settings file did not take; a read looks
 * there before the file. countFailure raises the count and, at the limit, stores an end time that
 * isLockedOut and secondsLeft compare with the clock. Count and end time are the same for all
 * instances, while the clock and the server's limits belong to one object.
 */
#include "session/LoginLockout.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"

#include <QHash>
#include <QSettings>

#include <mutex>

namespace {

const char group[] = "KivoApplication";

// Values whose save the settings file did not take, read in their place for
// the rest of the run: a disk that takes nothing neither forgets a failure
// counted nor lifts a lock-out. The file keeps the values saved before.
std::mutex unsavedMutex;
QString unsavedFile;
QHash<QString, QVariant> unsaved;

// The values not saved to this settings file (another file, another user's
// home, starts without any). Called with unsavedMutex held.
QHash<QString, QVariant>& unsavedOf(const QString& file)
{
    if (file != unsavedFile) {
        unsaved.clear();
        unsavedFile = file;
    }
    return unsaved;
}

QVariant readValue(const char* key)
{
    {
        // The inner block releases the mutex before the settings file is read.
        const QString file = kx::SettingsFile::path();
        const std::lock_guard<std::mutex> lock(unsavedMutex);
        const QHash<QString, QVariant>& values = unsavedOf(file);
        const auto found = values.constFind(QLatin1String(key));
        if (found != values.constEnd())
            return *found;
    }
    return kx::SettingsFile::value(QLatin1String(group) + QLatin1Char('/') + QLatin1String(key));
}

void writeValue(const char* key, const QVariant& value)
{
    QString why;
    const bool saved =
        kx::SettingsFile::setValue(QLatin1String(group) + QLatin1Char('/') + QLatin1String(key), value, &why);
    const QString file = kx::SettingsFile::path();
    const std::lock_guard<std::mutex> lock(unsavedMutex);
    if (saved) {
        // A leftover older value would go on hiding the one just saved, since reads look in the
        // map first.
        unsavedOf(file).remove(QLatin1String(key));
    } else {
        QLOG_ERROR() << "The login lock-out value" << key << "was not saved; it holds for this run:" << why;
        unsavedOf(file).insert(QLatin1String(key), value);
    }
}

} // namespace

LoginLockout::LoginLockout(Clock clock) : m_clock(std::move(clock)) {}

void LoginLockout::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime LoginLockout::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void LoginLockout::setServerLimits(int loginFailureAttempts, int lockOutTimeMinutes)
{
    m_serverAttempts = loginFailureAttempts;
    m_serverLockOutMinutes = lockOutTimeMinutes;
}

int LoginLockout::maxLoginAttempts() const
{
    // Without a server limit, a missing "mla" reads as 0 and so gives the default of 5.
    if (m_serverAttempts > 0)
        return m_serverAttempts;
    const int stored = readValue("mla").toInt();
    return stored < 1 ? DefaultMaxLoginAttempts : stored;
}

qint64 LoginLockout::lockOutTimeInMilis() const
{
    // Widened before multiplying: 30 days are 43200 minutes, or 2592000000 ms, beyond a 32-bit
    // int.
    if (m_serverLockOutMinutes > 0)
        return qint64(m_serverLockOutMinutes) * 60000;
    const QVariant stored = readValue("lot");
    // A missing value means 300 seconds, but a stored 0 means 1 second.
    const qint64 seconds = stored.isValid() ? stored.toLongLong() : DefaultLockOutSeconds;
    return (seconds < 1 ? 1 : seconds) * 1000;
}

void LoginLockout::setMaxLoginAttempts(int attempts)
{
    writeValue("mla", attempts);
}

void LoginLockout::setLockOutTimeInMilis(qint64 ms)
{
    writeValue("lot", ms / 1000);
}

int LoginLockout::failedLoginAttemptCount()
{
    return readValue("flac").toInt();
}

void LoginLockout::setFailedLoginAttemptCount(int count)
{
    writeValue("flac", count);
}

QDateTime LoginLockout::lockOutUntilDateTime()
{
    return readValue("loudt").toDateTime();
}

void LoginLockout::setLockOutUntilDateTime(const QDateTime& until)
{
    writeValue("loudt", until);
}

bool LoginLockout::countFailure()
{
    // With a limit of 5, failures one to four return false and the fifth starts the lock-out. The
    // count is not reset here, so until resetDeviceLocked runs, a further failure starts a new
    // lock-out at once.
    const int count = failedLoginAttemptCount() + 1;
    setFailedLoginAttemptCount(count);
    const int limit = maxLoginAttempts();
    const qint64 lockOutMs = lockOutTimeInMilis();
    if (count < limit || limit <= 0 || lockOutMs <= 0)
        return false;
    setLockOutUntilDateTime(now().addMSecs(lockOutMs));
    QLOG_SUPPO() << "Failed login" << count << "of" << limit << "starts a lock-out of" << lockOutMs / 1000
                 << "secs";
    return true;
}

bool LoginLockout::isLockedOut() const
{
    const QDateTime until = lockOutUntilDateTime();
    // No stored end gives an invalid time, hence no lock-out; at the exact end the lock-out is
    // already over.
    return until.isValid() && now() < until;
}

qint64 LoginLockout::secondsLeft() const
{
    // Keeps an end in the past from giving a negative number.
    if (!isLockedOut())
        return 0;
    return now().secsTo(lockOutUntilDateTime());
}

void LoginLockout::resetDeviceLocked()
{
    setFailedLoginAttemptCount(0);
    // An invalid time is stored in place of the end, which isLockedOut takes as no lock-out.
    setLockOutUntilDateTime(QDateTime());
}
