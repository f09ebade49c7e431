#pragma once

#include "util/platform/DesktopSessionSource.h"

#include <QDBusConnection>
#include <QVariantMap>

#include <memory>

namespace platform {

// logind's view of this process's session: the session's Lock and Unlock
// requests and its LockedHint (what a screen locker sets), its Active
// property, and the manager's PrepareForSleep and PrepareForShutdown. A
// delay inhibitor for sleep and shut-down is held while the source lives and
// let go once the receivers of sleeping() or shuttingDown() returned; it is
// taken again on waking.
class LogindSessionSource : public DesktopSessionSource
{
    Q_OBJECT

public:
    static constexpr int callTimeoutMs = 2000;
    static constexpr char inhibitWhy[] = "Logging off from kivo network";

    // Null when logind does not answer or knows no session of this process.
    static std::unique_ptr<LogindSessionSource>
    create(const QDBusConnection& bus = QDBusConnection::systemBus());
    ~LogindSessionSource() override;

    QString name() const override;
    QString sessionPath() const { return m_sessionPath; }
    bool isLocked() const { return m_locked; }
    bool holdsInhibitor() const { return m_inhibitor >= 0; }

private slots:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    LogindSessionSource(const QDBusConnection& bus, const QString& sessionPath);
    void setLocked(bool locked);
    void takeInhibitor();
    void releaseInhibitor();
    // Every signal connection of the source, made (true) or undone (false).
    void connectSignals(bool connect);

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_locked = false;
    bool m_active = true;
    int m_inhibitor = -1;
};

} // namespace platform
