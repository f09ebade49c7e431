// The update offered at login through the local test service: the prompt's
// buttons by tries and version, the package downloaded with progress into a
// private temporary file and handed to the desktop (a recording stand-in),
// URLs the transport cannot vouch for refused; and the report-a-problem entry.

#include "application/KivoApplication.h"
#include "application/UpdateOffer.h"

#include "EventLoopWait.h"
#include "FakeLoginScreen.h"
#include "TempHome.h"
#include "TestService.h"

#include "session/HeadlessSession.h"
#include "util/SettingsHelper.h"
#include "util/platform/ConnectivitySource.h"
#include "util/platform/DefaultHandler.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using kivo::test::Fault;
using kivo::test::processEventsUntil;
using kivo::test::TestService;
using UpdateOffer::Choice;

// Qt's application object needs argc and argv to stay valid as long as it lives, so they stand
// outside the fixture that creates it.
int argc = 1;
char programName[] = "application_tests";
char* argv[] = {programName, nullptr};

TEST(UpdateOfferPrompt, TheButtonsFollowTheTriesTheVersionAndTheUpdateUrl)
{
    // The offered version is 89 in each case. Earlier tries count only if they were for 89 or
    // later: 5 tries for 88 change nothing, while 1 try for 90 brings the failure note. From the
    // second counted try on, or without a usable update URL, Reinstall takes the place of Update.
    const struct
    {
        bool canUpdate;
        int tries;
        int lastVersion;
        bool allowSkip;
        // The buttons in their expected order and the failure note are the results; the fields
        // above are the input.
        QList<Choice> buttons;
        bool failureNote;
    } cases[] = {
        // Never tried for version 89.
        {true, 0, 88, true, {Choice::Update, Choice::Skip}, false},
        {false, 0, 88, true, {Choice::Reinstall, Choice::Skip}, false},
        {true, 5, 88, true, {Choice::Update, Choice::Skip}, false},
        // Tried for 89 already.
        {true, 0, 89, true, {Choice::Update, Choice::Skip}, false},
        {true, 1, 89, true, {Choice::Update, Choice::Skip}, true},
        {true, 2, 89, true, {Choice::Reinstall, Choice::Skip}, true},
        {false, 1, 89, true, {Choice::Reinstall, Choice::Skip}, true},
        {true, 1, 90, false, {Choice::Update}, true},
        {true, 0, 88, false, {Choice::Update}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.canUpdate << ' ' << c.tries << ' ' << c.lastVersion << ' ' << c.allowSkip);
        const UpdateOffer::Prompt prompt =
            UpdateOffer::prompt(QStringLiteral("New version"), QString(), c.canUpdate, c.tries, c.lastVersion, 89,
                                c.allowSkip);
        EXPECT_EQ(prompt.buttons, c.buttons);
        // No release notes URL is passed, so the text stays plain and the note follows after a
        // line break instead of a tag.
        EXPECT_FALSE(prompt.richText);
        EXPECT_EQ(prompt.text, c.failureNote ? QStringLiteral("New version\n(Previous update failed)")
                                             : QStringLiteral("New version"));
    }
}

TEST(UpdateOfferPrompt, TheReleaseNotesLinkIsEscapedAndOnlyForWebPages)
{
    // The message is escaped before it goes into HTML, so its own tags show as text. In the
    // address only the ampersand changes; %22 stays encoded, as a decoded quote would end the href
    // attribute.
    const UpdateOffer::Prompt linked = UpdateOffer::prompt(
        QStringLiteral("<b>2.89</b> & more"), QStringLiteral("https://kivo.example.test/notes?a=1&b=%22x%22"), true, 1,
        89, 89, true);
    EXPECT_TRUE(linked.richText);
    EXPECT_EQ(linked.text, QStringLiteral("<html><p>&lt;b&gt;2.89&lt;/b&gt; &amp; more<br>(Previous update failed)</p>"
                                          "<p><a href=\"https://kivo.example.test/notes?a=1&amp;b=%22x%22\">Change "
                                          "Log</a></p></html>"));
    // Not a web page, or not a URL at all: no link, and the text stays plain.
    for (const char* notes : {"javascript:alert(1)", "file:///etc/passwd", "notes.html",
                              "https://kivo.example.test/\"><script>alert(1)</script>"}) {
        const UpdateOffer::Prompt plain =
            UpdateOffer::prompt(QStringLiteral("<b>x</b>"), QLatin1String(notes), true, 0, 0, 89, true);
        EXPECT_FALSE(plain.richText) << notes;
        // A plain prompt keeps the message as it came: escaping it would show the user
        // "&lt;b&gt;".
        EXPECT_EQ(plain.text, QStringLiteral("<b>x</b>"));
    }
}

TEST(UpdateOfferPrompt, OnlyHttpsOnAServerOfTheServiceIsTrusted)
{
    // The empty entry must match nothing, not even the relative and the empty URL at the end of
    // the table.
    const QStringList servers{QStringLiteral("https://web.example.test:8443"), QStringLiteral("https://files.example.test"),
                              QString()};
    // Scheme, host and port must all agree with one server. The host may differ in letter case and
    // a missing port counts as 443, so files.example.test:443 passes while web.example.test
    // without its 8443 does not. A user name in the URL, or a host that merely begins like a known
    // one, is refused.
    const struct
    {
        const char* url;
        bool trusted;
    } cases[] = {
        {"https://web.example.test:8443/pkg/kivo.deb", true},
        {"https://WEB.example.test:8443/pkg/kivo.deb", true},
        {"https://files.example.test/kivo.deb", true},
        {"https://files.example.test:443/kivo.deb", true},
        {"http://web.example.test:8443/pkg/kivo.deb", false},
        {"https://web.example.test/pkg/kivo.deb", false},
        {"https://evil.example.test/kivo.deb", false},
        {"https://files.example.test.evil.test/kivo.deb", false},
        {"https://user@files.example.test/kivo.deb", false},
        {"ftp://files.example.test/kivo.deb", false},
        {"/pkg/kivo.deb", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateOffer::isTrustedDownload(QUrl(QLatin1String(c.url)), servers), c.trusted) << c.url;
}

TEST(UpdateOfferPrompt, TheTemporaryNameKeepsOnlyPlainCharactersOfTheUrlsFile)
{
    // The X's are the part QTemporaryFile replaces; they stand before the last suffix, so the
    // finished file still ends in ".msi".
    EXPECT_EQ(UpdateOffer::temporaryFileTemplate(QStringLiteral("/t"), QUrl(QStringLiteral("https://h/a/kivo-2.89.msi"))),
              QStringLiteral("/t/kivo-2.89-XXXXXX.msi"));
    // Decoded, the last part reads "../../x"; only the "x" may remain, or the file would land
    // outside the folder.
    EXPECT_EQ(UpdateOffer::temporaryFileTemplate(QStringLiteral("/t"), QUrl(QStringLiteral("https://h/a/..%2F..%2Fx"))),
              QStringLiteral("/t/x-XXXXXX"));
    // A URL without a file name falls back to "update".
    EXPECT_EQ(UpdateOffer::temporaryFileTemplate(QStringLiteral("/t"), QUrl(QStringLiteral("https://h/"))),
              QStringLiteral("/t/update-XXXXXX"));
}

TEST(UpdateOfferPrompt, AppVersionToInt)
{
    // 20000 + 88000 + 836 = 108836. A leading "v" and a trailing "-beta" are passed over, and
    // fewer than three numbers give 0.
    EXPECT_EQ(KivoApplication::appVersionToInt(QStringLiteral("2.88.836")), 2 * 10000 + 88 * 1000 + 836);
    EXPECT_EQ(KivoApplication::appVersionToInt(QStringLiteral("v3.0.5-beta")), 30005);
    EXPECT_EQ(KivoApplication::appVersionToInt(QStringLiteral("2.88")), 0);
}

// The count is kept in QSettings, beyond the life of a single call, so the test needs settings
// that start out empty.
class UpdateCountTest : public kivo::test::TempHomeTest
{
};

TEST_F(UpdateCountTest, TheCountIsClearedOnlyForANewerVersion)
{
    EXPECT_TRUE(UpdateOffer::countAttempt(89));
    EXPECT_TRUE(UpdateOffer::countAttempt(89));
    EXPECT_EQ(UpdateOffer::tries(), 2);
    // The stored 89 is not older than either version, so both calls succeed without touching the
    // count.
    for (const int version : {88, 89}) {
        EXPECT_TRUE(UpdateOffer::clearIfOlderThan(version));
        EXPECT_EQ(UpdateOffer::tries(), 2) << version;
        EXPECT_EQ(UpdateOffer::lastVersion(), 89);
    }
    EXPECT_TRUE(UpdateOffer::clearIfOlderThan(90));
    EXPECT_EQ(UpdateOffer::tries(), 0);
    // The stored version is removed from the settings rather than set to 0.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/update_version")));
}

// Records what would have gone to the desktop.
class RecordingHandler : public platform::DefaultHandler
{
public:
    explicit RecordingHandler(QList<QUrl>* opened) : m_opened(opened) {}
    bool open(const QUrl& url, QString*) override
    {
        m_opened->append(url);
        // Reports success without touching the error text, as if the desktop had taken the URL.
        return true;
    }

private:
    // Not owned: the list is the fixture's, and TearDown destroys the application, and this
    // handler with it, before the list goes.
    QList<QUrl>* m_opened;
};

// The answer is fixed at construction, so a test changes the state by setting another source.
class FixedConnectivity : public platform::ConnectivitySource
{
public:
    explicit FixedConnectivity(bool connected) : m_connected(connected) {}
    QString name() const override { return QStringLiteral("fixed"); }
    bool isConnected() const override { return m_connected; }
    bool hasEvents() const override { return true; }

private:
    bool m_connected;
};

// Runs the real application object against the local test service. The login screen and the
// desktop handler are replaced by recorders, so a test sets the answer to the prompt, starts a
// login, waits on a condition and then reads what was recorded.
class ApplicationUpdateTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        // Must come first: the folders below are made under the home directory that is in force
        // after this call.
        TempHomeTest::SetUp();
        // The private temporary folder is made in the system's: one of this
        // test's own, so that parallel tests never see each other's packages.
        savedTmpDir = qgetenv("TMPDIR");
        const QString tmp = QDir::homePath() + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(tmp));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        // The service's helpers need the application object's event loop.
        application = std::make_unique<KivoApplication>(argc, argv, true);
        TestService::Options options;
        options.makeMissingKeyPairs = true;
        QString error;
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        // The service uses HTTPS with a certificate authority of its own, so its connections would
        // fail without this.
        ASSERT_TRUE(HeadlessSession::trustCertificates(service.caCertificatePath()));
        SettingsHelper::setDataDir(QDir::homePath() + QStringLiteral("/data"));
        // The fixture keeps a plain pointer to drive the screen and read its calls; if the factory
        // ran again, the pointer would move on to the newer screen.
        application->setLoginScreenFactory([this] {
            screen = new FakeLoginScreen;
            return screen;
        });
        application->setDefaultHandler(std::make_unique<RecordingHandler>(&opened));
        CommandLineOptions commandLine;
        // No SIP server is started for these tests.
        commandLine.disableSip = true;
        application->setCommandLineOptions(commandLine);
        application->setWebServerAddress(service.url());
        // Showing the splash screen makes the application call the factory, so the factory and the
        // settings above must be in place by now.
        application->showSplashScreen(false, QString());
        ASSERT_NE(screen, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed assertion in SetUp, so the application may
        // not exist yet. A running session is logged out first, while the service can still
        // answer.
        if (application && application->loginState() != KivoApplication::LoggedOut) {
            application->logout(QString());
            processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000);
        }
        // The service's thread ends through the application's event loop.
        service.stop();
        application.reset();
        SettingsHelper::setDataDir(QString());
        // A null value means the variable was not set at all, which differs from set but empty;
        // each state is put back as it was.
        if (savedTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmpDir);
        TempHomeTest::TearDown();
    }

    void offer(const QString& updateUrl)
    {
        // The service works in a thread of its own, so its state is changed inside withState.
        service.withState([&](kivo::test::ServiceState& state) {
            state.updateOffer = {{"current_version", "89"},
                                 {"update_url", updateUrl},
                                 {"installer_url", "https://kivo.example.test/install"},
                                 {"release_notes_url", "https://kivo.example.test/notes"},
                                 {"update_message", "riruDODEVAR 2.89 is available"}};
            // The package is stored under this path whatever URL is offered, so a request that
            // should not have been made would still be counted.
            state.storePublicFile(QStringLiteral("/pkg/kivo-2.89.deb"), package);
        });
    }

    void logIn()
    {
        // Only starts the login; the result comes through the event loop, so callers wait for it.
        emit screen->loginClicked(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    }

    // Gives the first prompt recorded, or an empty string; clear the calls before a second login
    // or the old prompt is found again. The entry holds the text, a flag for rich text, the
    // buttons and a flag that is 1 where Skip is offered, parted by bars.
    QString choiceCall() const
    {
        for (const QString& call : screen->calls)
            if (call.startsWith(QLatin1String("execChoice ")))
                return call;
        return QString();
    }

    // Matches the start of the temporary name, since the random part before the suffix is not
    // known.
    QStringList packagesLeft() const
    {
        return QDir(platform::privateTempDirPath()).entryList({QStringLiteral("kivo-2.89-*")}, QDir::Files);
    }

    QByteArray savedTmpDir;
    TestService service;
    std::unique_ptr<KivoApplication> application;
    FakeLoginScreen* screen = nullptr;
    QList<QUrl> opened;
    // The different ending makes a download that was cut short, or lost its last bytes, show in
    // the comparison.
    const QByteArray package = QByteArray(256 * 1024, 'k') + "end";
};

TEST_F(ApplicationUpdateTest, AnOfferedUpdateIsDownloadedWithProgressAndHandedToTheDesktop)
{
    offer(service.url() + QStringLiteral("/pkg/kivo-2.89.deb"));
    // Slowly enough for the progress to be seen in steps.
    service.addFault(QStringLiteral("/pkg/kivo-2.89.deb"), Fault::paced(16 * 1024, 40));
    // Set before the login starts, because the prompt is answered the moment it appears.
    screen->choice = QStringLiteral("Update");
    logIn();
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, 20000)) << screen->calls.join('|').toStdString();

    EXPECT_EQ(choiceCall(), QStringLiteral("execChoice <html><p>riruDODEVAR 2.89 is available</p><p><a "
                                           "href=\"https://kivo.example.test/notes\">Change Log</a></p></html>|1|"
                                           "Update,Skip|1"));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("showUpdateDialog")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setUpdateLabel Preparing for update...")));
    EXPECT_GE(screen->progress.size(), 3);
    EXPECT_EQ(screen->progress.last(), 100);
    // The reported percentage may repeat but must not go back.
    EXPECT_TRUE(std::is_sorted(screen->progress.begin(), screen->progress.end()));

    // The login ended: the server's session closed, no session here, the user's lock free.
    EXPECT_EQ(service.requestCount(QStringLiteral("logout")), 1);
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_EQ(application->session()->state(), HeadlessSession::State::Idle);
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());

    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(opened.at(0).isLocalFile());
    const QFileInfo file(opened.at(0).toLocalFile());
    EXPECT_EQ(file.absolutePath(), platform::privateTempDirPath());
    EXPECT_TRUE(file.fileName().startsWith(QLatin1String("kivo-2.89-")));
    EXPECT_TRUE(file.fileName().endsWith(QLatin1String(".deb")));
    // Read and write for the owner alone. Qt reports the user flags as well, for the rights of the
    // running process, so both pairs are expected and no group or other flag may appear.
    EXPECT_EQ(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                      QFileDevice::WriteUser);
    QFile bytes(file.filePath());
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes.readAll(), package);
    // Handing the package over already counts as a try, since nothing here tells whether the
    // installation works. That is why the next offer of version 89 speaks of a failed update.
    EXPECT_EQ(UpdateOffer::tries(), 1);
    EXPECT_EQ(UpdateOffer::lastVersion(), 89);

    // The next offer of the same version says the last one failed.
    screen->calls.clear();
    // An empty choice names none of the buttons; only the text of this second prompt matters.
    screen->choice.clear();
    application->showSplashScreen(false, QString());
    logIn();
    ASSERT_TRUE(processEventsUntil([&] { return !choiceCall().isEmpty(); }, 20000));
    EXPECT_TRUE(choiceCall().contains(QStringLiteral("available<br>(Previous update failed)</p>")));
    // One counted try still leaves Update on offer; Reinstall would come after the second.
    EXPECT_TRUE(choiceCall().endsWith(QStringLiteral("|Update,Skip|1")));
}

// No digest comes with an offer: a package the transport cannot vouch for is
// never fetched; the installer page is offered instead.
TEST_F(ApplicationUpdateTest, AnUpdateOnPlainHttpOrAForeignHostIsRefused)
{
    const QString https = service.url();
    // The same server and port with only the scheme changed, while the other URL has the right
    // scheme and a foreign host: each one breaks a single condition.
    const QString plain = QString(https).replace(QLatin1String("https:"), QLatin1String("http:"));
    for (const QString& url : {plain + QStringLiteral("/pkg/kivo-2.89.deb"),
                               QStringLiteral("https://downloads.example.test/pkg/kivo-2.89.deb")}) {
        SCOPED_TRACE(url.toStdString());
        offer(url);
        // Both recorders are emptied for each round; otherwise the second would pass on the first
        // one's prompt and opened URL.
        screen->calls.clear();
        opened.clear();
        screen->choice = QStringLiteral("Reinstall");
        logIn();
        ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, 20000));
        EXPECT_TRUE(choiceCall().endsWith(QStringLiteral("|Reinstall,Skip|1"))) << choiceCall().toStdString();
        EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://kivo.example.test/install"))});
        EXPECT_FALSE(screen->calls.contains(QStringLiteral("showUpdateDialog")));
        // The next round starts another login, so this one must have ended completely before.
        EXPECT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }));
        EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    }
    // Covers both rounds: the package was not asked for in either.
    EXPECT_EQ(service.requestCount(QStringLiteral("/pkg/kivo-2.89.deb")), 0);
    // Opening the installer page is not counted as a try, unlike a package handed to the desktop.
    EXPECT_EQ(UpdateOffer::tries(), 0);
}

TEST_F(ApplicationUpdateTest, AFailedDownloadLeavesNothingAndTheLoginWindowComesBack)
{
    offer(service.url() + QStringLiteral("/pkg/kivo-2.89.deb"));
    // The URL itself is acceptable, so the download does start and then fails on the server's
    // answer.
    service.addFault(QStringLiteral("/pkg/kivo-2.89.deb"), Fault::httpStatus(500));
    screen->choice = QStringLiteral("Update");
    logIn();
    ASSERT_TRUE(processEventsUntil(
        [&] { return screen->calls.contains(QStringLiteral("execErrorMessage Cannot download the update")); }, 20000))
        << screen->calls.join('|').toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(packagesLeft().isEmpty()) << packagesLeft().join(',').toStdString();
    const int error = screen->calls.indexOf(QStringLiteral("execErrorMessage Cannot download the update"));
    // Looks only at the calls from the error on, because the login dialog may have been shown
    // before the download as well.
    EXPECT_TRUE(screen->calls.mid(error).contains(QStringLiteral("showLoginDialog")));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    // A download that failed is not counted, so the next offer would not mention a failed update.
    EXPECT_EQ(UpdateOffer::tries(), 0);
}

TEST_F(ApplicationUpdateTest, AnotherDownloadOfTheWebClientIsIgnored)
{
    offer(service.url() + QStringLiteral("/pkg/kivo-2.89.deb"));
    // Holds the answer back, so the download is still under way while the signals below are sent.
    service.addFault(QStringLiteral("/pkg/kivo-2.89.deb"), Fault::hold());
    screen->choice = QStringLiteral("Update");
    logIn();
    ASSERT_TRUE(processEventsUntil([&] { return screen->downloadId != 0; }, 20000));
    const int id = screen->downloadId;
    // An id one above the update's own stands for some other download. Neither its success nor its
    // failure may finish the update, show an error or remove the file.
    emit application->webClient()->urlDownloaded(id + 1);
    emit application->webClient()->urlDownloadFailed(id + 1);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(screen->calls.contains(QStringLiteral("execErrorMessage Cannot download the update")));
    // The unfinished temporary file is still there, so the foreign failure did not clean it up.
    EXPECT_EQ(packagesLeft().size(), 1);
    // The request must have reached the service first, or there would be nothing to release.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("/pkg/kivo-2.89.deb")) == 1; }));
    EXPECT_EQ(service.releaseHeld(QStringLiteral("/pkg/kivo-2.89.deb")), 1);
    // The update's own completion is still recognised after the foreign signals.
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, 20000));
}

// Skipped: the session is built as without an offer.
TEST_F(ApplicationUpdateTest, SkippingTheOfferGoesOnWithTheLogin)
{
    offer(service.url() + QStringLiteral("/pkg/kivo-2.89.deb"));
    screen->choice = QStringLiteral("Skip");
    logIn();
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedIn; }, 30000))
        << screen->calls.join('|').toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(service.requestCount(QStringLiteral("/pkg/kivo-2.89.deb")), 0);

    // The support form of the session: the sender is the signed-in user.
    QList<KivoApplication::SupportForm> forms;
    // The runner takes the place of the form's window and only records what it is given. It holds
    // a reference to the local list, so no form may be requested after the test body ends.
    application->setSupportFormRunner(
        [&](QWidget*, const KivoApplication::SupportForm& form) { forms.append(form); });
    application->showSupportForm();
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(forms.at(0).sender, QStringLiteral("Archer, Alice <alice@example.test>"));
    EXPECT_EQ(forms.at(0).webClient, application->webClient());
    EXPECT_FALSE(forms.at(0).reportErrorMode);
}

// A version the server no longer accepts (101): the same offer without Skip.
TEST_F(ApplicationUpdateTest, ARequiredVersionIsOfferedWithoutSkip)
{
    service.withState([&](kivo::test::ServiceState& state) {
        state.storePublicFile(QStringLiteral("/pkg/kivo-2.89.deb"), package);
    });
    // A try for 88, which is older than the offered 89 and so must be forgotten when the prompt is
    // made.
    EXPECT_TRUE(UpdateOffer::countAttempt(88));
    screen->choice = QStringLiteral("Update");
    // No release notes are given, so the prompt below is plain text.
    const QVariantMap extra{{"error_msg", "Please update"},
                            {"current_version", "89"},
                            {"update_url", service.url() + QStringLiteral("/pkg/kivo-2.89.deb")}};
    // Sends the session's failure signal directly, without a login. The prompt has been recorded
    // when the emit returns, so the next check needs no waiting.
    emit application->session()->loginFailure(QStringLiteral("Please update"), 0, 101, extra);
    EXPECT_EQ(choiceCall(), QStringLiteral("execChoice Please update|0|Update|0"));
    // The count of an older version was forgotten.
    EXPECT_EQ(UpdateOffer::lastVersion(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, 20000));
    // Written anew once the package has been handed over, after being cleared at the prompt.
    EXPECT_EQ(UpdateOffer::lastVersion(), 89);
}

TEST_F(ApplicationUpdateTest, AProblemReportNeedsTheInternet)
{
    QList<KivoApplication::SupportForm> forms;
    application->setSupportFormRunner(
        [&](QWidget*, const KivoApplication::SupportForm& form) { forms.append(form); });
    application->setConnectivitySource(std::make_unique<FixedConnectivity>(false));
    // Offline, the click must end in a message on the login screen and open no form.
    emit screen->reportErrorClicked(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_TRUE(forms.isEmpty());
    EXPECT_TRUE(screen->calls.contains(
        QStringLiteral("showErrorMessage Please check your internet connection and try again.")));

    // Replaces the source while the application runs; the same click then has to ask the new one,
    // not a remembered answer.
    application->setConnectivitySource(std::make_unique<FixedConnectivity>(true));
    emit screen->reportErrorClicked(QStringLiteral("a"), QStringLiteral("b"));
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(forms.at(0).webClient, application->webClient());
    // Set for a report from the login screen, while the form opened from a running session has it
    // off.
    EXPECT_TRUE(forms.at(0).reportErrorMode);
}

} // namespace
