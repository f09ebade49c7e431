#pragma once

#include <QDateTime>

#include <functional>

// The client's own lock-out after logins refused for invalid credentials:
// the limits the server's security settings gave ("mla" attempts, "lot"
// seconds), the failures counted so far ("flac") and the end of the current
// lock-out ("loudt", local time), kept in the per-user settings group
// "KivoApplication" so that they hold before the next login reply and across
// restarts. A value the settings file did not take (a full disk) holds for
// the rest of the run in its place, and the file keeps the one saved
// before. The server counts failed logins of its own; this only spares it
// requests that cannot succeed and tells it the device waits.
class LoginLockout
{
public:
    static constexpr int DefaultMaxLoginAttempts = 5;
    static constexpr int DefaultLockOutSeconds = 300;

    using Clock = std::function<QDateTime()>;

    // Unset: the local time.
    explicit LoginLockout(Clock clock = Clock());

    void setClock(Clock clock);
    QDateTime now() const;

    // The server's "login_failure_attempts" and "lock_out_time" (minutes) of
    // the login the web client holds; 0 (none) before a login and after it ended.
    void setServerLimits(int loginFailureAttempts, int lockOutTimeMinutes);

    // The server's value when it gave one; else "mla", a value below 1 reading as 5.
    int maxLoginAttempts() const;
    // The server's minutes × 60000 when it gave them; else "lot" seconds
    // (a value below 1 reading as 1) × 1000. 64-bit: a server's month of
    // lock-out is past what an int holds in milliseconds.
    qint64 lockOutTimeInMilis() const;
    static void setMaxLoginAttempts(int attempts);
    // "lot" = ms / 1000.
    static void setLockOutTimeInMilis(qint64 ms);
    static int failedLoginAttemptCount();
    static void setFailedLoginAttemptCount(int count);
    static QDateTime lockOutUntilDateTime();
    static void setLockOutUntilDateTime(const QDateTime& until);

    // A login refused for invalid credentials: counted; true when this one
    // reached the limit and a lock-out runs from now on.
    bool countFailure();
    // Whether a login asked for now is refused: a lock-out end in the
    // future. An end in the past is no lock-out.
    bool isLockedOut() const;
    // Whole seconds to the end of the lock-out (0 when none).
    qint64 secondsLeft() const;
    // No failure counted and no lock-out: after a successful login, the end
    // of a lock-out, or the server lifting the lock.
    static void resetDeviceLocked();

private:
    Clock m_clock;
    int m_serverAttempts = 0;
    int m_serverLockOutMinutes = 0;
};
