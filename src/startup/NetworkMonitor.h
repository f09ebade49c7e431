#pragma once

#include "duvoz/duvoz/controller/KxNetworkMonitor.h"
#include "service/InternetConnectivity.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace platform {
class ConnectivitySource;
}

// Tells the client when the computer gains or loses its way to the internet.
// Each real change is logged, emitted as internetConnectivityChanged and
// passed on to kxlib's network fan-out, which this object owns (and which
// becomes kxlib's instance when there is none yet).
//
// The readings come from the platform's connectivity source: its events
// where it has them, else a poll every 30 s. The first reading is stored,
// not reported. Destroying the monitor first cuts it off from the source and
// stops the poll, so no change is reported afterwards. GUI thread only.
class NetworkMonitor : public QObject, public InternetConnectivity
{
    Q_OBJECT

public:
    static constexpr int defaultPollIntervalMs = 30000;

    // With the platform's source.
    explicit NetworkMonitor(QObject* parent = nullptr);
    // With the given source; a source without events is polled at the interval.
    NetworkMonitor(std::unique_ptr<platform::ConnectivitySource> source, int pollIntervalMs,
                   QObject* parent = nullptr);
    ~NetworkMonitor() override;

    // A fresh reading; touches no state.
    bool isConnectedToInternet() const override;
    // Reports a reading; only one that differs from the last is passed on.
    void handleConnectivityEvent(bool connected);

    kx::NetworkMonitor& fanOut() { return m_fanOut; }
    bool isPolling() const { return m_pollTimer.isActive(); }

signals:
    void internetConnectivityChanged(bool connected);

public slots:
    // The poll: reports a fresh reading.
    void onTimerTimedout();

private:
    std::unique_ptr<platform::ConnectivitySource> m_source;
    QTimer m_pollTimer;
    // -1 unknown (only during construction), else 0 offline or 1 online.
    int m_lastState = -1;
    kx::NetworkMonitor m_fanOut;
};
