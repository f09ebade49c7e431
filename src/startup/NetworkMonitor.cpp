/*
 * Reduces connectivity readings to real changes. Source events and poll ticks both end in
 * handleConnectivityEvent(), which compares the reading with m_lastState and passes on only a
 * different one.
 */
#include "startup/NetworkMonitor.h"

#include "util/platform/ConnectivitySource.h"

#include "qslog/QsLog.h"

#include <QThread>

NetworkMonitor::NetworkMonitor(QObject* parent)
    : NetworkMonitor(platform::createConnectivitySource(), defaultPollIntervalMs, parent)
{}

NetworkMonitor::NetworkMonitor(std::unique_ptr<platform::ConnectivitySource> source, int pollIntervalMs,
                               QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
    // Read before anything is connected, so the first event or tick is compared with a real state.
    // Without a source this reads offline, and no poll is started.
    m_lastState = isConnectedToInternet() ? 1 : 0;
    if (!m_source)
        return;
    QLOG_SUPPO() << "Connectivity comes from" << qUtf8Printable(m_source->name()) << "and reads"
                 << (m_lastState ? "online" : "offline");
    if (m_source->hasEvents()) {
        connect(m_source.get(), &platform::ConnectivitySource::connectivityChanged, this,
                &NetworkMonitor::handleConnectivityEvent);
    } else {
        m_pollTimer.setInterval(pollIntervalMs);
        connect(&m_pollTimer, &QTimer::timeout, this, &NetworkMonitor::onTimerTimedout);
        m_pollTimer.start();
    }
}

NetworkMonitor::~NetworkMonitor()
{
    // The source may still be told of a change while the members go away.
    m_pollTimer.stop();
    // Cut off before the reset, so that a signal sent while the source is being destroyed no
    // longer reaches this object.
    if (m_source)
        m_source->disconnect(this);
    m_source.reset();
}

bool NetworkMonitor::isConnectedToInternet() const
{
    return m_source && m_source->isConnected();
}

void NetworkMonitor::handleConnectivityEvent(bool connected)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if ((connected ? 1 : 0) == m_lastState)
        return;
    // Stored before the signal goes out, so a slot that reports the same reading again returns at
    // once. Readings of 1, 1, 0 after a first 1 give a single report.
    m_lastState = connected ? 1 : 0;
    QLOG_SUPPO() << "Windows connectivity changed to" << (connected ? "true" : "false");
    emit internetConnectivityChanged(connected);
    m_fanOut.notifyNetworkChanged(connected);
}

void NetworkMonitor::onTimerTimedout()
{
    handleConnectivityEvent(isConnectedToInternet());
}
