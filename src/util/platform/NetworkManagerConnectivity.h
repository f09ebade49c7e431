#pragma once

#include "util/platform/ConnectivitySource.h"

#include <QDBusConnection>

#include <memory>

namespace platform {

// NetworkManager's overall state: online only when it says the connection
// reaches the internet (NM_STATE_CONNECTED_GLOBAL); a local or site-only
// connection, or a captive portal, is offline. Its StateChanged signal is the
// event source.
class NetworkManagerConnectivity : public ConnectivitySource
{
    Q_OBJECT

public:
    static constexpr uint connectedGlobal = 70;
    static constexpr int callTimeoutMs = 2000;

    // Null when NetworkManager is not on the bus.
    static std::unique_ptr<NetworkManagerConnectivity>
    create(const QDBusConnection& bus = QDBusConnection::systemBus());
    ~NetworkManagerConnectivity() override;

    QString name() const override;
    bool isConnected() const override;
    bool hasEvents() const override { return true; }

private slots:
    void onStateChanged(uint state);

private:
    explicit NetworkManagerConnectivity(const QDBusConnection& bus);

    QDBusConnection m_bus;
};

} // namespace platform
