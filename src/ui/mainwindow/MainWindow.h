#pragma once

#include "models/KivoUser.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class WebClient;

namespace core::connect {
class RiruDodevar;
}

// The window of a signed-in session. The application object makes one per
// session, owns the tray icon it is handed and deletes the window at logout.
// So far the frame: title, the signed-in user, the tray icon and the close
// rule; the session's panes are added to it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(WebClient* webClient, core::connect::RiruDodevar* chatEngine, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setUser(const KivoUser& user);
    const KivoUser& user() const { return m_user; }
    void setSystemTrayIcon(QSystemTrayIcon* icon);
    QSystemTrayIcon* systemTrayIcon() const { return m_trayIcon; }
    WebClient* webClient() const { return m_webClient; }
    core::connect::RiruDodevar* chatEngine() const { return m_chatEngine; }

    // The user's close hides the window to the tray instead of ending the
    // session; the application clears it with "--quit-on-close".
    bool m_hideOnClose = true;

signals:
    void logoutClicked();
    void quitClicked();
    void lockClicked();
    void messageNotificationClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WebClient* m_webClient;
    core::connect::RiruDodevar* m_chatEngine;
    KivoUser m_user;
    QPointer<QSystemTrayIcon> m_trayIcon;
};
