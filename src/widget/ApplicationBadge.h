#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace platform {
class IconOverlay;
class Taskbar;
} // namespace platform

// The unread count on the program's task bar entry: drawn as a round badge
// over the icon of the window that stands for the program (the main window
// during a session, the login window while the idle lock is on) and over the
// tray icon, and the window flashed while it is not the active one.
//
// The application object keeps one for the whole process: it binds the
// window of the moment (setApplicationWidget), sets the chat engine's unread
// count after a login and connects unreadCountChanged(int) to setBadgeNumber.
// The number is the count of unread messages, not of urgent ones. GUI thread
// only.
class ApplicationBadge : public QObject
{
    Q_OBJECT

public:
    // On this desktop's task bar.
    explicit ApplicationBadge(QObject* parent = nullptr);
    ApplicationBadge(std::unique_ptr<platform::Taskbar> taskbar, QObject* parent = nullptr);
    ~ApplicationBadge() override;

    // A new window's badge is drawn this long after binding: on Windows the
    // taskbar button of a window that was just shown cannot take it at once.
    static constexpr int redrawDelayMs = 1000;
    // The object name of the single-shot timers of the delayed redraw.
    static QString redrawTimerName() { return QStringLiteral("badgeRedrawTimer"); }

    int badgeNumber() const { return m_badgeNumber; }
    QWidget* applicationWidget() const { return m_applicationWidget; }

    // Binds the badge to the window (null: to none). The same window again
    // changes nothing; a new one is drawn after redrawDelayMs.
    void setApplicationWidget(QWidget* widget);
    // The tray icon that shows the badge as well (null: none); drawn at once.
    void setTrayIcon(QSystemTrayIcon* trayIcon);
    // Asks for the user's attention to the bound window.
    void flashWindow(bool flash);

    // Whether the system lets the program notify. Nothing here can tell, so
    // always true, and notificationsEnabledChanged is never emitted; the
    // notification switches follow it only when the system switch can change.
    bool notificationsEnabled() const { return true; }
    void checkIfNotificationsEnabled() {}

    // The badge: a 32 x 32 transparent picture with a disc of #2AD4FF and the
    // number in bold #193D67, every digit of it, at pixel size 21, or 14 when
    // that is wider than the picture.
    static QImage badgeImage(int number);
    static int badgeFontPixelSize(int number);

public slots:
    // A negative number counts as 0; a change is drawn at once.
    void setBadgeNumber(int number);
    // The redraw a binding scheduled; deletes the timer that called it.
    void delayedUpdateBadgeNumber();

signals:
    void notificationsEnabledChanged(bool enabled);

private:
    void updateBadgeNumber();

    std::unique_ptr<platform::Taskbar> m_taskbar;
    int m_badgeNumber = 0;
    QPointer<QWidget> m_applicationWidget;
    // Children of the window and of the tray icon: they go with them.
    QPointer<platform::IconOverlay> m_taskbarButton;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QPointer<platform::IconOverlay> m_trayOverlay;
};
