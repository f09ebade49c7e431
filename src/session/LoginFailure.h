#pragma once

#include <QString>
#include <QVariantMap>

// What the login window does with a failed login: the web client's four
// values (message, network error, error code, the error object's members)
// turned into one reaction, so the program and kivo-headless read a failure
// the same way and the table can be checked without a window.
struct LoginFailure
{
    // The network reply's error number when the TLS handshake failed.
    static constexpr int SslHandshakeFailed = 6;
    // The web client's own code for a device-wipe order.
    static constexpr int DeviceWiped = 1001;

    enum class Reaction {
        // A modal message with `text`.
        ErrorMessage,
        // Counts towards the lock-out, then the invalid-credentials box with
        // the optional action link.
        InvalidCredentials,
        // "Version incompatibility, please upgrade." (spinner hidden).
        UpgradeRequired,
        // The new-version box with the server's message.
        NewVersion,
        // The certificate question; continuing logs in again with the same
        // credentials.
        SslDialog,
        // The message, then the login starts again with the form's fields.
        RetryAfterWipe,
    };

    Reaction reaction = Reaction::ErrorMessage;
    QString text;
    // Invalid credentials: the link under the message (both or none shown).
    QString actionLabel;
    QString actionUrl;
    bool plain = true;

    // `webServer` and the messaging (SIP) server's host and port fill the
    // note on the hosts the program needs, appended to network failures; a
    // messaging server not known yet (empty host) is left out, and without a
    // web server (none configured for the account) there is no note.
    static LoginFailure from(const QString& message, int networkError, int errorCode, const QVariantMap& extra,
                             const QString& webServer, const QString& messagingHost, int messagingPort);
    static QString hostNote(const QString& webServer, const QString& messagingHost, int messagingPort);
};
