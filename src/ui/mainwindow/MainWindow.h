#pragma once

#include "debug/dashboard/DebugDashboard.h"
#include "models/KivoUser.h"
#include "ui/mainwindow/media/MediaFileDescription.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class ChangeNotificationReceiver;
class NewMessagePopup;
class NotificationsPopup;
class PopupSheet;
class QMovie;
class SettingsWidget;
class QTimer;
class UrgentPopup;
class WebClient;

namespace Ui {
class MainWindow;
}

namespace core::connect {
class RiruDodevar;
}

// The window of a signed-in session: the profile tile above the roster on
// the left, the header band with its indicators above the intro page, the
// chat pane and the media viewer on the right. The application object makes
// one per session, owns the tray icon it is handed and deletes the window
// at logout. A close by the user keeps the program running in the tray (or
// quits, as "actionOnClose" or the user's answer says); a close by the
// program always ends the session. It is the parent of the program's sheets:
// any part finds it with findMainWindow().
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int rosterColumnWidth = 255;
    static constexpr int urgentBadgeSize = 20;

    MainWindow(WebClient* webClient, core::connect::RiruDodevar* riruDodevar, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setUser(const KivoUser& user);
    const KivoUser& user() const { return m_user; }
    // The session's receiver of change notifications, whose count the
    // statistics show; null: none.
    void setChangeNotificationReceiver(ChangeNotificationReceiver* receiver);
    ChangeNotificationReceiver* changeNotificationReceiver() const;
    // What the settings window's debug dashboard hands its tools; the
    // window and its tools go with this window at logout.
    void setDebugSessionObjects(const DebugDashboard::SessionObjects& objects);
    void setSystemTrayIcon(QSystemTrayIcon* icon);
    QSystemTrayIcon* systemTrayIcon() const { return m_trayIcon; }
    WebClient* webClient() const { return m_webClient; }
    core::connect::RiruDodevar* chatEngine() const { return m_riruDodevar; }

    void onInternetConnectivityChanged(bool connected);
    // The idle lock came: the new-message popup keeps no readable text.
    void onIdleLocked();
    // The idle lock was lifted: the roster's on-call schedule is asked for again.
    void onIdleUnlocked();
    bool isForegroundWindow() const { return isActiveWindow(); }
    int urgentBadge() const { return m_urgentBadge; }
    bool statsEnabled() const { return m_statsEnabled; }
    // The settings window once it was asked for, else null.
    SettingsWidget* settingsWidget() const { return m_settingsWidget.get(); }

    // Without a tray to come back from, hiding would lose the window: a close
    // that keeps the program running minimises it instead. Tests replace the
    // check; by default the desktop's answer.
    void setTrayAvailableCheck(std::function<bool()> check) { m_trayAvailable = std::move(check); }

    // The first top-level MainWindow of the application, or null.
    static QWidget* findMainWindow();

    // The user's close hides the window to the tray instead of ending the
    // session; the application clears it with "--quit-on-close".
    bool m_hideOnClose = true;

signals:
    void logoutClicked();
    void lockClicked();
    void quitClicked();
    void isForegroundWindowChanged();
    void messageNotificationClicked(int messageId);
    void windowsSessionMessageReceived(int message);
    void windowsSessionEnding();
    void windowsSessionStarting();
    // The window and tray icon to show: the user's avatar, or an empty icon
    // for the program's own (the application object draws it).
    void customWindowIconRequested(const QIcon& icon);
    // A setting takes effect only at the next start: the program is to start
    // again when it quits (quitClicked follows).
    void restartRequested();

public slots:
    // True hides the indicator (SIP registered).
    void setOfflineIndicatorInvisible(bool visible);
    // The announcement of a newer version with its download address, modal.
    void showAppUpdateNotifier(const QString& latestVersion, const QString& url);
    // Saves the geometry; hides with hide-on-close, else ends the session.
    bool close();
    void setUrgentBadge(int value);
    void setEnableStats(bool on);
    void setEnableResponsivenessIndicator(bool on);
    // Whether the profile tile's picture is the window's and tray's icon.
    void setUseUserAvatarAsIcon(bool use);

private slots:
    void onUrgentButtonClicked();
    // Creates the settings window on the first call and brings it to the front.
    void onSettingsButtonClicked();
    void onNeedToRestartApp();
    void onLogoutClicked();
    void onOfflineIndicatorClicked();
    void onNotificationsEnabledButtonClicked();
    void onApplicatioFocusChanged(QWidget* old, QWidget* now);
    void onMakeChatWidgetVisibleRequested(bool visible);
    void onMessageDumpFinished(bool error);
    // A deletion the user made here did not reach the user's other devices.
    void onMessageDeletionNotDelivered();
    void onContactClicked(const QString& kivoId, bool isPagerBroadcast);
    // A request failed on the service's certificate: the hotspot question,
    // once per window; an abort logs the user out.
    void onSslError(const QString& errorMessage);
    void onNetworkIndicatorTimerTimedOut();
    // Brings the media page to the front with the file the Media Files page asked for.
    void onMediaFileViewerRequested(const MediaFileDescription& description);
    void onNotificationsEnabledChanged();
    void onSystemNotificationsInfoPopupRequested();
    void onAvatarChanged();
    // Called by the settings store, by name, when the user's choice changed.
    void onUseUserAvatarAsIconChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setForegroundWindow(bool active);
    void setRosterWidgetDefaultWidth();
    // Hides the window, or minimises it where no tray could bring it back.
    void putAway();

    std::unique_ptr<Ui::MainWindow> ui;
    bool m_rosterWidthSet = false;
    int m_urgentBadge = 0;
    std::unique_ptr<UrgentPopup> m_urgentPopup;
    // Top level, without a parent: it goes with this window.
    std::unique_ptr<SettingsWidget> m_settingsWidget;
    bool m_foreground = true;
    WebClient* m_webClient;
    core::connect::RiruDodevar* m_riruDodevar;
    QPointer<ChangeNotificationReceiver> m_changeNotificationReceiver;
    DebugDashboard::SessionObjects m_debugSessionObjects;
    std::unique_ptr<NewMessagePopup> m_newMessagePopup;
    bool m_networkDownShown = false;
    bool m_sslQuestionOpen = false;
    bool m_statsEnabled = false;
    bool m_useUserAvatarAsIcon = false;
    QTimer* m_networkIndicatorTimer = nullptr;
    NotificationsPopup* m_notificationsPopup = nullptr;
    QPointer<PopupSheet> m_networkDownWarning;
    KivoUser m_user;
    QPointer<QSystemTrayIcon> m_trayIcon;
    std::function<bool()> m_trayAvailable;
};
