#pragma once

#include "ui/LoginViewModel.h"

#include <QDateTime>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class PopupSheet;
class QMovie;
class QTimer;
class QUrl;

namespace Ui {
class LoginDialog;
}

// The window a user sees whenever no session is usable: before the first
// login, after a logout, while the session is locked for inactivity, while the
// database opens after a login and while an update downloads. It shows one of
// four faces (the login form, the unlock form, a busy page with a spinner and
// a progress line, an update page with a progress bar) and every question and
// error of the login phase as a popup sheet over itself.
//
// It keeps no settings and talks to no server: it cleans and checks what the
// user typed and reports what the user did through its signals; the
// application object fills it in, switches its faces and answers.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // A message from another program to one of the form's fields, as the
    // Windows messages WM_SETTEXT, BM_GETCHECK and BM_SETCHECK carry it.
    struct WindowMessage
    {
        static constexpr unsigned SetText = 0x000C;
        static constexpr unsigned GetCheck = 0x00F0;
        static constexpr unsigned SetCheck = 0x00F1;

        unsigned type = 0;
        WId window = 0;
        quintptr wParam = 0;
        // The text of SetText (what lParam points to).
        QString text;
    };

    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Set by the application while the dialog is the unlock form of an idle lock.
    bool m_hideOnClose = false;

    // The user-name field's text without any whitespace.
    QString userName() const;
    // The password field's text without leading and trailing whitespace.
    QString password() const;

    void setUserName(const QString& userName);
    // Fills the list of earlier user names; "<other>" ends a non-empty list.
    void setUserList(const QStringList& userNames);
    // Ignored on the unlock form: an idle lock that opens with Enter protects nothing.
    void setPassword(const QString& password);
    void setUnlockPassword(const QString& password) { m_unlockPassword = password; }
    QString unlockPassword() const { return m_unlockPassword; }
    void setFullName(const QString& fullName);
    void setAvatar(const QPixmap& avatar);
    void focusUnlockButton();
    void setApplicationVersion(const QString& version);

    void setRememberMeChecked(bool checked);
    bool isRememberMeChecked() const;
    void setRememberMeVisible(bool visible);
    bool isRememberMeVisible() const { return m_rememberMeVisible; }
    void setAutoStartChecked(bool checked);
    bool isAutoStartChecked() const;
    void setAutoStartEnabled(bool enabled);
    void setTesterModeChecked(bool checked) const;
    bool isTesterModeChecked() const;

    void setExtraAlert(const QString& text);
    void setVerboseWindowTitles(bool verbose);
    // The settings and report buttons; disabled where nothing answers them.
    void setSettingsButtonEnabled(bool enabled);
    void setReportErrorButtonEnabled(bool enabled);
    void setWindowTitleIfVerbose(const QString& title);
    bool isDeviceLocked() const { return m_deviceLocked; }

    void setSpinnerVisible(bool visible);
    void showLoginDialog();
    // `show`: whether the window shows at once (the application passes
    // whether its main window was visible).
    void showIdleLockDialog(bool show);
    void showUpdateDialog();
    void setUpdateDownloadId(int id) { m_updateDownloadId = id; }
    int updateDownloadId() const { return m_updateDownloadId; }
    void setUpdateLabel(const QString& text);

    // Answers a message sent to one of the form's own windows; true when it
    // was handled, with the answer in *result.
    bool winEventFilter(const WindowMessage& message, long* result);

    // The sheets. Texts are shown as given, never as markup.
    void execErrorMessage(const QString& text);
    void showErrorMessage(const QString& text);
    bool execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText);
    // A message box with the information icon, as a sheet over the window:
    // the index of the button chosen, -1 when closed otherwise; the last
    // button answers Escape when `lastIsEscape`. Plain text unless `richText`.
    int execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape);
    void showInvalidCredentialsMessageBox(const QString& message, bool offerPasswordReset,
        const QString& actionText, const QString& actionUrl);
    static bool showResetPasswordDialog(QWidget* parent, const QString& email);
    void showDeviceLockedMessageBox(const QString& text);
    void showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until);
    // A line under the lock-out's text, until the next lock-out.
    void setDeviceLockedNote(const QString& note);

    // The wait the lock-out sheet shows for the seconds left: "1 hour 2
    // minutes 5 seconds", "1 minute 0 second".
    static QString lockOutTimeText(int remainingSeconds);

    // The local time the lock-out countdown reads; the current time unless replaced.
    void setClock(Clock clock);
    // Opens a URL of the server's custom action; the system's URL handler
    // unless replaced.
    void setUrlOpener(std::function<void(const QUrl&)> opener);

    // The configured service and staff e-mail domains; read from the
    // installer's settings at construction.
    void setDomains(const LoginViewModel::Domains& domains) { m_domains = domains; }

signals:
    void loginClicked(QString userName, QString password);
    void reportErrorClicked(QString userName, QString password);
    void unlockClicked(QString userName, QString password);
    void switchUserClicked();
    void settingsClicked();
    void closed();
    void passwordResetRequested(QString email);

public slots:
    void onLoginClicked();
    void onUnlockClicked();
    void onReportErrorClicked();
    void onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id);
    void setUnreadBadge(int value);
    void setProgressText(const QString& text);
    void onUserNameCurrentIndexChanged(const QString& newText);
    void onUserNameTextChanged(const QString& newText);
    void onDeviceLockedMessageBoxTimerTimedout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setFailedWindowTitle();
    void setRetryWindowTitle();
    void setGap(int width, int height);
    void enterFace();
    void startBusyAndRequestUnlock();
    QString completedPhoneNumber(const QString& userName) const;
    // Whole seconds until the end of the lock-out, plus one.
    int lockOutSecondsLeft() const;
    // Stops and deletes the countdown's timer and sheet, whichever still exists.
    void endCountdown(PopupSheet* sheet, QTimer* timer);

    std::unique_ptr<Ui::LoginDialog> m_ui;
    QString m_windowTitle;
    QString m_retryWindowTitle;
    bool m_quitOnClose = false;
    QString m_unlockPassword;
    int m_updateDownloadId = 0;
    bool m_deviceLocked = false;
    bool m_rememberMeVisible = false;
    bool m_verboseWindowTitles = false;
    // The open lock-out countdown sheet and its timer; null when none.
    QPointer<PopupSheet> m_deviceLockedSheet;
    QPointer<QTimer> m_deviceLockedTimer;
    QString m_deviceLockedMessage;
    QString m_deviceLockedNote;
    QDateTime m_lockedUntil;

    QMovie* m_spinner = nullptr;
    Clock m_clock;
    std::function<void(const QUrl&)> m_openUrl;
    LoginViewModel::Domains m_domains;
};
