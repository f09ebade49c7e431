/*
 * Judges from a snapshot of the network interfaces whether the machine is online.
 * currentInterfaces() copies Qt's flags and addresses into plain structs, and isOnline() works on
 * such a list alone, without asking the system. Nothing is cached, so isConnected() takes a new
 * snapshot on each call.
 */
#include "util/platform/InterfaceConnectivity.h"

#include <QNetworkInterface>

namespace platform {

QString InterfaceConnectivity::name() const
{
    return QStringLiteral("interfaces");
}

bool InterfaceConnectivity::isConnected() const
{
    return isOnline(currentInterfaces());
}

// One fitting address on one interface is enough. An interface that is up and running with only a
// link-local address gives false; a private network address added to it gives true. An empty list
// gives false.
bool InterfaceConnectivity::isOnline(const QList<Interface>& interfaces)
{
    for (const Interface& interface : interfaces) {
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        for (const QHostAddress& address : interface.addresses) {
            // A link-local address is what an interface gives itself without
            // any network behind it (no DHCP answer, a cable to nowhere).
            if (!address.isNull() && !address.isLoopback() && !address.isLinkLocal())
                return true;
        }
    }
    return false;
}

QList<InterfaceConnectivity::Interface> InterfaceConnectivity::currentInterfaces()
{
    QList<Interface> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& network : interfaces) {
        Interface interface;
        interface.up = network.flags().testFlag(QNetworkInterface::IsUp);
        interface.running = network.flags().testFlag(QNetworkInterface::IsRunning);
        interface.loopback = network.flags().testFlag(QNetworkInterface::IsLoopBack);
        const QList<QNetworkAddressEntry> entries = network.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            interface.addresses.append(entry.ip());
        result.append(interface);
    }
    return result;
}

} // namespace platform
