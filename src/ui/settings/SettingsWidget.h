#pragma once

#include "debug/dashboard/DebugDashboard.h"
#include "models/KivoUser.h"
#include "webclient/WebClientUserInfo.h"

#include <QFrame>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class ChangeNotificationReceiver;
class DeviceSettingsHost;
class KivoSip;
class PopupSheet;
class QComboBox;
class QLabel;
class QTimer;
class WebClient;

namespace Ui {
class SettingsWidget;
class SettingsSoundsPage;
class SettingsNotificationsPage;
class SettingsEscalatedCallPage;
class SettingsProfilePage;
class SettingsGeneralPage;
class SettingsSecurityPage;
class SettingsSupportPage;
} // namespace Ui

namespace core::connect {
class RiruDodevar;
}

// The user's settings window: the categories on the left, one page each on
// the right. The main window makes it once, on the first request, hands it
// the session's objects and shows it again later; closing only hides it.
//
// Leaving a page (for another one, or by closing the window on it) runs
// what the page deferred until then, and so does the end of the session
// with the window open or hidden by the idle lock; the network statistics
// refresh only while "Support" shows. Pages still to come are listed
// disabled; the "Expert" page, with the debug dashboard, is for testers
// only.
class SettingsWidget : public QFrame
{
    Q_OBJECT

public:
    enum Category : int {
        MyProfile = 0,
        General = 1,
        Security = 2,
        Support = 3,
        Sounds = 4,
        Notifications = 5,
        EscalatedCall = 6,
        Expert = 7,
    };
    Q_ENUM(Category)

    static constexpr int networkStatsIntervalMs = 500;

    explicit SettingsWidget(QWidget* parent = nullptr);
    ~SettingsWidget() override;

    void setWebClient(WebClient* webClient);
    void setSip(KivoSip* sip);
    void setRiruDodevar(core::connect::RiruDodevar* riruDodevar);
    void setChangeNotificationReceiver(ChangeNotificationReceiver* receiver);
    // The objects of the login the Expert page's tools work on.
    void setDebugSessionObjects(const DebugDashboard::SessionObjects& objects);
    DebugDashboard* debugDashboard() const { return m_debugDashboard; }
    WebClient* webClient() const;
    KivoSip* sip() const { return m_sip; }
    core::connect::RiruDodevar* riruDodevar() const;
    ChangeNotificationReceiver* changeNotificationReceiver() const;

    void showProfilePage();
    // A category that is not offered (a page still to come, "Expert"
    // outside tester mode) changes nothing.
    void setCurrentCategory(SettingsWidget::Category category);
    int currentPage() const { return m_currentPage; }
    bool isCategoryAvailable(int category) const;
    // The service did not take a change of the escalated call: the Escalated
    // Call page says so with the reason (plain text) and what the service
    // still uses, keeps the user's form, and offers to send it again or to
    // put the saved setting back. The window turns to that page. While the
    // window is out of sight (closed, or hidden by the idle lock) the same
    // is told, with the same choices, on a sheet over the notice window,
    // which only an answer ends (here or on the page).
    void showEscalatedCallRefusal(const WebClientEscalatedCallSettings& refused, const QString& reason);
    bool isEscalatedCallRefusalShown() const;
    // Where the user is when this window is out of sight: the main window.
    // A sheet waits there until that window shows.
    void setNoticeWindow(QWidget* window);
    PopupSheet* escalatedCallRefusalNotice() const;
    // Shrinks the window to the available screen height and keeps its title
    // bar inside the available area, below any top panel. Done again each
    // time it shows, once the window manager has framed and placed it.
    void adjustHeightToFitScreen();
    // Before it first shows: centred over `owner` (none: on the primary
    // screen), moved and shrunk so that all of it lies on that screen's
    // available area. A window placed by the program stays where it is put;
    // left to the window manager it may hang below the screen's bottom.
    void placeOver(const QWidget* owner);

    // Where the General and Security pages take autostart and the device
    // actions from; by default the application object, when it offers them.
    // Setting one loads the autostart row anew.
    void setDeviceSettingsHost(DeviceSettingsHost* host);

    const QTimer* networkStatsTimer() const { return m_networkStatsTimer; }
    // "2.88 build 836" reads "Version: 2.88.836".
    static QString versionText(const QString& applicationVersion);

    // --- the Support page ---
    // The problem report over the given web client, with the log, the
    // databases and their key as the application object names them.
    static void doReportErrorDialog(WebClient* webClient);
    // The ticket dialog, modal over this window; `addLogs` for an existing ticket.
    void runAssemblaTicketDialog(bool addLogs);
    // "Enabled (W, CN)" for the kinds the log database keeps, else "Disabled".
    static QString logDatabaseText(bool web, bool sip, bool changeNotifications, bool pushNotifications);

signals:
    void chooseAvatarClicked();
    void removeAvatarClicked();
    void needToRestartApp();

public slots:
    void onCategoryListCurrentRowChanged(int row);
    void onStackedWidgetCurrentChanged(int index);
    // The pages that show the user's own record, after the web client stored
    // the user configuration anew.
    void loadUserSettings();
    // The own user among them: a presence change reloads the presence block,
    // any other change the escalated call and the user's details.
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    // The server's policy on the Security page (SettingsWidgetSecurity.cpp).
    void loadSecuritySettings();

private slots:
    // The General page (SettingsWidgetGeneral.cpp).
    void onAutoStartToggled(bool checked);
    void onMinimizeAfterLoginClicked(bool checked);
    void onCloseActionButtonClicked(bool checked);
    void onScaleForHighDpiClicked(bool checked);
    void onSendOnKeyRadioButtonToggled(bool checked);
    void onSyncContactsClicked();
    void onSyncContactsStarted();
    void onGotAllContacts(const QString& kivoId, bool error);
    // The Security page (SettingsWidgetSecurity.cpp).
    void onResetPasswordClicked();
    void onPasswordResetFinished(bool success, const QString& message);
    void onDeleteDataClicked();
    void onDeleteSettingsClicked();

    // --- the Support page ---
    void onLogLevelButtonClicked(bool checked);
    void onClearLogDatabaseClicked();
    void onReportErrorClicked();
    void onSendFeedbackClicked();
    void onCreateAssemblaTicketClicked();
    void onAddLogsToAssemblaTicketClicked();
    // The database counts, read on the GUI thread's connection.
    void populateStats();
    void onNetworkStatsTimerTimedOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    // Sounds and notifications (SettingsWidgetSounds.cpp).
    void onEnableSoundsToggled(bool on);
    void onVolumeLevelToggled(bool checked);
    void onSoundCombBoxCurrentIndexChanged(int index);
    void onRemindIntervalComboBoxActivated(int index);
    void onDisplayNotificationForValueChanged(int seconds);
    void onShowMessageTextInNotificationSwitchToggled(bool on);
    void onEnableNotificationsSwitchToggled(bool on);
    void onNotificationsEnabledChanged();
    void onMarkAllMsgsReadButtonClicked();
    // The profile (SettingsWidgetProfile.cpp).
    void onPresenceStatusRadioButtonToggled(bool checked);
    void onUseAvatarAsWindowIconSwitchClicked(bool checked);
    // Away, or an edit of its message or colleague, when the page is left.
    void sendEditedPresence();

private:
    void setupSoundsAndNotificationsPages();
    void populateSoundComboBoxes();
    void populateRemindIntervalComboBoxes();
    void loadSoundsAndNotifications();
    void onSoundCombBoxCurrentIndexChanged(QComboBox* box, int index);

    void setupEscalatedCallPage();
    void populateEscalatedCallSettings();
    WebClientEscalatedCallSettings escalatedCallForm() const;
    void updateEscalatedCallIfApplicable();
    void sendEscalatedCall(const WebClientEscalatedCallSettings& form);
    // The user's two answers to a refusal, from the page or the sheet.
    void sendRefusedEscalatedCallAgain();
    void keepSavedEscalatedCall();
    void tellEscalatedCallRefusalOutOfSight(const QString& text);
    void showEscalatedCallRefusalNotice();
    void dropEscalatedCallRefusalNotice();

    // The presence the profile page holds as one record: the status, and for
    // Away its message (trimmed) and forwarding colleague.
    struct PresenceForm
    {
        int status = -1; // a KivoUser::PresenceStatus; -1 when no button is chosen
        QString message;
        QString forwardingKivoId;

        bool operator==(const PresenceForm& other) const
        {
            return status == other.status && message == other.message && forwardingKivoId == other.forwardingKivoId;
        }
        bool operator!=(const PresenceForm& other) const { return !(*this == other); }
    };
    PresenceForm presenceForm() const;

    void setupProfilePage();
    void populateMyInfo();
    void loadPresenceSettings();
    void connectProfileToWebClient(WebClient* webClient);
    void setupGeneralPage();
    void loadGeneralSettings();
    void loadAutoStart();
    // Follows a close action chosen anywhere (the main window's question too).
    void onActionOnCloseChanged(int value);
    void setupSecurityPage();
    void enableDeviceActions();

    // Runs what a page defers until the user leaves it.
    void leavePage(int page);
    // A choice on the shown page that the settings file did not take: the
    // page says so (`text`) until it is left, and `showKept` puts its
    // controls back to what is kept, none of the page's handlers running.
    void sayNotSaved(const QString& text, const std::function<void()>& showKept);
    // The session ends: what the page holds unsent goes while the web client
    // can still send it, as leaving the page sends it.
    void onSessionEnding();
    void setupSupportPage();
    void loadSupportPage();
    // The counts are read once per visit, the network's every 500 ms.
    void enterSupportPage();

    std::unique_ptr<Ui::SettingsWidget> ui;
    std::unique_ptr<Ui::SettingsSoundsPage> soundsUi;
    std::unique_ptr<Ui::SettingsNotificationsPage> notificationsUi;
    std::unique_ptr<Ui::SettingsEscalatedCallPage> escalatedCallUi;
    std::unique_ptr<Ui::SettingsProfilePage> profileUi;
    std::unique_ptr<Ui::SettingsGeneralPage> generalUi;
    std::unique_ptr<Ui::SettingsSecurityPage> securityUi;
    DeviceSettingsHost* m_deviceSettingsHost = nullptr;
    // A reset this window asked for, whose answer it tells.
    bool m_passwordResetRequested = false;
    QPointer<WebClient> m_webClient;
    KivoSip* m_sip = nullptr;
    QPointer<core::connect::RiruDodevar> m_riruDodevar;
    QPointer<ChangeNotificationReceiver> m_changeNotificationReceiver;
    int m_currentPage = 0;
    QTimer* m_networkStatsTimer = nullptr;
    // The sound box that last had keyboard focus: a new volume replays it.
    QComboBox* m_lastFocusedSoundComboBox = nullptr;
    // The presence the profile page last loaded or sent: a form that
    // differs holds the user's unsent edits, which a reload keeps.
    PresenceForm m_shownPresence;
    // What the Escalated Call page was last filled with: a form that differs
    // holds the user's unsent edits, which a reload keeps.
    WebClientEscalatedCallSettings m_shownEscalatedCall;
    // A change on its way to the service, and the last one it did not take.
    bool m_escalatedCallSending = false;
    bool m_escalatedCallRefused = false;
    WebClientEscalatedCallSettings m_refusedEscalatedCall;
    QFrame* m_escalatedCallRefusal = nullptr;
    // Above the pages: a choice of the shown page that was not saved.
    QLabel* m_notSavedLabel = nullptr;
    QLabel* m_escalatedCallRefusalLabel = nullptr;
    QPointer<QWidget> m_noticeWindow;
    QPointer<PopupSheet> m_escalatedCallRefusalNotice;
    std::unique_ptr<Ui::SettingsSupportPage> m_supportPage;
    DebugDashboard* m_debugDashboard = nullptr;
};
