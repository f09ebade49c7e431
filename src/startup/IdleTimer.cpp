/*
 * Restarts a running timer at each sign of the user, which arrives either through an event filter
 * on the application object or through the idle source's signal.
 */
#include "startup/IdleTimer.h"

#include "util/platform/IdleSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

IdleTimer::IdleTimer(QObject* parent) : IdleTimer(platform::createSessionIdleSource(), parent) {}

IdleTimer::IdleTimer(std::unique_ptr<platform::IdleSource> source, QObject* parent)
    : QTimer(parent), m_source(std::move(source))
{
    // The application object must already exist, as the filter is installed on it.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    QCoreApplication::instance()->installEventFilter(this);
    if (m_source)
        connect(m_source.get(), &platform::IdleSource::userActive, this, &IdleTimer::onUserActive);
}

IdleTimer::~IdleTimer()
{
    // The application object may be destroyed first, and instance() is then null.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

// Calling start() on a running timer begins the full interval again: with 60 s set and a key
// pressed after 50 s, timeout() comes at 110 s.
bool IdleTimer::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the program passes here: two comparisons, no more.
    if (isActive() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        start();
    return QTimer::eventFilter(watched, event);
}

void IdleTimer::onUserActive()
{
    if (isActive())
        start();
}
