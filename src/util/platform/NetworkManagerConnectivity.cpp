/*
 * Tells whether the machine is online from the overall state NetworkManager publishes on D-Bus.
 * isConnected() reads the state on each call and stores nothing, while state changes are passed on
 * as connectivityChanged(). Both compare with the same constant, so they agree on what counts as
 * online.
 */
#include "util/platform/NetworkManagerConnectivity.h"

#include "util/platform/DBusProperty.h"

#include <QDBusConnectionInterface>

namespace platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString interface = QStringLiteral("org.freedesktop.NetworkManager");
const QString stateChanged = QStringLiteral("StateChanged");

} // namespace

std::unique_ptr<NetworkManagerConnectivity> NetworkManagerConnectivity::create(const QDBusConnection& bus)
{
    // Without this check, a system that does not run NetworkManager would get a source that reads
    // as offline instead of null.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service))
        return nullptr;
    return std::unique_ptr<NetworkManagerConnectivity>(new NetworkManagerConnectivity(bus));
}

NetworkManagerConnectivity::NetworkManagerConnectivity(const QDBusConnection& bus) : m_bus(bus)
{
    m_bus.connect(service, path, interface, stateChanged, this, SLOT(onStateChanged(uint)));
}

NetworkManagerConnectivity::~NetworkManagerConnectivity()
{
    // Before the object goes, so that no state change reaches it afterwards.
    m_bus.disconnect(service, path, interface, stateChanged, this, SLOT(onStateChanged(uint)));
}

QString NetworkManagerConnectivity::name() const
{
    return QStringLiteral("networkmanager");
}

bool NetworkManagerConnectivity::isConnected() const
{
    // A state that cannot be read is invalid, which reads as 0: offline.
    return readDBusProperty(m_bus, service, path, interface, QStringLiteral("State"), callTimeoutMs)
               .toUInt() == connectedGlobal;
}

void NetworkManagerConnectivity::onStateChanged(uint state)
{
    // Nothing is compared with the previous state: a move from 50 to 60 reports false again, and
    // only 70 reports true.
    emit connectivityChanged(state == connectedGlobal);
}

} // namespace platform
