/*
 * Feeds option lists to the command line parser and checks what it returns: the options record,
 * the start-up switches and the messages. The main table describes expected records as changes to
 * the defaults, and fields() turns both sides into name=value lists for comparison. Other tests
 * cover the help text, options that act on process-wide state while they are parsed, and the
 * masking of secrets in messages and in the logged argument list. Tests that look at the log clear
 * LogCapture first, because it is one shared instance.
 */
#include "startup/CommandLineParser.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include "sip/KivoSip.h"
#include "util/MachineId.h"
#include "json/JsonSchemaValidator.h"

#include <gtest/gtest.h>

#include <functional>

using kivo::test::LogCapture;
using kivo::test::VerboseLogs;

namespace {

const QString Program = QStringLiteral("/opt/kivo/kivoDesktop");

// Puts the program path in front, since the parser passes over element 0. Callers list just the
// options; without the prefix their first option would be lost.
CommandLineParser::Result parse(const QStringList& elements)
{
    return CommandLineParser::parse(QStringList{Program} + elements);
}

// Every field by name, so that a failed comparison names the field.
QStringList fields(const CommandLineOptions& o)
{
    // Each entry reads like "apiPort=8765", so a mismatch prints the name next to the value. The
    // comparison sees just what is listed here, so a new field needs a line of its own to be
    // covered.
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return {
        "disableSipTls=" + b(o.disableSipTls),
        "webServer=" + o.webServer,
        "sipServer=" + o.sipServer,
        "autostart=" + b(o.autostart),
        "quitOnClose=" + b(o.quitOnClose),
        "disableKivoStor=" + b(o.disableKivoStor),
        "skipUserSessionMutex=" + b(o.skipUserSessionMutex),
        "multipleInstances=" + b(o.multipleInstances),
        "multipleInstancesPerDesktop=" + b(o.multipleInstancesPerDesktop),
        "useUserAvatarAsIcon=" + b(o.useUserAvatarAsIcon),
        "dbPath=" + o.dbPath,
        "dbKey=" + o.dbKey,
        "apiPort=" + QString::number(o.apiPort),
        "forceNetworkLogin=" + b(o.forceNetworkLogin),
        "logPlainTextSipMessage=" + b(o.logPlainTextSipMessage),
        "disableSip=" + b(o.disableSip),
        "sipLogFile=" + o.sipLogFile,
        "disableNetwork=" + b(o.disableNetwork),
        "ignoreSslErrors=" + b(o.ignoreSslErrors),
        "prefillUsername=" + o.prefillUsername,
        "prefillPassword=" + o.prefillPassword,
        "prefillRememberMe=" + QString::number(o.prefillRememberMe),
        "prefillAutostartAtLogin=" + QString::number(o.prefillAutostartAtLogin),
        "verboseWindowTitles=" + b(o.verboseWindowTitles),
        "autoLogin=" + b(o.autoLogin),
        "enableStats=" + b(o.enableStats),
        "enableResponsivenessIndicator=" + b(o.enableResponsivenessIndicator),
    };
}

// Same name=value form for the switches. They are a separate record, so a row that should touch
// one record also shows that it left the other alone.
QStringList fields(const StartupSwitches& s)
{
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return {
        "enableDebugLog=" + b(s.enableDebugLog),
        "scaleHighDpi=" + b(s.scaleHighDpi),
        "enableHighDpiScaling=" + b(s.enableHighDpiScaling),
        "disableHighDpiScaling=" + b(s.disableHighDpiScaling),
        "restarted=" + b(s.restarted),
        "guiAutomation=" + b(s.guiAutomation),
        "deleteDb=" + b(s.deleteDb),
        "quit=" + b(s.quit),
        "help=" + b(s.help),
        "decryptDb=" + b(s.decryptDb),
        "decryptDbInput=" + s.decryptDbInput,
        "decryptDbOutput=" + s.decryptDbOutput,
    };
}

struct ParseCase
{
    // The options alone; parse() adds the program path.
    QStringList elements;
    // Changes from the defaults.
    std::function<void(CommandLineOptions&, StartupSwitches&)> expect;
    // The exact messages in the order the parser gives them. An empty list means the row must be
    // silent, which is how values dropped without a word are pinned.
    QStringList messages;
};

using O = CommandLineOptions;
using S = StartupSwitches;
// For rows that leave both records at their defaults, whether the elements are passed over,
// refused or unknown.
const auto same = [](O&, S&) {};

// A bad port undoes an earlier good one: 8765 then x leaves apiPort at its default, while x then
// 9000 gives 9000 and still reports the x. Ports run from 1 to 65535, so " 65535 " is taken after
// trimming and 65536 is refused. "on" and "off" are matched by case, so "ON" after "on" leaves the
// 1 in place. Some options set two fields: --disable-network also sets disableSip, and -m sets
// both instance flags.
const ParseCase parseCases[] = {
    // Nothing but the program.
    {{}, same, {}},
    // Every option of the record.
    {{"--disable-sip-tls"}, [](O& o, S&) { o.disableSipTls = true; }, {}},
    {{"--web-server", "https://web.example.org"},
     [](O& o, S&) { o.webServer = "https://web.example.org"; },
     {}},
    {{"--sip-server", "tls://sip.example.org:5061"},
     [](O& o, S&) { o.sipServer = "tls://sip.example.org:5061"; },
     {}},
    {{"--autostart"}, [](O& o, S&) { o.autostart = true; }, {}},
    {{"--quit-on-close"}, [](O& o, S&) { o.quitOnClose = true; }, {}},
    {{"--disable-kivostor"}, [](O& o, S&) { o.disableKivoStor = true; }, {}},
    {{"--skip-user-session-mutex"}, [](O& o, S&) { o.skipUserSessionMutex = true; }, {}},
    {{"--multiple-instances"}, [](O& o, S&) { o.multipleInstances = true; }, {}},
    {{"--multiple-instances-per-desktop"},
     [](O& o, S&) { o.multipleInstances = o.multipleInstancesPerDesktop = true; },
     {}},
    {{"-m"}, [](O& o, S&) { o.multipleInstances = o.multipleInstancesPerDesktop = true; }, {}},
    {{"--use-user-avatar-as-icon"}, [](O& o, S&) { o.useUserAvatarAsIcon = true; }, {}},
    {{"--db-path", "/srv/kivo.db"}, [](O& o, S&) { o.dbPath = "/srv/kivo.db"; }, {}},
    {{"--db-key", "00112233445566778899aabbccddeeff"},
     [](O& o, S&) { o.dbKey = "00112233445566778899aabbccddeeff"; },
     {}},
    {{"--db-key", "plain"},
     [](O& o, S&) { o.dbKey = "plain"; },
     {"--db-key plain: the database is not encrypted"}},
    {{"--api-port", "8765"}, [](O& o, S&) { o.apiPort = 8765; }, {}},
    {{"--api-port", " 65535 "}, [](O& o, S&) { o.apiPort = 65535; }, {}},
    {{"--force-network-login"}, [](O& o, S&) { o.forceNetworkLogin = true; }, {}},
    {{"--log-plain-text-sip-message"}, [](O& o, S&) { o.logPlainTextSipMessage = true; }, {}},
    {{"--disable-sip"}, [](O& o, S&) { o.disableSip = true; }, {}},
    {{"--sip-log-file", "/tmp/sip.log"}, [](O& o, S&) { o.sipLogFile = "/tmp/sip.log"; }, {}},
    {{"--disable-network"}, [](O& o, S&) { o.disableNetwork = o.disableSip = true; }, {}},
    {{"--ignore-ssl-errors"}, [](O& o, S&) { o.ignoreSslErrors = true; }, {}},
    {{"--prefill-username", "  ann@example.org\t"},
     [](O& o, S&) { o.prefillUsername = "ann@example.org"; },
     {}},
    {{"--prefill-password", "pa ss"}, [](O& o, S&) { o.prefillPassword = "pa ss"; }, {}},
    {{"--prefill-remember-me", "on"}, [](O& o, S&) { o.prefillRememberMe = 1; }, {}},
    {{"--prefill-remember-me", "off"}, [](O& o, S&) { o.prefillRememberMe = 0; }, {}},
    {{"--prefill-autostart-at-login", "on"}, [](O& o, S&) { o.prefillAutostartAtLogin = 1; }, {}},
    {{"--prefill-autostart-at-login", "off"}, [](O& o, S&) { o.prefillAutostartAtLogin = 0; }, {}},
    {{"--no-verbose-window-titles"}, [](O& o, S&) { o.verboseWindowTitles = false; }, {}},
    {{"--auto-login"}, [](O& o, S&) { o.autoLogin = true; }, {}},
    {{"--enable-stats"}, [](O& o, S&) { o.enableStats = true; }, {}},
    {{"--enable-responsiveness-indicator"}, [](O& o, S&) { o.enableResponsivenessIndicator = true; }, {}},
    // The start-up switches.
    {{"--enable-debug-log"}, [](O&, S& s) { s.enableDebugLog = true; }, {}},
    {{"--help"}, [](O&, S& s) { s.help = true; }, {}},
    {{"-h"}, [](O&, S& s) { s.help = true; }, {}},
    {{"--scale-high-dpi"}, [](O&, S& s) { s.scaleHighDpi = true; }, {}},
    {{"--enable-high-dpi-scaling"}, [](O&, S& s) { s.enableHighDpiScaling = true; }, {}},
    {{"--disable-high-dpi-scaling"}, [](O&, S& s) { s.disableHighDpiScaling = true; }, {}},
    {{"--restarted"}, [](O&, S& s) { s.restarted = true; }, {}},
    {{"--gui-automation"}, [](O&, S& s) { s.guiAutomation = true; }, {}},
    {{"--delete-db"}, [](O&, S& s) { s.deleteDb = true; }, {}},
    {{"--quit"}, [](O&, S& s) { s.quit = true; }, {}},
    {{"--log-viewer"}, [](O&, S& s) { s.logViewer = true; }, {}},
    {{"--decrypt-db", "in.db", "out.db"},
     [](O&, S& s) {
         // The flag goes up when both values are there. With "in.db" alone, a later row expects
         // the input to be filled in but decryptDb to stay at its default, so the input field by
         // itself does not mean that a decryption was asked for.
         s.decryptDb = true;
         s.decryptDbInput = "in.db";
         s.decryptDbOutput = "out.db";
     },
     {}},
    // Accepted and passed over with their values; the at-once options change
    // no field.
    {{"--log-dir", "logs", "--log-file", "x.log", "--data-dir", "data"}, same, {}},
    {{"--ignore-schema-validation", "--enable-debug-sip-log", "--device-uuid", "u-1", "--device-name", "pc"},
     same,
     {}},

    // Missing values at the end: dropped without a word, and the scan ends.
    {{"--web-server"}, same, {}},
    {{"--autostart", "--prefill-username"}, [](O& o, S&) { o.autostart = true; }, {}},
    {{"--decrypt-db", "in.db"}, [](O&, S& s) { s.decryptDbInput = "in.db"; }, {}},
    {{"--decrypt-db"}, same, {}},
    {{"--data-dir"}, same, {}},
    // A value is taken whatever it looks like.
    {{"--web-server", "--autostart"}, [](O& o, S&) { o.webServer = "--autostart"; }, {}},

    // Values that are no "on" or "off" are neither taken nor reported.
    {{"--prefill-remember-me", "maybe"}, same, {}},
    {{"--prefill-remember-me", "on", "--prefill-remember-me", "ON"},
     [](O& o, S&) { o.prefillRememberMe = 1; },
     {}},

    // Bad automation ports start no server, and say so.
    {{"--api-port", "x"}, same, {"Invalid --api-port value, no automation server is started: x"}},
    {{"--api-port", "0"}, same, {"Invalid --api-port value, no automation server is started: 0"}},
    {{"--api-port", "65536"}, same, {"Invalid --api-port value, no automation server is started: 65536"}},
    {{"--api-port", "-1"}, same, {"Invalid --api-port value, no automation server is started: -1"}},
    {{"--api-port", "80x"}, same, {"Invalid --api-port value, no automation server is started: 80x"}},
    {{"--api-port", ""}, same, {"Invalid --api-port value, no automation server is started: "}},
    {{"--api-port", "8765", "--api-port", "x"},
     same,
     {"Invalid --api-port value, no automation server is started: x"}},

    // Repeated options: the last value wins, flags stay set.
    {{"--web-server", "https://a.example", "--web-server", "https://b.example"},
     [](O& o, S&) { o.webServer = "https://b.example"; },
     {}},
    {{"--api-port", "x", "--api-port", "9000"},
     [](O& o, S&) { o.apiPort = 9000; },
     {"Invalid --api-port value, no automation server is started: x"}},
    {{"--disable-network", "--disable-sip", "--disable-network"},
     [](O& o, S&) { o.disableNetwork = o.disableSip = true; },
     {}},

    // Unknown elements: reported one by one, the scan goes on.
    {{"--bogus", "value", "--autostart"},
     [](O& o, S&) { o.autostart = true; },
     {"Uknown argument: --bogus", "Uknown argument: value"}},
    {{"--Quit"}, same, {"Uknown argument: --Quit"}},
    {{"--web-server=https://web.example.org"},
     same,
     {"Uknown argument: --web-server=https://web.example.org"}},
    {{"--api"}, same, {"Uknown argument: --api"}},
    {{"-M"}, same, {"Uknown argument: -M"}},
    {{""}, same, {"Uknown argument: "}},
    // The lock-out after failed logins is for whoever sits at the computer:
    // no switch of the shipped program lifts it.
    {{"--ignore-lockout-time", "--autostart"}, [](O& o, S&) { o.autostart = true; }, {"Uknown argument: --ignore-lockout-time"}},
};

TEST(CommandLineParser, OptionLinesGiveTheRecordTheSwitchesAndTheReports)
{
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(c.elements.join(QLatin1Char(' ')).toStdString());
        CommandLineOptions options;
        StartupSwitches switches;
        // Turns the two default records into the expected ones. Fields the row does not mention
        // keep their defaults, so an option that changes something extra fails the comparison.
        c.expect(options, switches);
        const CommandLineParser::Result result = parse(c.elements);
        EXPECT_EQ(fields(result.options), fields(options));
        EXPECT_EQ(fields(result.switches), fields(switches));
        EXPECT_EQ(result.messages, c.messages);
    }
}

// Each option the parser takes is on its own line of the help with a word on
// what it does; the options the demo passes among them.
TEST(CommandLineParser, TheHelpNamesEveryOptionAndWhatItDoes)
{
    const QStringList lines = CommandLineParser::helpText().split(QLatin1Char('\n'));
    QStringList named;
    for (const QString& line : lines) {
        // Option lines are told from headings and other text by two spaces and a hyphen at the
        // start. A line with another indent would be skipped here, and its option would be missing
        // from named.
        if (!line.startsWith(QLatin1String("  -")))
            continue;
        // simplified() collapses the runs of spaces that align the columns, so the split gives no
        // empty words and the first word is the option's name. An alias counts only when it starts
        // a line of its own, which is why "-h" is looked for next to "--help".
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        named.append(words.first());
        // The name, perhaps its values, then at least two words saying what it does.
        EXPECT_GE(words.size(), 3) << line.toStdString();
    }
    for (const QString& option : {"--web-server", "--sip-server", "--ignore-ssl-errors", "--data-dir",
                                  "--cmd-line-file", "--help", "-h", "--prefill-username", "--decrypt-db"})
        EXPECT_TRUE(named.contains(option)) << option.toStdString();
    // Every name the help shows is one the parser takes, apart from the file
    // option start-up takes out before parsing.
    for (const QString& option : named) {
        if (option == QLatin1String("--cmd-line-file"))
            continue;
        // Three values are enough for each option in the parse table, where --decrypt-db takes the
        // most with two. Without them an option that needs a value would meet the end of the list.
        const QStringList values{QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x")};
        // Values that are left over get reported too: a plain flag leaves three reports for x, and
        // --decrypt-db leaves one. The hyphen at the end of the filter passes over those and finds
        // just a refused option name. The filter must match the wording of the report exactly, or
        // it would find nothing and the check could not fail.
        EXPECT_TRUE(parse(QStringList{option} + values).messages.filter(QStringLiteral("Uknown argument: -")).isEmpty())
            << option.toStdString();
    }
}

// Pins the defaults as literal values. The table test cannot do this, since it builds its expected
// records from the same defaults and would follow a changed one without failing.
TEST(CommandLineParser, DefaultsAreThoseOfAProgramStartedWithoutOptions)
{
    const CommandLineOptions o;
    // -1 lies outside the accepted ports 1 to 65535, so it can stand for no port given.
    EXPECT_EQ(o.apiPort, -1);
    // Three states: 1 for "on", 0 for "off", and -1 when the option was not given or its value was
    // neither.
    EXPECT_EQ(o.prefillRememberMe, -1);
    EXPECT_EQ(o.prefillAutostartAtLogin, -1);
    EXPECT_TRUE(o.verboseWindowTitles);
    EXPECT_EQ(fields(parse({}).options), fields(o));
}

// Element 0 is the program, whatever it is called.
TEST(CommandLineParser, TheProgramPathIsNeverAnOption)
{
    // Calls the parser directly, because the parse() helper would put the program path in front
    // and make "--autostart" a real option.
    const CommandLineParser::Result result = CommandLineParser::parse({QStringLiteral("--autostart")});
    EXPECT_FALSE(result.options.autostart);
    EXPECT_TRUE(result.messages.isEmpty());
    // A list without even the program path is accepted as well and gives no messages.
    EXPECT_TRUE(CommandLineParser::parse({}).messages.isEmpty());
}

// For options whose effect is a process-wide setting and not a field of the result.
class CommandLineParserEffects : public kivo::test::TempHomeTest
{
protected:
    // Both settings are static and outlive the test, so they are put back here. This runs after a
    // failed check too, which keeps a failure in one test from spreading to the next.
    void TearDown() override
    {
        JsonSchemaValidator::ignoreValidation = false;
        KivoSip::setEnableDebugSipLog(false);
    }
};

TEST_F(CommandLineParserEffects, SomeOptionsActWhileTheyAreParsed)
{
    // The result is thrown away on purpose: what counts is the setting that parsing leaves behind.
    parse({"--ignore-schema-validation"});
    EXPECT_TRUE(JsonSchemaValidator::ignoreValidation);

    parse({"--enable-debug-sip-log"});
    EXPECT_TRUE(KivoSip::enableDebugSipLog());
    // Switched off again so that the next check can pass only through --sip-log-file, which turns
    // the debug log on by itself.
    KivoSip::setEnableDebugSipLog(false);
    parse({"--sip-log-file", "sip.log"});
    EXPECT_TRUE(KivoSip::enableDebugSipLog());
    KivoSip::setEnableDebugSipLog(false);
    // Without its value the option is dropped and must not turn the debug log on. The check
    // depends on the reset just before it.
    parse({"--sip-log-file"});
    EXPECT_FALSE(KivoSip::enableDebugSipLog());

    VerboseLogs verbose;
    LogCapture::instance().clear();
    // The spaces around the uuid are there to show that it is trimmed before it is used.
    parse({"--device-uuid", " 6a1f0c2e-2b7e-4c1d-9a51-0f3e2d1c0b9a ", "--device-name", "ward-3-pc"});
    EXPECT_EQ(MachineId::id(), QStringLiteral("6a1f0c2e-2b7e-4c1d-9a51-0f3e2d1c0b9a"));
    EXPECT_EQ(MachineId::name(), QStringLiteral("ward-3-pc"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("Overriding device uuid with:")));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("Overriding device name with:")));
}

TEST(CommandLineParser, ReportsAreLoggedAsWrittenToTheStandardErrorStream)
{
    VerboseLogs verbose;
    LogCapture::instance().clear();
    // One line that causes three reports of two levels: the unknown option and the bad port are
    // errors, while the unencrypted database is a warning, since that value is accepted.
    parse({"--bogus", "--db-key", "plain", "--api-port", "x"});
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Uknown argument: --bogus")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel, QStringLiteral("--db-key plain: the database is not encrypted")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Invalid --api-port value, no automation server is started: x")));
}

// A secret never shows in a report: not as the value of a secret option that
// came out unknown (a typo, another spelling), nor as an element that follows
// the name of one.
TEST(CommandLineParser, SecretsNeverShowInReports)
{
    // In the "name=value" form the name stays readable and the part after "=" is masked. In the
    // two-element form the name is reported as it is and the next element is masked. "--dbkey" is
    // not known as a secret name, so its x is shown, while "--token" in the same row hides what
    // follows it. "password" without a hyphen is not an option name, so it hides nothing.
    const struct
    {
        QStringList elements;
        QStringList messages;
    } cases[] = {
        {{"--password", "hunter2"}, {"Uknown argument: --password", "Uknown argument: [masked]"}},
        {{"--Prefill-Password", "hunter2"},
         {"Uknown argument: --Prefill-Password", "Uknown argument: [masked]"}},
        {{"--prefill-password=hunter2"}, {"Uknown argument: --prefill-password=[masked]"}},
        {{"--db-key=hunter2"}, {"Uknown argument: --db-key=[masked]"}},
        {{"--api-key", "hunter2"}, {"Uknown argument: --api-key", "Uknown argument: [masked]"}},
        {{"--dbkey", "x", "--token", "hunter2"},
         {"Uknown argument: --dbkey", "Uknown argument: x", "Uknown argument: --token",
          "Uknown argument: [masked]"}},
        // The option took "--prefill-password" as its value; what follows was meant as one.
        {{"--web-server", "--prefill-password", "hunter2"}, {"Uknown argument: [masked]"}},
        // Nothing secret about these.
        {{"--passage", "hunter2"}, {"Uknown argument: --passage", "Uknown argument: hunter2"}},
        {{"password", "hunter2"}, {"Uknown argument: password", "Uknown argument: hunter2"}},
    };
    VerboseLogs verbose;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements.join(QLatin1Char(' ')).toStdString());
        // The capture is shared by the rows, so a "hunter2" logged by one row would otherwise be
        // counted for the next.
        LogCapture::instance().clear();
        EXPECT_EQ(parse(c.elements).messages, c.messages);
        // Taken from the expected messages: the "--passage" and "password" rows show the word, so
        // the log must have it, and in the other rows the log must not. Checking both directions
        // proves that the capture really sees the reports and that silence is not just an empty
        // log.
        const bool shown = c.messages.join(QString()).contains(QStringLiteral("hunter2"));
        EXPECT_EQ(LogCapture::instance().contains(QStringLiteral("hunter2")), shown);
    }
}

TEST(CommandLineParser, SecretOptionsAreKnownByTheSecretNameRule)
{
    // The name needs a leading hyphen, one or two, and its case does not matter: "-db-key" and
    // "--PASSWORD" are secret, "db-key" and "password" are not. A value attached with "=" is left
    // out of the decision, as "--db-key=00ff" shows. "--prefill-username" is not secret by this
    // rule, although maskedForLog() hides its value.
    const struct
    {
        const char* element;
        bool secret;
    } cases[] = {
        {"--prefill-password", true},
        {"--db-key", true},
        {"--db-key=00ff", true},
        {"-db-key", true},
        {"--PASSWORD", true},
        {"--api-key", true},
        {"--auth-token", true},
        {"--prefill-username", false},
        {"--device-uuid", false},
        {"--decrypt-db", false},
        {"--api-port", false},
        {"--sip-log-file", false},
        {"--disable-kivostor", false},
        {"password", false},
        {"db-key", false},
        {"-", false},
        {"--", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineParser::isSecretOption(QString::fromUtf8(c.element)), c.secret) << c.element;
}

TEST(CommandLineParser, TheLoggedArgumentListHasItsSecretsMasked)
{
    // The whole argument list goes in, program path included, and comes out with the same number
    // of elements. User names are masked here as well as secrets, in any case and in the "=" form,
    // with the name kept as it was typed. A secret option at the very end has no value to mask and
    // stays as it is. In "--prefill-password --db-key 00ff" both later elements are masked:
    // "--db-key" stands where the password belongs, and "00ff" follows the name of a secret.
    const struct
    {
        QStringList arguments;
        QStringList logged;
    } cases[] = {
        {{Program, "--prefill-username", "ann@example.test", "--prefill-password", "pw", "--auto-login"},
         {Program, "--prefill-username", "[masked]", "--prefill-password", "[masked]", "--auto-login"}},
        {{Program, "--PREFILL-USERNAME=Ann@Example.Test"}, {Program, "--PREFILL-USERNAME=[masked]"}},
        {{Program, "--db-key", "00ff", "--db-path", "x.db"},
         {Program, "--db-key", "[masked]", "--db-path", "x.db"}},
        {{Program, "--db-key=00ff"}, {Program, "--db-key=[masked]"}},
        {{Program, "--prefill-password"}, {Program, "--prefill-password"}},
        {{Program, "--prefill-password", "--db-key", "00ff"},
         {Program, "--prefill-password", "[masked]", "[masked]"}},
        {{Program}, {Program}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineParser::maskedForLog(c.arguments), c.logged)
            << c.arguments.join(' ').toStdString();
}

} // namespace
