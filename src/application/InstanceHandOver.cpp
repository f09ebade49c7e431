/*
 * Decides at startup whether this process goes on or hands its task to an instance that already
 * runs and exits. The run method picks a text, sends the login data ahead of it where there are
 * any, and then sends the text itself, whose delivery alone decides the outcome. If it is not
 * delivered, the other instance is ended and this one takes its place, or the user is told that
 * this failed. Login messages are masked by forLog before they reach the log.
 */
#include "application/InstanceHandOver.h"

#include "startup/CommandLineOptions.h"
#include "application/KivoApplication.h"
#include "startup/StartupSwitches.h"
#include "qslog/QsLog.h"
#include "ui/BusyLoginDialog.h"
#include "util/ProcessUtil.h"
#include "widget/ModalLoop.h"

#include <QMessageBox>
#include <QRegularExpression>

namespace {

// The blank at the end belongs to the prefix, so a longer word that merely begins the same is not
// taken for a login message.
const char autoLoginPrefix[] = "autologin ";

} // namespace

QString InstanceHandOver::message(bool quit, bool running, bool multipleInstancesPerDesktop)
{
    // Quit comes first and ignores both other arguments; run has already left when there is no
    // instance to quit.
    if (quit)
        return QStringLiteral("quit");
    if (running && !multipleInstancesPerDesktop)
        return QStringLiteral("activate");
    return QString();
}

QString InstanceHandOver::autoLoginMessage(const QString& userName, const QString& password)
{
    // The two-argument form of arg replaces both places in one pass, so a "%2" inside the user
    // name stays as it is. Two chained calls would put the password there.
    return QStringLiteral("autologin username{%1} password{%2}").arg(userName, password);
}

bool InstanceHandOver::isAutoLoginMessage(const QString& message)
{
    return message.startsWith(QLatin1String(autoLoginPrefix));
}

QString InstanceHandOver::forLog(const QString& message)
{
    if (!isAutoLoginMessage(message))
        return message;
    // The log line is built anew from the parsed parts, so text outside the two braces is not
    // logged. An empty name shows as empty, while an empty password still shows as masked, because
    // that test asks whether the field was found.
    const AutoLogin parts = parseAutoLogin(message);
    // The name is the user's e-mail address or telephone number.
    const QString masked = QStringLiteral("[masked]");
    return QStringLiteral("autologin username{%1} password{%2}")
        .arg(parts.userName.isEmpty() ? QString() : masked, parts.passwordFound ? masked : QString());
}

int InstanceHandOver::messageTimeoutMs()
{
    bool ok = false;
    // The variable can only lengthen the wait: unset, not a number or not above the default, it
    // leaves the default in force.
    const int ms = qEnvironmentVariableIntValue(MessageTimeoutVariable, &ok);
    return ok && ms > MessageTimeoutMs ? ms : MessageTimeoutMs;
}

InstanceHandOver::AutoLogin InstanceHandOver::parseAutoLogin(const QString& message)
{
    // From "autologin username{a} password{x}y}" come the name "a" and the password "x}y": the
    // first "}" after x is not at the end, so the match extends to the last one. The found flags
    // tell an empty field from a missing one.
    AutoLogin parts;
    // Shortest match: the name ends at the first "} password" after it.
    static const QRegularExpression userName(QStringLiteral("username\\{(.*)\\} password"),
                                             QRegularExpression::InvertedGreedinessOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    // Anchored at the end: the password ends at the message's last "}".
    static const QRegularExpression password(QStringLiteral("password\\{(.*)\\}$"),
                                             QRegularExpression::InvertedGreedinessOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch user = userName.match(message);
    if (user.hasMatch()) {
        parts.userName = user.captured(1);
        parts.userNameFound = true;
    }
    const QRegularExpressionMatch secret = password.match(message);
    if (secret.hasMatch()) {
        parts.password = secret.captured(1);
        parts.passwordFound = true;
    }
    return parts;
}

InstanceHandOver::Outcome InstanceHandOver::run(KivoApplication& application, const CommandLineOptions& options,
                                                const StartupSwitches& switches)
{
    const bool running = application.isRunning();
    if (switches.quit && !running) {
        QLOG_SUPPO() << "--quit: no other instance runs, nothing to quit";
        return Outcome::Exit;
    }
    const QString text = message(switches.quit, running, options.multipleInstancesPerDesktop);
    if (text.isEmpty())
        return Outcome::GoOn;

    // Sent ahead of "activate", and only when name and password are both present. The result is
    // just logged: the activation follows either way and decides whether this process exits.
    if (!switches.quit && options.autoLogin && !options.prefillUsername.isEmpty() &&
        !options.prefillPassword.isEmpty()) {
        const QString autoLogin = autoLoginMessage(options.prefillUsername, options.prefillPassword);
        QLOG_SUPPO() << "Attempting to send message to another app instance: " << forLog(autoLogin);
        const bool sent = application.sendMessage(autoLogin, AutoLoginTimeoutMs);
        QLOG_SUPPO() << (sent ? "Successfully" : "Unsuccessfully")
                     << "sent message (autologin) to already running instace.";
    }

    // Shown with open, which does not block, so the sending below can start. The unique_ptr
    // removes the dialog on each return, and it lives long enough to be the parent of the warning
    // at the end.
    auto busy = std::make_unique<BusyLoginDialog>();
    busy->open();
    QLOG_SUPPO() << "Attempting to send message to another app instance: " << text;
    const bool sent = application.sendMessage(text, messageTimeoutMs());
    QLOG_SUPPO() << (sent ? "Successfully" : "Unsuccessfully") << "sent message (" << text
                 << ") to already running instace.";
    if (sent)
        return Outcome::Exit;

    if (ProcessUtil::killAnotherInstance(QCoreApplication::applicationPid())) {
        // For "--quit" the end of the other instance is all that was asked, so this process exits
        // too and does not take over.
        if (switches.quit) {
            QLOG_SUPPO() << "--quit: the unresponsive instance was ended";
            return Outcome::Exit;
        }
        // The other one is gone with its lock: this start is the instance now.
        application.claimInstance();
        return Outcome::GoOn;
    }
    ModalLoop::message(QMessageBox::Warning, busy.get(), QStringLiteral("RiruDODEVAR"),
                       QStringLiteral("There is another instance of the application running that isn't "
                                      "responding.\nLog out or restart the computer to fix this problem."));
    QLOG_ERROR() << "Failed to kill unresponsive another instance. Terminating";
    return Outcome::Exit;
}
