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
    // Read, never written back: a start changes nothing the user chose.
    m_appNotificationsEnabled = Settings::valueInGroup(QLatin1String(Settings::MainWindowGroup),
                                                       QLatin1String(EnableDesktopNotificationsKey), true)
                                    .toBool();
    if (!m_appNotificationsEnabled)
        QLOG_SUPPO() << "App notifications disabled";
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

bool NotificationsManager::setAppNotificationsEnabled(bool enabled)
{
    if (enabled == m_appNotificationsEnabled)
        return true;
    const QString group = QLatin1String(Settings::MainWindowGroup);
    const QString key = QLatin1String(EnableDesktopNotificationsKey);
    Settings* settings = Settings::instance();
    if (!(settings ? settings->setValueInGroup(group, key, enabled)
                   : Settings::writeValueInGroup(group, key, enabled)))
        return false;
    m_appNotificationsEnabled = enabled;
    QLOG_SUPPO() << "App notifications" << (enabled ? "enabled" : "disabled");
    emit appNotificationsEnabledChanged(enabled);
    return true;
}

void NotificationsManager::chooseAppNotifications(bool enabled)
{
    if (setAppNotificationsEnabled(enabled))
        return;
    emit choiceNotSaved(Settings::notSavedText(QStringLiteral("The notifications switch")));
    emit appNotificationsEnabledChanged(m_appNotificationsEnabled);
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
