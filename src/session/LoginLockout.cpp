#include "session/LoginLockout.h"

#include "qslog/QsLog.h"

#include <QSettings>

namespace {

const char group[] = "KivoApplication";

QVariant readValue(const char* key)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    return settings.value(QLatin1String(key));
}

void writeValue(const char* key, const QVariant& value)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    settings.setValue(QLatin1String(key), value);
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
    if (m_serverAttempts > 0)
        return m_serverAttempts;
    const int stored = readValue("mla").toInt();
    return stored < 1 ? DefaultMaxLoginAttempts : stored;
}

qint64 LoginLockout::lockOutTimeInMilis() const
{
    if (m_serverLockOutMinutes > 0)
        return qint64(m_serverLockOutMinutes) * 60000;
    const QVariant stored = readValue("lot");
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
    return until.isValid() && now() < until;
}

qint64 LoginLockout::secondsLeft() const
{
    if (!isLockedOut())
        return 0;
    return now().secsTo(lockOutUntilDateTime());
}

void LoginLockout::resetDeviceLocked()
{
    setFailedLoginAttemptCount(0);
    setLockOutUntilDateTime(QDateTime());
}
