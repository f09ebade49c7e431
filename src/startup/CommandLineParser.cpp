/*
 * Turns the argument list into a Result of options, switches and messages, driven by one table
 * that also supplies the help text. parse looks up each element's row, gathers the values that row
 * asks for and calls its apply function. Some apply functions write to static state of other
 * classes rather than to the Result, such as the device id or the SIP debug log, so parsing has
 * effects beyond what it returns. Masking is a path of its own: it works from the raw elements and
 * their neighbours, and parse uses it before it reports an element it does not know.
 */
#include "startup/CommandLineParser.h"

#include "startup/StandardError.h"
#include "duvoz/duvoz/log/web/KxWebLogMasking.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "util/MachineId.h"
#include "json/JsonSchemaValidator.h"

#include <QPair>

#include <algorithm>
#include <cstring>

namespace {

using Result = CommandLineParser::Result;
using Apply = void (*)(Result&, const QStringList& values);

// One row of the table. The rows are filled by position, so a new field has to go where every row
// still fits. Apply is a plain function pointer: a row's lambda can capture nothing and works
// through the Result or static calls.
struct Option
{
    const char* name;
    // How many elements after the name parse takes as values. Too low a number would leave a value
    // behind to be read as an option.
    int valueCount;
    // What --help shows: the values' names and one line on what the option does.
    const char* values;
    const char* help;
    // With fewer values than valueCount only when some, but not all, were there.
    Apply apply;
};

// For options handled elsewhere. Their rows must stay in the table, or parse would report both the
// name and its value as unknown.
void ignore(Result&, const QStringList&) {}

// "on" 1, "off" 0; any other value leaves the field as it was, unreported.
void setOnOff(int& field, const QString& value)
{
    // The match is exact, so "ON" counts as another value. The fields start at -1, so a lone wrong
    // word reads as if the option were not given.
    if (value == QLatin1String("on"))
        field = 1;
    else if (value == QLatin1String("off"))
        field = 0;
}

// The same words on the standard error stream and in the log.
void report(Result& result, QsLogging::Level level, const QString& text)
{
    // The text goes out unchanged in three places, so anything secret has to be masked before it
    // gets here, as parse does through shown.
    QLOG_AT(level) << qUtf8Printable(text);
    StandardError::writeLine(text);
    result.messages.append(text);
}

// A port the automation server can listen on; anything else (port 0 among
// them, which would make the system pick one nobody knows) starts no server.
void setApiPort(Result& result, const QString& value)
{
    // The whole value must be a decimal number: "8080" passes, while "80a", "0x50" and an empty
    // value leave ok false and end in the report below.
    bool ok = false;
    const int port = value.toInt(&ok, 10);
    if (ok && port >= 1 && port <= 65535) {
        result.options.apiPort = port;
        return;
    }
    // Takes back a port set by an earlier --api-port, so the last one decides: "--api-port 8080
    // --api-port x" starts no server.
    result.options.apiPort = -1;
    report(result, QsLogging::ErrorLevel,
           QStringLiteral("Invalid --api-port value, no automation server is started: ") + value);
}

void setDbKey(Result& result, const QString& value)
{
    // Stored before the check, so the warning does not change what the run uses. The message is
    // fixed text, which keeps a real key out of the log.
    result.options.dbKey = value;
    // Support relies on it, but nobody may miss that patient data then lies
    // on disk in clear.
    if (value == QLatin1String("plain"))
        report(result, QsLogging::WarnLevel, QStringLiteral("--db-key plain: the database is not encrypted"));
}

void setDecryptDb(Result& result, const QStringList& values)
{
    // The first value is present in every call, since parse does not apply this option with none.
    // The second is missing when the list ends early: "--decrypt-db a.db" records the input but
    // does not set decryptDb, so the switch is turned on only once both paths are known.
    result.switches.decryptDbInput = values.at(0);
    if (values.size() < 2)
        return;
    result.switches.decryptDbOutput = values.at(1);
    result.switches.decryptDb = true;
}

// clang-format off
const Option options[] = {
    {"--help", 0, "", "show these options and end", [](Result& r, const QStringList&) { r.switches.help = true; }},
    {"-h", 0, "", "the same as --help", [](Result& r, const QStringList&) { r.switches.help = true; }},
    {"--ignore-schema-validation", 0, "", "accept replies and messages that fail their schema check (logged)",
     [](Result&, const QStringList&) { JsonSchemaValidator::ignoreValidation = true; }},
    {"--web-server", 1, "<url>", "the service's web server, e.g. https://web.example.org",
     [](Result& r, const QStringList& v) { r.options.webServer = v.at(0); }},
    {"--sip-server", 1, "[transport://]host[:port]", "the SIP server, in place of the one the service names",
     [](Result& r, const QStringList& v) { r.options.sipServer = v.at(0); }},
    {"--disable-sip", 0, "", "sign in without SIP: no messages are sent or received",
     [](Result& r, const QStringList&) { r.options.disableSip = true; }},
    {"--disable-sip-tls", 0, "", "reach the SIP server over TCP on port 5060, without TLS",
     [](Result& r, const QStringList&) { r.options.disableSipTls = true; }},
    {"--enable-debug-sip-log", 0, "", "log the SIP stack's own lines",
     [](Result&, const QStringList&) { KivoSip::setEnableDebugSipLog(true); }},
    {"--log-plain-text-sip-message", 0, "", "log the bodies of SIP messages in clear",
     [](Result& r, const QStringList&) { r.options.logPlainTextSipMessage = true; }},
    {"--sip-log-file", 1, "<file>", "write the SIP log to this file (turns SIP logging on)",
     [](Result& r, const QStringList& v) {
         r.options.sipLogFile = v.at(0);
         // Naming a file is enough to get a log; --enable-debug-sip-log need not be given as well.
         KivoSip::setEnableDebugSipLog(true);
     }},
    {"--db-path", 1, "<file>", "one database file for every user, in place of each user's own",
     [](Result& r, const QStringList& v) { r.options.dbPath = v.at(0); }},
    {"--quit", 0, "", "tell the running program to quit",
     [](Result& r, const QStringList&) { r.switches.quit = true; }},
    {"--autostart", 0, "", "started at login: sign in at once with the remembered account",
     [](Result& r, const QStringList&) { r.options.autostart = true; }},
    {"--quit-on-close", 0, "", "closing the main window quits rather than hiding it in the tray",
     [](Result& r, const QStringList&) { r.options.quitOnClose = true; }},
    {"--delete-db", 0, "", "delete the database file before the login window",
     [](Result& r, const QStringList&) { r.switches.deleteDb = true; }},
    {"--multiple-instances", 0, "", "tell the service the computer is shared by several users",
     [](Result& r, const QStringList&) { r.options.multipleInstances = true; }},
    {"--multiple-instances-per-desktop", 0, "", "start a program of its own even if one runs on this desktop",
     [](Result& r, const QStringList&) {
         // The wider option brings the narrower one with it, so code that reads only
         // multipleInstances sees it too. The "-m" row repeats these two lines and has to change
         // with them.
         r.options.multipleInstancesPerDesktop = true;
         r.options.multipleInstances = true;
     }},
    {"-m", 0, "", "the same as --multiple-instances-per-desktop",
     [](Result& r, const QStringList&) {
         r.options.multipleInstancesPerDesktop = true;
         r.options.multipleInstances = true;
     }},
    {"--use-user-avatar-as-icon", 0, "", "show the user's picture as the window icon",
     [](Result& r, const QStringList&) { r.options.useUserAvatarAsIcon = true; }},
    {"--disable-kivostor", 0, "", "work without the group's archive server",
     [](Result& r, const QStringList&) { r.options.disableKivoStor = true; }},
    {"--skip-user-session-mutex", 0, "", "neither check nor take the lock that keeps one session per user",
     [](Result& r, const QStringList&) { r.options.skipUserSessionMutex = true; }},
    {"--db-key", 1, "<key>", "the database key (\"plain\": not encrypted, for support)",
     [](Result& r, const QStringList& v) { setDbKey(r, v.at(0)); }},
    {"--decrypt-db", 2, "<in> <out>", "write a copy of a database in clear before the login window",
     &setDecryptDb},
    {"--api-port", 1, "<port>", "start the local automation server on this port",
     [](Result& r, const QStringList& v) { setApiPort(r, v.at(0)); }},
    {"--force-network-login", 0, "", "always sign in through the service, never offline",
     [](Result& r, const QStringList&) { r.options.forceNetworkLogin = true; }},
    {"--enable-debug-log", 0, "", "write the log to the standard error stream too",
     [](Result& r, const QStringList&) { r.switches.enableDebugLog = true; }},
    {"--disable-network", 0, "", "no network: a local sign-in only (implies --disable-sip)",
     [](Result& r, const QStringList&) {
         // Both are set, so code that tests only disableSip also stays off the network. No row
         // sets either back to false, so the order of options does not matter here.
         r.options.disableNetwork = true;
         r.options.disableSip = true;
     }},
    {"--ignore-ssl-errors", 0, "", "accept any TLS certificate (test servers only)",
     [](Result& r, const QStringList&) { r.options.ignoreSslErrors = true; }},
    {"--prefill-username", 1, "<e-mail>", "fill in the login window's e-mail address",
     [](Result& r, const QStringList& v) { r.options.prefillUsername = v.at(0); }},
    {"--prefill-password", 1, "<password>", "fill in the login window's password",
     [](Result& r, const QStringList& v) { r.options.prefillPassword = v.at(0); }},
    {"--prefill-remember-me", 1, "on|off", "set the login window's \"Remember me\"",
     [](Result& r, const QStringList& v) { setOnOff(r.options.prefillRememberMe, v.at(0)); }},
    {"--prefill-autostart-at-login", 1, "on|off", "set the login window's \"Start at login\"",
     [](Result& r, const QStringList& v) {
         setOnOff(r.options.prefillAutostartAtLogin, v.at(0));
     }},
    {"--no-verbose-window-titles", 0, "", "leave the server and version out of window titles",
     [](Result& r, const QStringList&) { r.options.verboseWindowTitles = false; }},
    {"--auto-login", 0, "", "submit the login window as soon as it shows",
     [](Result& r, const QStringList&) { r.options.autoLogin = true; }},
    {"--gui-automation", 0, "", "never ask to restart for a high-density screen",
     [](Result& r, const QStringList&) { r.switches.guiAutomation = true; }},
    {"--enable-stats", 0, "", "show the main window's statistics",
     [](Result& r, const QStringList&) { r.options.enableStats = true; }},
    {"--enable-responsiveness-indicator", 0, "", "show the main window's responsiveness indicator",
     [](Result& r, const QStringList&) {
         r.options.enableResponsivenessIndicator = true;
     }},
    {"--log-viewer", 0, "", "open the support log viewer instead of the login window",
     [](Result& r, const QStringList&) { r.switches.logViewer = true; }},
    {"--scale-high-dpi", 0, "", "draw without the screen's pixel density",
     [](Result& r, const QStringList&) { r.switches.scaleHighDpi = true; }},
    {"--enable-high-dpi-scaling", 0, "", "turn Qt's high-DPI scaling on",
     [](Result& r, const QStringList&) { r.switches.enableHighDpiScaling = true; }},
    {"--disable-high-dpi-scaling", 0, "", "turn Qt's high-DPI scaling off",
     [](Result& r, const QStringList&) { r.switches.disableHighDpiScaling = true; }},
    // Read by the logging set-up before parsing.
    {"--log-dir", 1, "<folder>", "write the logs into this folder",
     &ignore},
    {"--log-file", 1, "<file>", "write the log into this file",
     &ignore},
    {"--data-dir", 1, "<folder>", "keep settings, databases and logs in this folder",
     &ignore},
    {"--restarted", 0, "", "started again by the program itself: no restart question",
     [](Result& r, const QStringList&) { r.switches.restarted = true; }},
    {"--device-uuid", 1, "<id>", "the device id the service knows this computer by",
     [](Result&, const QStringList& v) { MachineId::setId(v.at(0)); }},
    {"--device-name", 1, "<name>", "the device name the service shows",
     [](Result&, const QStringList& v) { MachineId::setName(v.at(0)); }},
};
// clang-format on

const Option* findOption(const QString& element)
{
    // Names are compared byte for byte: "--Quit" finds no row, and neither does "--db-path=x",
    // since nothing here splits at the equals sign.
    const QByteArray name = element.toUtf8();
    // The first match wins, so a second row with the same name would never be reached. The pointer
    // leads into the constant table and stays valid for the whole run.
    for (const Option& option : options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

// Options whose value names the person: an e-mail address or a telephone
// number, which a log or a report leaves out as it leaves out secrets.
bool isPersonalOption(const QString& element)
{
    // Cuts at the first equals sign and ignores letter case, so "--Prefill-Username=ann" is masked
    // as well, although parse itself would not accept that spelling.
    return element.section(QLatin1Char('='), 0, 0)
               .compare(QLatin1String("--prefill-username"), Qt::CaseInsensitive) == 0;
}

bool isMaskedOption(const QString& element)
{
    return CommandLineParser::isSecretOption(element) || isPersonalOption(element);
}

// The element as a report or a log line may show it.
QString shown(const QStringList& arguments, int index)
{
    const QString& element = arguments.at(index);
    // A value carries no sign of what it is, so the element before it decides: after
    // "--prefill-username", "ann" is replaced whole. Element 0 has nothing before it, hence the
    // index check.
    if (index > 0 && isMaskedOption(arguments.at(index - 1)))
        return QString::fromLatin1(kx::WebLogMasking::MaskedText);
    // In the joined form the name stays readable: "--prefill-username=ann" keeps everything up to
    // the equals sign. The cut is at the first one, so a value that contains another is still
    // hidden in full.
    const int equals = element.indexOf(QLatin1Char('='));
    if (equals > 0 && isMaskedOption(element))
        return element.left(equals + 1) + QLatin1String(kx::WebLogMasking::MaskedText);
    return element;
}

} // namespace

CommandLineParser::Result CommandLineParser::parse(const QStringList& arguments)
{
    Result result;
    // Element 0 is the program's own name. The loop that gathers values moves i forward too, so a
    // value is not looked up as an option afterwards.
    for (int i = 1; i < arguments.size(); ++i) {
        const Option* option = findOption(arguments.at(i));
        if (!option) {
            // Parsing goes on after an unknown element, so one misspelling does not cost the
            // options behind it. Its value, if it had one, is then looked up by itself and usually
            // reported too.
            report(result, QsLogging::ErrorLevel, QStringLiteral("Uknown argument: ") + shown(arguments, i));
            continue;
        }
        QStringList values;
        // Takes what follows without asking whether it is an option: "--db-path --quit" makes
        // "--quit" the path and does not set the quit switch. A value that is empty after trimming
        // still counts.
        while (values.size() < option->valueCount && i + 1 < arguments.size())
            values.append(arguments.at(++i).trimmed());
        if (values.size() < option->valueCount) {
            // The list ended early: a missing value drops the option without
            // a word; an option with two values keeps the one it got.
            if (!values.isEmpty())
                option->apply(result, values);
            // Values run short only when the list is used up, so no element is skipped by stopping
            // here.
            break;
        }
        // Options apply in the order given, so for a plain value the last one stays: "--web-server
        // a --web-server b" leaves b.
        option->apply(result, values);
    }
    return result;
}

QString CommandLineParser::helpText()
{
    QStringList lines{QStringLiteral("Usage: kivoDesktop [option...]"), QString(), QStringLiteral("Options:")};
    // "--cmd-line-file" is taken out before the parser sees the list.
    QList<QPair<QString, QString>> rows{
        {QStringLiteral("--cmd-line-file <file>"), QStringLiteral("read more options from the first line of this file")}};
    // The help follows the table's order, so a new row shows up here without further work.
    for (const Option& option : options) {
        QString left = QString::fromLatin1(option.name);
        // Options without values hold an empty text, not null, so testing the first character is
        // enough and avoids a trailing space.
        if (*option.values)
            left += QLatin1Char(' ') + QString::fromLatin1(option.values);
        rows.append({left, QString::fromLatin1(option.help)});
    }
    // The widest left part has to be known before any line can be padded. At present it is the
    // --sip-server row with 38 characters, so each is filled to 40 and at least two spaces precede
    // the help.
    int width = 0;
    for (const auto& row : rows)
        width = std::max(width, int(row.first.size()));
    for (const auto& row : rows)
        lines.append(QStringLiteral("  ") + row.first.leftJustified(width + 2) + row.second);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool CommandLineParser::isSecretOption(const QString& element)
{
    // Only something written as an option can name a secret; a value that merely contains such a
    // word is not taken for one.
    if (!element.startsWith(QLatin1Char('-')))
        return false;
    QString name = element.section(QLatin1Char('='), 0, 0);
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    // The lookup gets the name without leading dashes or value and with underscores:
    // "--prefill-password=x" becomes "prefill_password".
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    // A bare "--" has no name left and is answered without a lookup.
    return !name.isEmpty() && kx::WebLogMasking::isSecretName(name.toStdString());
}

QStringList CommandLineParser::maskedForLog(const QStringList& arguments)
{
    QStringList masked;
    masked.reserve(arguments.size());
    // Goes by index because shown needs the element before. The result keeps the length and order
    // of the list, program name included.
    for (int i = 0; i < arguments.size(); ++i)
        masked.append(shown(arguments, i));
    return masked;
}
