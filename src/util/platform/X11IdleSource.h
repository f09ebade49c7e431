#pragma once

#include "util/platform/IdleSource.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace platform {

// The X server's own count of the time since the last input event of any
// client (the MIT screen saver extension), read on a timer: when the last
// input it tells of is a later one than the previous reading told of, the
// user was active in between. Keeps a connection of its own to the display.
class X11IdleSource : public IdleSource
{
    Q_OBJECT

public:
    static constexpr int defaultPollIntervalMs = 5000;

    // Null when the display cannot be opened or lacks the extension. An empty
    // display name means $DISPLAY.
    static std::unique_ptr<X11IdleSource> create(const QByteArray& displayName = QByteArray(),
                                                 int pollIntervalMs = defaultPollIntervalMs);
    ~X11IdleSource() override;

    QString name() const override;
    // Milliseconds since the last input the server saw; -1 when it cannot say.
    qint64 serverIdleMs() const;

private:
    struct Connection;
    X11IdleSource(std::unique_ptr<Connection> connection, int pollIntervalMs);
    void poll();
    // Reads the server's idle time; whether it tells of another input than
    // the readings before.
    bool readLastInput();

    std::unique_ptr<Connection> m_connection;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // The time of the last input on m_clock, as far as the readings that
    // told of it pin it down; invalid before the first reading.
    qint64 m_lastInputEarliest = 0;
    qint64 m_lastInputLatest = -1;
};

} // namespace platform
