#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// Where the program learns whether the computer can reach the internet.
// A source with events tells of changes itself; one without is polled by its
// owner. Readings that cannot be taken count as offline.
class ConnectivitySource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "networkmanager" or "interfaces", for the log.
    virtual QString name() const = 0;
    // A fresh reading.
    virtual bool isConnected() const = 0;
    virtual bool hasEvents() const = 0;

signals:
    // A change the platform reported, already reduced to online or offline;
    // on the thread the source lives in.
    void connectivityChanged(bool connected);
};

// NetworkManager on the system bus where it runs, else Qt's view of the
// network interfaces (polled).
std::unique_ptr<ConnectivitySource> createConnectivitySource();

} // namespace platform
