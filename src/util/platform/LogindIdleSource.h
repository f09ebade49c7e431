#pragma once

#include "util/platform/IdleSource.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace platform {

// logind's idle hint of this process's session: the desktop sets it when the
// user has left the whole session alone and clears it when the user returns.
// The return is the activity reported; a hint that never changes (a desktop
// that does not keep it) reports nothing, so it can never hold the lock off.
class LogindIdleSource : public IdleSource
{
    Q_OBJECT

public:
    static constexpr int callTimeoutMs = 2000;

    // Null when logind does not answer on the bus or knows no session of this
    // process (by its process id, else by $XDG_SESSION_ID).
    static std::unique_ptr<LogindIdleSource>
    create(const QDBusConnection& bus = QDBusConnection::systemBus());
    ~LogindIdleSource() override;

    QString name() const override;
    QString sessionPath() const { return m_sessionPath; }
    bool isIdle() const { return m_idle; }

private slots:
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    LogindIdleSource(const QDBusConnection& bus, const QString& sessionPath, bool idle);
    void setIdle(bool idle);

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_idle = false;
};

} // namespace platform
