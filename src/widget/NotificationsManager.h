#pragma once

#include <QObject>

// The two switches that decide whether the program tells the user of new
// messages: the application switch, which the user sets and which is kept in
// the settings (group "MainWindow", key "enableDesktopNotifications"), and
// the system switch, which stands for the desktop's permission. Nothing here
// reads such a permission, so the system switch is on and cannot be changed.
//
// One per process, made by the application object right after the settings
// object and registered as the singleton while it lives. The main window, the
// notifications panel and the settings window follow and change it. GUI
// thread only.
class NotificationsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool appNotificationsEnabled READ appNotificationsEnabled WRITE chooseAppNotifications NOTIFY
                   appNotificationsEnabledChanged)
    Q_PROPERTY(bool systemNotificationsEnabled READ systemNotificationsEnabled NOTIFY
                   systemNotificationsEnabledChanged)
    Q_PROPERTY(bool systemNotificationChangeable READ systemNotificationChangeable NOTIFY
                   systemNotificationChangeableChanged)

public:
    static constexpr char EnableDesktopNotificationsKey[] = "enableDesktopNotifications";

    // Reads the stored application switch and turns the system switch on.
    explicit NotificationsManager(QObject* parent = nullptr);
    ~NotificationsManager() override;

    // The registered manager; null before the application object made it.
    static NotificationsManager* instance();

    // Both switches on.
    bool notificationsEnabled() const { return m_appNotificationsEnabled && m_systemNotificationsEnabled; }
    bool appNotificationsEnabled() const { return m_appNotificationsEnabled; }
    bool systemNotificationsEnabled() const { return m_systemNotificationsEnabled; }
    bool systemNotificationChangeable() const { return m_systemNotificationChangeable; }

    // A change is stored through the settings object and announced; the
    // current value again does nothing. False when the settings file did not
    // take it: the switch stays as it was.
    [[nodiscard]] bool setAppNotificationsEnabled(bool enabled);
    // The notifications panel's switch: a change the settings file did not
    // take is told (choiceNotSaved) and the switch announced as it stays.
    void chooseAppNotifications(bool enabled);
    void setSystemNotificationsEnabled(bool enabled);
    void setSystemNotificationChangeable(bool changeable);

public slots:
    // The panel's system switch was clicked.
    void requestSystemNotificationsInfoPopup();

signals:
    void appNotificationsEnabledChanged(bool appNotificationsEnabled);
    void systemNotificationsEnabledChanged(bool systemNotificationsEnabled);
    void systemNotificationChangeableChanged(bool systemNotificationChangeable);
    void systemNotificationsInfoPopupRequested();
    // What to tell the user of a choice made in the panel that was not saved.
    void choiceNotSaved(const QString& text);

private:
    bool m_appNotificationsEnabled = true;
    bool m_systemNotificationsEnabled = false;
    bool m_systemNotificationChangeable = false;
};
