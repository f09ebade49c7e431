// Screens of the windows and dialogs (src/ui/).

#include "Screenshots.h"

#include "ui/BusyLoginDialog.h"
#include "ui/LoginDialog.h"
#include "util/AppVersion.h"

#include <QLabel>
#include <QMovie>
#include <QPainter>

// A second start handing its request to the running instance. Destroyed, not
// closed, at the end: closing would end the program's event loop.
KIVO_SCREENSHOT("busy-login-dialog")
{
    BusyLoginDialog dialog;
    dialog.open();
    const auto* spinner = dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] {
        return dialog.isVisible() && spinner->movie() && spinner->movie()->currentFrameNumber() >= 0;
    });
    return stage.grab(&dialog);
}

// The login window: each face with fixture data, and each of its sheets.

namespace {

using kivo::screenshots::shownPopupSheet;
using kivo::screenshots::Stage;

// A login window as the application prepares it: version, the autostart
// box offered, verbose titles on.
struct LoginWindow
{
    LoginWindow()
    {
        LoginViewModel::Domains domains;
        domains.serviceDomain = QStringLiteral("kivo.example");
        dialog.setDomains(domains);
        dialog.setApplicationVersion(QStringLiteral("Version: ") + AppVersion::text());
        dialog.setVerboseWindowTitles(true);
        dialog.setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)); });
        dialog.move(40, 40);
    }

    QImage grab(Stage& stage)
    {
        stage.waitFor([this] { return dialog.isVisible(); });
        return stage.grab(&dialog);
    }

    // A sheet that runs modally: grabbed once its page is up over the window.
    QImage grabSheet(Stage& stage, const std::function<void()>& modal)
    {
        return stage.grabWhileModal(&dialog, modal, [this] { return shownPopupSheet(&dialog) != nullptr; });
    }

    void showFilledLoginForm()
    {
        dialog.setUserList({QStringLiteral("ann.moreau@hospital.example"), QStringLiteral("bob.tran@hospital.example")});
        dialog.setUserName(QStringLiteral("ann.moreau@hospital.example"));
        dialog.setPassword(QStringLiteral("correct horse"));
        dialog.setRememberMeVisible(true);
        dialog.setRememberMeChecked(true);
        dialog.setAutoStartChecked(true);
        dialog.showLoginDialog();
    }

    void showUnlockForm()
    {
        dialog.setUserName(QStringLiteral("ann.moreau@hospital.example"));
        dialog.setFullName(QStringLiteral("Dr. Ann Moreau"));
        dialog.setAvatar(fixtureAvatar());
        dialog.showIdleLockDialog(true);
        dialog.setUnreadBadge(3);
    }

    static QPixmap fixtureAvatar()
    {
        QPixmap picture(96, 96);
        picture.fill(QColor(QStringLiteral("#7FB3D5")));
        QPainter painter(&picture);
        QFont font = painter.font();
        font.setPixelSize(40);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("AM"));
        return picture;
    }

    LoginDialog dialog;
};

} // namespace

KIVO_SCREENSHOT("login-dialog-sign-in")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    return login.grab(stage);
}

// Earlier users in the list, a remembered name and password, tester mode
// offered for a test account.
KIVO_SCREENSHOT("login-dialog-sign-in-filled")
{
    LoginWindow login;
    login.showFilledLoginForm();
    login.dialog.setTesterModeChecked(true);
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-sign-in-extra-alert")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setExtraAlert(QStringLiteral("High DPI screen detected, application must be restarted"));
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-unlock")
{
    LoginWindow login;
    login.showUnlockForm();
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-busy")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Verifying credentials"));
    const auto* spinner = login.dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    stage.waitFor([&] { return spinner->movie() && spinner->movie()->currentFrameNumber() >= 0; });
    return login.grab(stage);
}

KIVO_SCREENSHOT("login-dialog-update")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.showUpdateDialog();
    login.dialog.setUpdateDownloadId(4);
    login.dialog.onDownloadUrlProgress(45, 100, 4);
    return login.grab(stage);
}

// What the user typed fails the checks.
KIVO_SCREENSHOT("login-sheet-input-error")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    return login.grabSheet(stage, [&login] { login.dialog.onLoginClicked(); });
}

// The server's text holds markup: shown as written.
KIVO_SCREENSHOT("login-sheet-server-error")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.execErrorMessage(
            QStringLiteral("Your account <b>is suspended</b> & <script>alert(1)</script>: call the help desk."));
    });
}

KIVO_SCREENSHOT("login-sheet-incorrect-unlock-password")
{
    LoginWindow login;
    login.showUnlockForm();
    return login.grabSheet(stage, [&login] { login.dialog.execErrorMessage(QStringLiteral("Incorrect password")); });
}

KIVO_SCREENSHOT("login-sheet-reset-database-question")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setSpinnerVisible(true);
    login.dialog.setProgressText(QStringLiteral("Opening database"));
    return login.grabSheet(stage, [&login] {
        login.dialog.execQuestion(
            QStringLiteral("The database could not be opened.\n\nDo you want to reset the database?"),
            QStringLiteral("Reset"), QStringLiteral("Cancel"));
    });
}

KIVO_SCREENSHOT("login-sheet-tester-mode-question")
{
    LoginWindow login;
    login.dialog.showLoginDialog();
    login.dialog.setUserName(QStringLiteral("qa.nurse@ward3.test"));
    login.dialog.setPassword(QStringLiteral("secret"));
    login.dialog.setTesterModeChecked(false);
    return login.grabSheet(stage, [&login] { login.dialog.onLoginClicked(); });
}

KIVO_SCREENSHOT("login-sheet-failed-login")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showInvalidCredentialsMessageBox(
            QStringLiteral("The e-mail address or the password is not correct."), true, QString(), QString());
    });
}

KIVO_SCREENSHOT("login-sheet-failed-login-custom-action")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showInvalidCredentialsMessageBox(QStringLiteral("Please sign in with your hospital account."),
            false, QStringLiteral("Sign in with SSO"), QStringLiteral("https://sso.hospital.example/start"));
    });
}

KIVO_SCREENSHOT("login-sheet-reset-password")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        LoginDialog::showResetPasswordDialog(&login.dialog, QStringLiteral("ann.moreau@hospital.example"));
    });
}

KIVO_SCREENSHOT("login-sheet-device-locked")
{
    LoginWindow login;
    login.showFilledLoginForm();
    return login.grabSheet(stage, [&login] {
        login.dialog.showDeviceLockedMessageBox(
            QStringLiteral("This computer has been locked.\nPlease use your dashboard on the web to unlock it."));
    });
}

KIVO_SCREENSHOT("login-sheet-lock-out-countdown")
{
    LoginWindow login;
    login.showFilledLoginForm();
    const QDateTime until = QDateTime(QDate(2026, 3, 2), QTime(9, 30, 0)).addSecs(3724);
    return login.grabSheet(stage, [&login, until] {
        login.dialog.showDeviceLockedMessageBoxWithTimer(
            QStringLiteral("You have entered invalid credentials 3 times."), until);
    });
}
