#pragma once

#include <QDateTime>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QWidget;

// What the user asks of the login window, as the application object hears
// it: connected by pointer to member, so a request nobody answers cannot
// compile away unnoticed. The window's own signals are forwarded here.
class LoginScreenEvents : public QObject
{
    Q_OBJECT

signals:
    void loginClicked(const QString& userName, const QString& password);
    void reportErrorClicked(const QString& userName, const QString& password);
    void unlockClicked(const QString& userName, const QString& password);
    // "Log out" on the unlock form.
    void switchUserClicked();
    void settingsClicked();
    void passwordResetRequested(const QString& email);
};

// What the application object asks of the login window: the calls it makes
// on it, and the requests it hears through events(). Made parentless, one at
// a time; the application deletes it. The program's is LoginDialogScreen.
class LoginScreen
{
public:
    virtual ~LoginScreen() = default;

    // The user's requests; lives as long as the screen.
    LoginScreenEvents* events() { return &m_events; }

    // The top-level widget: shown, activated and closed as the window.
    virtual QWidget* window() = 0;

    virtual void setUserName(const QString& userName) = 0;
    virtual void setPassword(const QString& password) = 0;
    // The remembered user names offered in the user name field.
    virtual void setUserList(const QStringList& userNames) = 0;
    virtual void setRememberMeChecked(bool checked) = 0;
    virtual void setRememberMeVisible(bool visible) = 0;
    virtual void setAutoStartChecked(bool checked) = 0;
    // False: the box cannot be changed (an administrator's entry decides).
    virtual void setAutoStartEnabled(bool enabled) = 0;
    virtual void setTesterModeChecked(bool checked) = 0;
    // Submits the form as if its login button were pressed.
    virtual void onLoginClicked() = 0;
    // The login form, ready for input.
    virtual void showLoginDialog() = 0;
    // A line under the form; empty hides it.
    virtual void setExtraAlert(const QString& text) = 0;
    virtual void setVersionText(const QString& text) = 0;
    virtual void setProgressText(const QString& text) = 0;
    // Shown without blocking.
    virtual void showErrorMessage(const QString& text) = 0;
    // Waits for the user's answer; true for the primary button.
    virtual bool execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText) = 0;
    virtual void setVerboseWindowTitles(bool verbose) = 0;
    // The settings (proxy) and report-a-problem buttons: disabled while the
    // program has no dialog to open for them.
    virtual void setSettingsButtonEnabled(bool enabled) = 0;
    virtual void setReportErrorButtonEnabled(bool enabled) = 0;

    // What the login takes from the form besides the credentials.
    virtual bool isRememberMeChecked() const = 0;
    virtual bool isRememberMeVisible() const = 0;
    virtual bool isTesterModeChecked() const = 0;
    virtual bool isAutoStartChecked() const = 0;
    virtual void setSpinnerVisible(bool visible) = 0;
    // Modal: returns when the user closed the message.
    virtual void execErrorMessage(const QString& text) = 0;
    // `plain`: no action link, the password reset offered instead.
    virtual void showInvalidCredentialsMessageBox(const QString& message, bool plain, const QString& actionLabel,
                                                  const QString& actionUrl) = 0;

    // A message box with the information icon over the window; the index of
    // the button chosen, -1 when it was closed otherwise. The last button
    // also answers Escape when `lastIsEscape`. The text is shown as it is
    // unless `richText`.
    virtual int execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape) = 0;
    // The update page: a label and the progress of the download set here.
    virtual void showUpdateDialog() = 0;
    virtual void setUpdateDownloadId(int id) = 0;
    virtual int updateDownloadId() const = 0;
    virtual void setUpdateLabel(const QString& text) = 0;
    // The web client's progress of a download; others than the update's are ignored.
    virtual void onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id) = 0;
    // Modal: the lock-out after failed logins, counting down to `until`.
    virtual void showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until) = 0;
    // A line added under the lock-out's text while it counts down.
    virtual void setDeviceLockedNote(const QString& note) = 0;

    // The idle lock's unlock form, shown at once only when `show`; its
    // password field is always empty.
    virtual void showIdleLockDialog(bool show) = 0;
    // Who is locked out: the signed-in user's name and the password an
    // unlock must match; the unread count on its new-messages bar.
    virtual void setUnlockPassword(const QString& password) = 0;
    virtual void setFullName(const QString& fullName) = 0;
    // The locked-out user's picture.
    virtual void setAvatar(const QPixmap& avatar) = 0;
    virtual void setUnreadBadge(int count) = 0;
    // A close from the title bar keeps the program running (the unlock
    // form minimises instead).
    virtual void setHideOnClose(bool hide) = 0;
    // Modal: the device is locked by the administrator; an unlock request
    // follows when the user asks to try again.
    virtual void showDeviceLockedMessageBox(const QString& text) = 0;

private:
    LoginScreenEvents m_events;
};
