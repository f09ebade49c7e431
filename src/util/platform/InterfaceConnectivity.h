#pragma once

#include "util/platform/ConnectivitySource.h"

#include <QHostAddress>
#include <QList>

namespace platform {

// Qt's view of the network interfaces, for machines without NetworkManager:
// online while an interface other than loopback is up, has a link, and holds
// an address that can reach beyond the link. No events; the owner polls.
class InterfaceConnectivity : public ConnectivitySource
{
    Q_OBJECT

public:
    struct Interface
    {
        bool up = false;
        bool running = false;
        bool loopback = false;
        QList<QHostAddress> addresses;
    };

    using ConnectivitySource::ConnectivitySource;

    QString name() const override;
    bool isConnected() const override;
    bool hasEvents() const override { return false; }

    static bool isOnline(const QList<Interface>& interfaces);
    static QList<Interface> currentInterfaces();
};

} // namespace platform
