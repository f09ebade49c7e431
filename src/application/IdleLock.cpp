/*
 * Hides the visible top-level windows while locked and later shows those same ones, and passes the
 * timeout of a single-shot timer on as idle. The timeout does not lock by itself: lock has to be
 * called in answer to the signal.
 */
#include "application/IdleLock.h"

#include "startup/IdleTimer.h"
#include "util/platform/IdleSource.h"

#include <QApplication>

IdleLock::IdleLock(QObject* parent) : QObject(parent) {}

IdleLock::~IdleLock() = default;

IdleTimer* IdleLock::timer() const
{
    return m_timer.data();
}

void IdleLock::followSettings(bool enabled, int minutes, QWidget* window)
{
    if (enabled && minutes > 0) {
        if (!m_timer) {
            // Goes with the window.
            m_timer =
                m_idleSourceFactory ? new IdleTimer(m_idleSourceFactory(), window) : new IdleTimer(window);
            m_timer->setObjectName(QStringLiteral("idleTimer"));
            m_timer->setSingleShot(true);
            connect(m_timer, &QTimer::timeout, this, &IdleLock::idle);
        }
        // Five minutes give 300000 ms with the default minute length.
        m_timer->setInterval(minutes * m_minuteMs);
        m_timer->stop();
        // While locked the timer stays off; the unlock starts it.
        if (!m_locked)
            m_timer->start();
    } else if (m_timer) {
        m_timer->stop();
        // The QPointer turns null with this, so the next enabling call makes a new timer.
        delete m_timer.data();
    }
}

int IdleLock::lock(QWidget* keep)
{
    if (m_timer)
        m_timer->stop();
    m_hiddenWindows.clear();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // Windows that were hidden before the lock stay off the list, otherwise unlock would bring
        // them up.
        if (!window->isVisible() || window->isHidden() || window == keep)
            continue;
        m_hiddenWindows << window;
        window->hide();
    }
    m_locked = true;
    return m_hiddenWindows.size();
}

void IdleLock::unlock()
{
    for (const QPointer<QWidget>& window : qAsConst(m_hiddenWindows))
        if (window)
            window->show();
    m_hiddenWindows.clear();
    m_locked = false;
    if (m_timer)
        m_timer->start();
}

void IdleLock::forget()
{
    // Unlike unlock, this neither shows a window nor starts the timer.
    m_locked = false;
    m_hiddenWindows.clear();
}
