#include "util/platform/NetworkManagerConnectivity.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString interface = QStringLiteral("org.freedesktop.NetworkManager");
const QString stateChanged = QStringLiteral("StateChanged");

} // namespace

std::unique_ptr<NetworkManagerConnectivity> NetworkManagerConnectivity::create(const QDBusConnection& bus)
{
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
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("State");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt() == connectedGlobal;
}

void NetworkManagerConnectivity::onStateChanged(uint state)
{
    emit connectivityChanged(state == connectedGlobal);
}

} // namespace platform
