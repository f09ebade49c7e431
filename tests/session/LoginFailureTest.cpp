/*
 * Checks how a failed sign-in becomes something to show: LoginFailure::from takes the message, the
 * network error, the error code and the extra data, and gives a reaction, a text and perhaps an
 * action link. For some failures it appends the text of hostNote, which lists the servers that
 * must be reachable. The servers are passed in as arguments, so both tests are plain tables with
 * no session or settings behind them.
 */
#include "session/LoginFailure.h"

#include <gtest/gtest.h>

namespace {

using Reaction = LoginFailure::Reaction;

const QString server = QStringLiteral("https://web.example.test");
const QString host = QStringLiteral("sip.example.test");
const int port = 5061;

// One failure and all that is expected of it. The last two fields default to a plain text without
// a link, so only the row that has a link spells them out.
struct Case
{
    const char* name;
    int networkError;
    int errorCode;
    QVariantMap extra;
    Reaction reaction;
    QString text;
    bool plain = true;
    QString actionLabel = QString();
};

TEST(LoginFailure, EachFailureHasItsReactionAndText)
{
    const QString note = LoginFailure::hostNote(server, host, port);
    // The web server is shown as its whole address, the messaging server as a bare host followed
    // by its port.
    EXPECT_EQ(note, QStringLiteral("\n\nThe application requires access to the following hosts:\n"
                                   "https://web.example.test\nsip.example.test port 5061"));
    // The one set with everything a link needs: the remote error flag, a label and an address. The
    // label carries markup, and the table expects it back unchanged.
    const QVariantMap remoteBoth{{QStringLiteral("remote_auth_error"), true},
                                 {QStringLiteral("action_label"), QStringLiteral("Sign in at <b>SSO</b>")},
                                 {QStringLiteral("action_url"), QStringLiteral("https://sso.example.test")}};
    // Has the flag and the label but no address, so there is nothing to link to and the failure
    // stays plain.
    const QVariantMap remoteLabelOnly{{QStringLiteral("remote_auth_error"), true},
                                      {QStringLiteral("action_label"), QStringLiteral("Sign in")}};
    // Has a label and an address but no remote error flag; the link must then be ignored.
    const QVariantMap labelWithoutRemote{{QStringLiteral("action_label"), QStringLiteral("Sign in")},
                                         {QStringLiteral("action_url"), QStringLiteral("https://sso.example.test")}};
    // "msg" stands for the message passed in, so a row shows whether it is kept, prefixed or
    // replaced: 107 puts "Access Denied:" before it, while 99 and 102 drop it for a fixed text.
    // The host note follows only the 500 and the host that was not found; the 503 goes without it.
    // Codes with no rule of their own, such as 42, show the message as it is.
    const Case cases[] = {
        {"503 without error object", 299, -503, {}, Reaction::ErrorMessage,
         QStringLiteral("Service is being upgraded. Please try later. Thanks for your support.")},
        {"500 without error object", 299, -500, {}, Reaction::ErrorMessage,
         QStringLiteral("Server Error (500). Please contact KivoSOFT suppport.") + note},
        {"TLS handshake", LoginFailure::SslHandshakeFailed, 0, {}, Reaction::SslDialog, QStringLiteral("msg")},
        {"host not found", 3, 0, {}, Reaction::ErrorMessage, QStringLiteral("msg") + note},
        {"invalid credentials with link", 0, 100, remoteBoth, Reaction::InvalidCredentials, QStringLiteral("msg"),
         false, QStringLiteral("Sign in at <b>SSO</b>")},
        {"invalid credentials, label only", 0, 100, remoteLabelOnly, Reaction::InvalidCredentials,
         QStringLiteral("msg")},
        {"invalid credentials, no remote error", 0, 100, labelWithoutRemote, Reaction::InvalidCredentials,
         QStringLiteral("msg")},
        {"version refused", 0, 99, {}, Reaction::UpgradeRequired,
         QStringLiteral("Version incompatibility, please upgrade.")},
        {"new version", 0, 101, {}, Reaction::NewVersion, QStringLiteral("msg")},
        {"server error", 0, 102, {}, Reaction::ErrorMessage,
         QStringLiteral("Server Error. Please contcat KivoSOFT suppport.")},
        {"access denied", 0, 107, {}, Reaction::ErrorMessage, QStringLiteral("Access Denied:\nmsg")},
        {"device wiped", 0, LoginFailure::DeviceWiped, {}, Reaction::RetryAfterWipe, QStringLiteral("msg")},
        {"device locked", 0, 0, {}, Reaction::ErrorMessage, QStringLiteral("msg")},
        {"other code", 0, 42, {}, Reaction::ErrorMessage, QStringLiteral("msg")},
    };
    for (const Case& c : cases) {
        // Names the row in the output of a failing check, since the checks below are the same
        // lines for each row.
        SCOPED_TRACE(c.name);
        const LoginFailure failure =
            LoginFailure::from(QStringLiteral("msg"), c.networkError, c.errorCode, c.extra, server, host, port);
        EXPECT_EQ(failure.reaction, c.reaction);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.plain, c.plain);
        EXPECT_EQ(failure.actionLabel, c.actionLabel);
        // One field serves two checks: a plain failure must have no address, and one that is not
        // plain must have one.
        EXPECT_EQ(failure.actionUrl.isEmpty(), c.plain);
    }
}

// The note names the servers in use, the messaging server with its own
// port; one not known yet is left out rather than guessed, and without a web
// server in use there is no note to give.
TEST(LoginFailure, TheHostNoteNamesTheServersInUse)
{
    // The heading starts with a blank line, because the note is appended directly to the failure's
    // message.
    const QString head = QStringLiteral("\n\nThe application requires access to the following hosts:\n");
    // The web server decides whether there is a note at all; the messaging host decides only its
    // last line. With an empty host and port 0 the note ends after the web server's line break,
    // and no "port 0" appears.
    const struct
    {
        const char* name;
        QString webServer;
        QString messagingHost;
        int messagingPort;
        QString note;
    } cases[] = {
        {"TLS on 443", QStringLiteral("https://web.example.test"), QStringLiteral("sip.example.test"), 443,
         head + QStringLiteral("https://web.example.test\nsip.example.test port 443")},
        {"a local server on its own port", QStringLiteral("https://127.0.0.1:8443"),
         QStringLiteral("127.0.0.1"), 5070,
         head + QStringLiteral("https://127.0.0.1:8443\n127.0.0.1 port 5070")},
        {"no messaging server known yet", QStringLiteral("https://web.example.test"), QString(), 0,
         head + QStringLiteral("https://web.example.test\n")},
        // No server configured for the account: the failure names what is
        // missing, and the note no blank host.
        {"no web server", QString(), QStringLiteral("sip.example.test"), 443, QString()},
        {"no server at all", QString(), QString(), 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoginFailure::hostNote(c.webServer, c.messagingHost, c.messagingPort), c.note);
        // Network error 3 is one of those that get the note, so the same row also checks the
        // joined text. Where the note is empty, the message must come out with nothing added.
        EXPECT_EQ(LoginFailure::from(QStringLiteral("Host not found"), 3, 0, {}, c.webServer, c.messagingHost,
                                     c.messagingPort)
                      .text,
                  QStringLiteral("Host not found") + c.note);
    }
}

} // namespace
