/*
 * Declares the screen that answers the LoginScreen interface with a LoginDialog it owns. The
 * application holds it as a LoginScreen, makes calls through the virtual methods and listens on
 * the inherited events(), so it needs no knowledge of the dialog class. Dialog and screen share
 * one lifetime: the constructor creates the one and the destructor deletes it.
 */
#pragma once

#include "ui/LoginScreen.h"

#include <memory>

// A forward declaration is enough for a pointer member and spares includers the dialog's header.
// The constructor and destructor therefore have to be defined in the source file.
class LoginDialog;

// The login window of the program: the application object's calls answered
// by a LoginDialog, which is also the window and the sender of the signals.
class LoginDialogScreen : public LoginScreen
{
public:
    LoginDialogScreen();
    ~LoginDialogScreen() override;

    // Borrowed, and valid as long as the screen. It reaches what the interface leaves out, such as
    // setClock() and setUrlOpener().
    LoginDialog* dialog() const { return m_dialog.get(); }

    QWidget* window() override;
    void setUserName(const QString& userName) override;
    void setPassword(const QString& password) override;
    void setUserList(const QStringList& userNames) override;
    void setRememberMeChecked(bool checked) override;
    void setRememberMeVisible(bool visible) override;
    void setAutoStartChecked(bool checked) override;
    void setAutoStartEnabled(bool enabled) override;
    bool isAutoStartChecked() const override;
    void setTesterModeChecked(bool checked) override;
    void onLoginClicked() override;
    void showLoginDialog() override;
    void setExtraAlert(const QString& text) override;
    void setVersionText(const QString& text) override;
    void setProgressText(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    bool execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText) override;
    void setVerboseWindowTitles(bool verbose) override;
    void setSettingsButtonEnabled(bool enabled) override;
    void setReportErrorButtonEnabled(bool enabled) override;
    bool isRememberMeChecked() const override;
    bool isRememberMeVisible() const override;
    bool isTesterModeChecked() const override;
    void setSpinnerVisible(bool visible) override;
    void execErrorMessage(const QString& text) override;
    // `plain` true selects the password reset; the last two arguments matter only when it is
    // false.
    void showInvalidCredentialsMessageBox(const QString& message, bool plain, const QString& actionLabel,
                                          const QString& actionUrl) override;
    int execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape) override;
    void showUpdateDialog() override;
    void setUpdateDownloadId(int id) override;
    int updateDownloadId() const override;
    void setUpdateLabel(const QString& text) override;
    void onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id) override;
    void showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until) override;
    void setDeviceLockedNote(const QString& note) override;
    void showIdleLockDialog(bool show) override;
    void setUnlockPassword(const QString& password) override;
    void setFullName(const QString& fullName) override;
    void setAvatar(const QPixmap& avatar) override;
    void setUnreadBadge(int count) override;
    void setHideOnClose(bool hide) override;
    void showDeviceLockedMessageBox(const QString& text) override;

private:
    // Set once in the constructor and not replaced, so the methods use it without a null check. As
    // a member of the derived class it is destroyed before the base's events object, which keeps
    // the receiver of its signals alive until the dialog is gone.
    std::unique_ptr<LoginDialog> m_dialog;
};
