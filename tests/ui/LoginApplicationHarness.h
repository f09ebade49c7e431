#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class LoginDialog;

namespace kivo::test {

// Plays the application object's part for the login window: connected to the
// dialog's signals as the application connects them, and answering a failed
// login, a lock-out, a device lock, an unlock, a password reset and a database
// that cannot be opened with the dialog's sheets, as the application does.
class LoginApplicationHarness : public QObject
{
    Q_OBJECT
public:
    // The server's code for invalid credentials.
    static constexpr int InvalidCredentials = 100;

    explicit LoginApplicationHarness(LoginDialog* dialog);

    // The server's security settings and the state the application keeps.
    int allowedAttempts = 3;
    int lockOutSeconds = 300;
    int failedAttempts = 0;
    QDateTime lockedUntil;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // An idle-locked session, when one runs.
    bool sessionRunning = false;
    QString sessionUserName;
    QString sessionPassword;

    // What the application was asked to do.
    QStringList loginRequests;
    QStringList passwordResets;
    int deviceStatusRequests = 0;
    int unlocks = 0;
    int logouts = 0;

    void onLoginFailed(const QString& message, int networkError, int serverCode, const QVariantMap& data);
    void onDeviceLocked();
    // Whether the user chose to reset the database.
    bool onDatabaseOpenFailed(const QString& message);

public slots:
    void onLoginRequested(const QString& userName, const QString& password);
    void onUnlockRequested(const QString& userName, const QString& password);
    void onPasswordResetRequested(const QString& email);
    void onSwitchUser();

private:
    LoginDialog* m_dialog;
};

} // namespace kivo::test
