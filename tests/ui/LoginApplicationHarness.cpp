/*
 * Answers the login window's signals in the application's place and counts what was asked for. A
 * login is either recorded or met with the lock-out sheet; a failed one is reported through
 * onLoginFailed, which may start the lock-out that the next login runs into. The sheets open on
 * the same dialog that sent the signals, so a sheet's button can lead back into another handler
 * here.
 */
#include "LoginApplicationHarness.h"

#include "ui/LoginDialog.h"

namespace kivo::test {

// The dialog is not owned and has to outlive this object's use of it.
LoginApplicationHarness::LoginApplicationHarness(LoginDialog* dialog)
    : m_dialog(dialog)
{
    connect(dialog, &LoginDialog::loginClicked, this, &LoginApplicationHarness::onLoginRequested);
    connect(dialog, &LoginDialog::unlockClicked, this, &LoginApplicationHarness::onUnlockRequested);
    connect(dialog, &LoginDialog::passwordResetRequested, this, &LoginApplicationHarness::onPasswordResetRequested);
    connect(dialog, &LoginDialog::switchUserClicked, this, &LoginApplicationHarness::onSwitchUser);
}

void LoginApplicationHarness::onLoginRequested(const QString& userName, const QString&)
{
    // At the very moment the lock-out ends, a login goes through again. A refused one is not
    // recorded.
    if (lockedUntil.isValid() && lockedUntil > clock()) {
        m_dialog->showDeviceLockedMessageBoxWithTimer(
            QStringLiteral("You have entered invalid credentials %1 times.").arg(allowedAttempts), lockedUntil);
        return;
    }
    loginRequests.append(userName);
    m_dialog->setProgressText(QStringLiteral("Verifying credentials..."));
}

void LoginApplicationHarness::onLoginFailed(const QString& message, int, int serverCode, const QVariantMap& data)
{
    // Other failures, a lost connection among them, do not count towards the lock-out.
    if (serverCode != InvalidCredentials) {
        m_dialog->execErrorMessage(message);
        return;
    }
    ++failedAttempts;
    // A zero in either setting turns the lock-out off. With 3 attempts and 300 seconds the third
    // failure sets the end five minutes ahead, but still shows the ordinary sheet below.
    if (allowedAttempts > 0 && lockOutSeconds > 0 && failedAttempts >= allowedAttempts)
        lockedUntil = clock().addSecs(lockOutSeconds);
    QString label;
    QString url;
    if (data.contains(QStringLiteral("remote_auth_error"))) {
        label = data.value(QStringLiteral("action_label")).toString();
        url = data.value(QStringLiteral("action_url")).toString();
    }
    // An action needs both its label and its address; with one missing, the password reset is
    // offered in its place.
    const bool offerPasswordReset = label.isEmpty() || url.isEmpty();
    m_dialog->showInvalidCredentialsMessageBox(message, offerPasswordReset, label, url);
}

void LoginApplicationHarness::onDeviceLocked()
{
    m_dialog->showDeviceLockedMessageBox(
        QStringLiteral("This computer has been locked.\nPlease use your dashboard on the web to unlock it."));
}

bool LoginApplicationHarness::onDatabaseOpenFailed(const QString& message)
{
    return m_dialog->execQuestion(message + QStringLiteral("\n\nDo you want to reset the database?"),
        QStringLiteral("Reset"), QStringLiteral("Cancel"));
}

void LoginApplicationHarness::onUnlockRequested(const QString& userName, const QString& password)
{
    if (!sessionRunning) {
        // Before login the server is asked for the device status.
        ++deviceStatusRequests;
        return;
    }
    if (userName == sessionUserName && password == sessionPassword) {
        ++unlocks;
        return;
    }
    if (userName == sessionUserName)
        m_dialog->execErrorMessage(QStringLiteral("Incorrect password"));
    ++logouts;
}

void LoginApplicationHarness::onPasswordResetRequested(const QString& email)
{
    passwordResets.append(email);
    m_dialog->execErrorMessage(QStringLiteral("Please check your email for further instructions."));
}

void LoginApplicationHarness::onSwitchUser()
{
    ++logouts;
}

} // namespace kivo::test
