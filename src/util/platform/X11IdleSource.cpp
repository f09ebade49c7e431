#include "util/platform/X11IdleSource.h"

#include <algorithm>

// After Qt's headers: Xlib defines macros (None, Bool, Status) that Qt's use as names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform {

struct X11IdleSource::Connection
{
    ::Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;

    ~Connection()
    {
        if (info)
            XFree(info);
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<X11IdleSource> X11IdleSource::create(const QByteArray& displayName, int pollIntervalMs)
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!connection->display)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(connection->display, &eventBase, &errorBase))
        return nullptr;
    connection->info = XScreenSaverAllocInfo();
    if (!connection->info)
        return nullptr;
    return std::unique_ptr<X11IdleSource>(new X11IdleSource(std::move(connection), pollIntervalMs));
}

X11IdleSource::X11IdleSource(std::unique_ptr<Connection> connection, int pollIntervalMs)
    : m_connection(std::move(connection))
{
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &X11IdleSource::poll);
    m_clock.start();
    readLastInput();
    m_timer.start();
}

X11IdleSource::~X11IdleSource() = default;

QString X11IdleSource::name() const
{
    return QStringLiteral("x11-screensaver");
}

qint64 X11IdleSource::serverIdleMs() const
{
    ::Display* display = m_connection->display;
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), m_connection->info))
        return -1;
    return static_cast<qint64>(m_connection->info->idle);
}

void X11IdleSource::poll()
{
    if (readLastInput())
        emit userActive();
}

bool X11IdleSource::readLastInput()
{
    // The server counts the idle time when it handles the request, somewhere
    // between sending it and having the answer; on a loaded machine that can
    // be long, so the reading gives a window for the last input rather than
    // a time. Two milliseconds more either way: both clocks count whole
    // ones, and the idle time is the difference of two such counts.
    const qint64 sent = m_clock.elapsed();
    const qint64 idle = serverIdleMs();
    const qint64 answered = m_clock.elapsed();
    if (idle < 0)
        return false;
    const qint64 earliest = sent - idle - 2;
    const qint64 latest = answered - idle + 2;
    const bool first = m_lastInputLatest < m_lastInputEarliest;
    if (!first && earliest <= m_lastInputLatest && latest >= m_lastInputEarliest) {
        // May be the same input: each window narrows the time it had.
        m_lastInputEarliest = std::max(m_lastInputEarliest, earliest);
        m_lastInputLatest = std::min(m_lastInputLatest, latest);
        return false;
    }
    m_lastInputEarliest = earliest;
    m_lastInputLatest = latest;
    return !first;
}

} // namespace platform
