#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class IdleTimer;

namespace platform {
class IdleSource;
}

// The idle lock's own state: the timer the server's inactivity lock sets
// (made on the session's main window, so it goes with it), whether the lock
// is on, and the windows it hid. What stands in their place while it is on
// (the unlock form) and who may end it are the application's. GUI thread only.
class IdleLock : public QObject
{
    Q_OBJECT

public:
    // Where the timer hears of the user's activity in the desktop session.
    using IdleSourceFactory = std::function<std::unique_ptr<platform::IdleSource>()>;

    explicit IdleLock(QObject* parent = nullptr);
    ~IdleLock() override;

    // None: the session's own source.
    void setIdleSourceFactory(IdleSourceFactory factory) { m_idleSourceFactory = std::move(factory); }
    // The length of a minute of the server's inactivity time; shorter in tests.
    void setMinuteMs(int ms) { m_minuteMs = ms; }

    // The server's inactivity lock: when enabled with a time, the timer is
    // made on `window` if there is none, set to the time and started afresh
    // (not while the lock is on: the unlock starts it); otherwise it goes.
    void followSettings(bool enabled, int minutes, QWidget* window);
    IdleTimer* timer() const;
    bool isLocked() const { return m_locked; }
    // On, also when every window was in the tray already: the timer stopped,
    // every shown top-level window but `keep` hidden; how many were.
    int lock(QWidget* keep);
    // Off: the windows the lock hid that still exist shown again, the timer
    // started.
    void unlock();
    // The session ended: off, and its windows are none of the lock's now.
    void forget();

signals:
    // The timer ran out: the user left the program alone that long.
    void idle();

private:
    IdleSourceFactory m_idleSourceFactory;
    int m_minuteMs = 60000;
    QPointer<IdleTimer> m_timer;
    bool m_locked = false;
    QList<QPointer<QWidget>> m_hiddenWindows;
};
