#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class ApplicationBadge;
class AvatarProvider;
class MainWindow;
class QWidget;
class WebClient;

namespace core::connect {
class RiruDodevar;
}

// The program's windows that outlive a login: the session's main window with
// the pictures its parts draw (made anew for each window, before it, and
// deleted after it), the icon in the notification area with its menu (made
// with the first main window shown and kept for the life of the program,
// whatever number of sessions), and the program's window icon, its own or
// the one a session chose. The unread badge follows the main window and is
// drawn over the tray icon. GUI thread only.
class ApplicationWindows : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationWindows(ApplicationBadge* badge, QObject* parent = nullptr);
    ~ApplicationWindows() override;

    QWidget* mainWindow() const { return m_mainWindow; }
    // The badge follows the window (null: no window).
    void setMainWindow(QWidget* window);
    // A main window for the session's web client and engine, with the
    // user's record; there must be none now.
    MainWindow* makeMainWindow(WebClient* client, core::connect::RiruDodevar* engine);
    // The session's pictures while its main window exists.
    AvatarProvider* avatarProvider() const { return m_avatarProvider; }
    // Closes (saving its geometry) and deletes the main window, whose
    // signals no longer reach `listener` first: what its own close announces
    // belongs to a session that is ending. The pictures go after it, and the
    // program's own icon comes back.
    void deleteMainWindow(QObject* listener);
    // The main window shown, or minimised.
    void showMainWindow(bool minimized);

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // Made, with the program's icon as window icon, and shown the first
    // time; the same icon afterwards.
    QSystemTrayIcon* showTrayIcon();
    void hideTrayIcon();
    // The tray icon and its menu go now: the application's own teardown
    // removes the icon's platform part before the application's children go.
    void removeTrayIcon();
    // Null until the tray icon was made.
    QIcon appIcon() const { return m_appIcon; }
    // The window icon of the program, on the tray icon too; a null icon
    // restores the program's own.
    void setCustomWindowIcon(const QIcon& icon);
    // Which activations of the tray icon bring the program to the front:
    // any but the context menu's.
    static bool activates(QSystemTrayIcon::ActivationReason reason)
    {
        return reason != QSystemTrayIcon::Context;
    }

signals:
    // The tray menu's "Quit".
    void quitRequested();
    // The tray icon activated in a way that brings the program to the front.
    void activationRequested();

private:
    ApplicationBadge* m_badge;
    QPointer<QWidget> m_mainWindow;
    AvatarProvider* m_avatarProvider = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QIcon m_appIcon;
};
