/*
 * Boils a failed login down to one text and one reaction. A nonzero network error is settled first
 * and returns before the switch, so codes such as 100 or 1001 pick a reaction when the network
 * error is 0. The text starts as the message, and the reaction as ErrorMessage; the cases replace
 * what differs, and a code without a case keeps both.
 */
#include "session/LoginFailure.h"

QString LoginFailure::hostNote(const QString& webServer, const QString& messagingHost, int messagingPort)
{
    // Without a web server in use (none configured for the account) no
    // host the program needs is known for certain: the failure says what
    // is missing, and no line is left blank.
    if (webServer.isEmpty())
        return QString();
    const QString note =
        QStringLiteral("\n\nThe application requires access to the following hosts:\n%1\n").arg(webServer);
    if (messagingHost.isEmpty())
        return note;
    // The note already ends in a line break, which puts the messaging host on its own line below
    // the web server.
    return note + messagingHost + QStringLiteral(" port %1").arg(messagingPort);
}

LoginFailure LoginFailure::from(const QString& message, int networkError, int errorCode, const QVariantMap& extra,
                                const QString& webServer, const QString& messagingHost, int messagingPort)
{
    LoginFailure failure;
    failure.text = message;
    if (networkError != 0) {
        // The sign marks an HTTP status: -500 gives "Server Error (500)" with the host note, while
        // -503 is caught before that.
        if (errorCode < 0) {
            // An HTTP status without an error object; an upgrade is no
            // reachability problem, so it goes without the host note.
            if (errorCode == -503) {
                failure.text = QStringLiteral("Service is being upgraded. Please try later. Thanks for your support.");
            } else {
                failure.text = QStringLiteral("Server Error (%1). Please contact KivoSOFT suppport.").arg(-errorCode) +
                               hostNote(webServer, messagingHost, messagingPort);
            }
        } else if (networkError == SslHandshakeFailed) {
            failure.reaction = Reaction::SslDialog;
        } else {
            failure.text = message + hostNote(webServer, messagingHost, messagingPort);
        }
        return failure;
    }
    switch (errorCode) {
    case 100:
        failure.reaction = Reaction::InvalidCredentials;
        if (extra.contains(QStringLiteral("remote_auth_error"))) {
            failure.actionLabel = extra.value(QStringLiteral("action_label")).toString();
            failure.actionUrl = extra.value(QStringLiteral("action_url")).toString();
        }
        // A label without a URL, or the reverse, counts as no link: both are cleared, so half a
        // link is not handed on.
        failure.plain = failure.actionLabel.isEmpty() || failure.actionUrl.isEmpty();
        if (failure.plain) {
            failure.actionLabel.clear();
            failure.actionUrl.clear();
        }
        break;
    case 99:
        failure.reaction = Reaction::UpgradeRequired;
        failure.text = QStringLiteral("Version incompatibility, please upgrade.");
        break;
    case 101:
        failure.reaction = Reaction::NewVersion;
        break;
    case 102:
        failure.text = QStringLiteral("Server Error. Please contcat KivoSOFT suppport.");
        break;
    case 107:
        failure.text = QStringLiteral("Access Denied:\n") + message;
        break;
    case DeviceWiped:
        failure.reaction = Reaction::RetryAfterWipe;
        break;
    default:
        break;
    }
    return failure;
}
