#include "widget/NotificationsManager.h"

#include "qslog/QsLog.h"
#include "util/Settings.h"

namespace {

NotificationsManager* s_instance = nullptr;

} // namespace

NotificationsManager::NotificationsManager(QObject* parent)
    : QObject(parent)
{
    s_instance = this;
    // Applied through the setter, so a stored "off" is announced like any change.
    setAppNotificationsEnabled(Settings::valueInGroup(QLatin1String(Settings::MainWindowGroup),
                                                      QLatin1String(EnableDesktopNotificationsKey), true)
                                   .toBool());
    setSystemNotificationsEnabled(true);
}

NotificationsManager::~NotificationsManager()
{
    if (s_instance == this)
        s_instance = nullptr;
}

NotificationsManager* NotificationsManager::instance()
{
    return s_instance;
}

void NotificationsManager::setAppNotificationsEnabled(bool enabled)
{
    if (enabled == m_appNotificationsEnabled)
        return;
    if (Settings* settings = Settings::instance()) {
        settings->setValueInGroup(QLatin1String(Settings::MainWindowGroup),
                                  QLatin1String(EnableDesktopNotificationsKey), enabled);
    } else {
        QLOG_ERROR() << "App notifications switch not stored: there is no settings object";
    }
    m_appNotificationsEnabled = enabled;
    QLOG_SUPPO() << "App notifications" << (enabled ? "enabled" : "disabled");
    emit appNotificationsEnabledChanged(enabled);
}

void NotificationsManager::setSystemNotificationsEnabled(bool enabled)
{
    if (enabled == m_systemNotificationsEnabled)
        return;
    m_systemNotificationsEnabled = enabled;
    emit systemNotificationsEnabledChanged(enabled);
}

void NotificationsManager::setSystemNotificationChangeable(bool changeable)
{
    if (changeable == m_systemNotificationChangeable)
        return;
    m_systemNotificationChangeable = changeable;
    emit systemNotificationChangeableChanged(changeable);
}

void NotificationsManager::requestSystemNotificationsInfoPopup()
{
    emit systemNotificationsInfoPopupRequested();
}
