// Contacting support in the program: the login window's "Report Error", the
// settings window's Support page with its report and feedback, and the
// service's request for logs sent by the notifier through Kamailio (carried
// out, with a notice naming the report) or by an ordinary user (dropped).

#include "SignedInProgram.h"

#include "CommandLine.h"
#include "DatabaseCanaries.h"
#include "LogCapture.h"
#include "ProgramWindows.h"
#include "WidgetTesting.h"

#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "session/ChangeNotificationReceiver.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/platform/ConnectivitySource.h"
#include "util/platform/PrivateTempDir.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTest>
#include <QWindow>

namespace {

using kivo::test::LogCapture;
using kivo::test::processEventsUntil;

// A connectivity source with fixed answers: the test that installs it does not depend on the
// network of the machine it runs on.
class Connected : public platform::ConnectivitySource
{
public:
    QString name() const override { return QStringLiteral("connected"); }
    bool isConnected() const override { return true; }
    bool hasEvents() const override { return true; }
};

// Searches the application's top-level widgets, since the test gets no pointer to a dialog that
// the program opens itself. A form that was built but not shown is passed over, and null means
// that none is on screen. The order of topLevelWidgets() is not fixed, so tests keep at most one
// report dialog visible at a time.
SupportEmailDialog* shownReportDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<SupportEmailDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

class SupportInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    // A fatal assertion in here ends this helper only. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or the test would go on without a session.
    void signIn()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    }


    // The settings window on its Support page, reached as a user reaches it.
    SettingsWidget* supportPage()
    {
        // EXPECT and an early null return stand in for ASSERT here, because GoogleTest's ASSERT
        // macros work only in functions that return void. The caller has to check the pointer.
        EXPECT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Settings")));
        SettingsWidget* settings = mainWindow()->settingsWidget();
        if (!settings)
            return nullptr;
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        // visualItemRect() answers in the viewport's coordinates, so the click goes to the
        // viewport and not to the list. The page's enum value doubles as its row number: a
        // category moved in the list without the enum would open the wrong page.
        const QRect row = list->visualItemRect(list->item(SettingsWidget::Support));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        EXPECT_EQ(settings->currentPage(), SettingsWidget::Support);
        return settings;
    }

    // Once the dialog shows: types the texts and presses Send; answers the
    // box it then shows with its button.
    static void fillAndSendWhenShown(const QString& subject, const QString& message)
    {
        // Call this before the button that opens the form is pressed. The tests read the service's
        // request count straight after that click, so the click comes back only when the form is
        // done, and whatever happens inside the form has to come from this callback. The texts are
        // captured by value because the callback runs after this function has returned.
        kivo::test::whenReady([] { return shownReportDialog() != nullptr; },
                              [subject, message] {
                                  SupportEmailDialog* dialog = shownReportDialog();
                                  QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("subjectLineEdit")),
                                                   subject);
                                  QTest::keyClicks(
                                      dialog->findChild<QPlainTextEdit*>(QStringLiteral("messageTextEdit")), message);
                                  // The answer to the box is armed before Send is pressed, so the
                                  // box is answered even when the click does not return until it
                                  // has closed.
                                  kivo::test::whenReady(
                                      [dialog] { return kivo::test::shownPopupSheet(dialog) != nullptr; },
                                      [dialog] {
                                          kivo::test::clickPageItem(kivo::test::shownPopupSheet(dialog),
                                                                    QStringLiteral("primaryOptionButton"));
                                      },
                                      30000);
                                  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("sendPushButton")),
                                                    Qt::LeftButton);
                              },
                              10000);
    }

    // Pastes the data in as it stands, so it must be a complete JSON value. "{}" gives
    // {"Message":{"Type":"a2a","Command":"pl-request","Data":{}}}: the last two braces close the
    // message and the outer object.
    static QByteArray pullRequest(const QByteArray& data)
    {
        return R"({"Message":{"Type":"a2a","Command":"pl-request","Data":)" + data + "}}";
    }

    // Counts what arrived at the test service, not what the program believes it sent.
    int reports() const { return service.requestCount(QStringLiteral("report_incident")); }

    // A canary in every text and blob column the copies do not keep, in the
    // session's own database file.
    static void plant(const QString& path, const QString& hexKey, const DatabaseScrub& scrub)
    {
        // The copy is opened under a connection name of its own, apart from the program's
        // connection. The inner block makes the QSqlDatabase handle go out of scope before
        // removeDatabase(), which Qt requires: a connection must not be removed while a handle to
        // it is alive.
        const QString name = QStringLiteral("plant");
        {
            QSqlDatabase db;
            QString error;
            ASSERT_TRUE(DatabaseHelper::openDatabase(&db, path, hexKey, name, false, false, &error))
                << error.toStdString();
            const kivo::test::PlantedCanaries planted = kivo::test::plantCanaries(db, scrub);
            EXPECT_TRUE(planted.error.isEmpty()) << planted.error.toStdString();
            // Guards against an empty proof: had nothing been planted, a later search for canaries
            // would find none and pass.
            EXPECT_GT(planted.columns, 10);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

TEST_F(SupportInTheProgramTest, TheLoginWindowsReportErrorOpensTheProblemReport)
{
    application->setConnectivitySource(std::make_unique<Connected>());
    // The window sends a report for the account typed in.
    ASSERT_NO_FATAL_FAILURE(typeAndLogIn(alice, false));
    auto* button = dialog()->findChild<QPushButton*>(QStringLiteral("reportErrorButton"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled());
    bool shownInReportMode = false;
    // The form's texts in the colours they have; the login window's own
    // style (white labels on its dark page) must not reach them.
    const QStringList labels{QStringLiteral("label_2"), QStringLiteral("label_3"), QStringLiteral("attachedLabel")};
    const auto colours = [&labels](const SupportEmailDialog& form) {
        QStringList found;
        for (const QString& name : labels) {
            auto* label = form.findChild<QLabel*>(name);
            if (!label) {
                // A placeholder keeps the list's positions in step with the label names, so a
                // mismatch shows which label differs.
                found << QStringLiteral("missing");
                continue;
            }
            // Style sheet colours reach a widget's palette when it is polished, which normally
            // happens on showing. The comparison form below is not shown, so without this call its
            // labels would still report unstyled colours.
            label->ensurePolished();
            found << label->palette().color(label->foregroundRole()).name();
        }
        return found;
    };
    QStringList shownColours;
    // The results start out as values that fail the checks below (false, true or an empty list),
    // so the test cannot pass if the callback does not run.
    bool overTheLoginWindow = false;
    bool childOfTheLoginWindow = true;
    kivo::test::whenReady([] { return shownReportDialog() != nullptr; },
                          [&] {
                              SupportEmailDialog* report = shownReportDialog();
                              shownInReportMode = report->isReportErrorMode();
                              shownColours = colours(*report);
                              // Two different relations are read here. A parent widget hands its
                              // style sheet down to its children, whereas a transient parent only
                              // tells the window system which window to keep the dialog above. The
                              // form should have the second without the first.
                              childOfTheLoginWindow = report->parentWidget() != nullptr;
                              overTheLoginWindow = report->windowHandle() &&
                                                   report->windowHandle()->transientParent() ==
                                                       dialog()->windowHandle();
                              report->findChild<QPushButton*>(QStringLiteral("cancelPushButton"))->click();
                          });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return shownReportDialog() == nullptr; }, 10000));
    EXPECT_TRUE(shownInReportMode);
    // The form was cancelled, so nothing may have reached the service.
    EXPECT_EQ(reports(), 0);
    // As the same form opened from the settings window, which has no parent.
    SupportEmailDialog fromSettings(nullptr);
    EXPECT_EQ(shownColours, colours(fromSettings));
    // Equal colours alone would also be found if both forms came out white, so white is ruled out
    // separately.
    EXPECT_FALSE(shownColours.contains(QStringLiteral("#ffffff"))) << shownColours.join(' ').toStdString();
    EXPECT_FALSE(childOfTheLoginWindow);
    EXPECT_TRUE(overTheLoginWindow);
}

TEST_F(SupportInTheProgramTest, TheSupportPageSendsAReportAndFeedbackToTheService)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    SettingsWidget* settings = supportPage();
    ASSERT_TRUE(settings);
    auto* reportButton = settings->findChild<QPushButton*>(QStringLiteral("reportErrorButton"));
    auto* feedbackButton = settings->findChild<QPushButton*>(QStringLiteral("sendFeedbackButton"));
    ASSERT_TRUE(reportButton && feedbackButton);

    // Armed before the click, which returns only after the form has been sent and closed. That is
    // why the count below is read without waiting.
    fillAndSendWhenShown(QStringLiteral("The roster is empty"), QStringLiteral("Since this morning"));
    QTest::mouseClick(reportButton, Qt::LeftButton);
    // This has to be an ASSERT: the next line takes element 0, which an empty list does not have.
    ASSERT_EQ(reports(), 1);
    const kivo::test::HttpRequest report = service.requests(QStringLiteral("report_incident")).at(0);
    EXPECT_EQ(report.data.value(QStringLiteral("subject")).toString(), QStringLiteral("The roster is empty"));
    EXPECT_EQ(report.data.value(QStringLiteral("username")).toString(), alice.email);

    fillAndSendWhenShown(QStringLiteral("Thanks"), QStringLiteral("Works well"));
    QTest::mouseClick(feedbackButton, Qt::LeftButton);
    ASSERT_EQ(service.requestCount(QStringLiteral("send_feedback")), 1);
    EXPECT_EQ(service.requests(QStringLiteral("send_feedback")).at(0).data.value(QStringLiteral("message")),
              QStringLiteral("Works well"));
    // Feedback travels as a request of its own, so the number of reports stays where the first
    // form left it.
    EXPECT_EQ(reports(), 1);
    // The page counts them among the session's requests.
    const int requests = application->webClient()->jsonRequestCount();
    // The label catches up with the count in its own time, so it is polled for up to 5 seconds and
    // compared as text.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return settings->findChild<QLabel*>(QStringLiteral("statWebRequestsLabel"))->text() ==
                   QString::number(requests);
        },
        5000));
}

TEST_F(SupportInTheProgramTest, TheServicesRequestForLogsSendsAReportAndTellsTheUserAnOrdinaryUsersDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(signIn());

    // Emptied first, so that the "Dropping" line found below can only stem from Bob's message.
    LogCapture::instance().clear();
    // Bob's request goes first on purpose. The log line proves that it was handled, and the total
    // of one report at the end then covers both requests.
    ASSERT_NO_FATAL_FAILURE(fromBob(pullRequest("{}"), "pull-from-bob"));
    EXPECT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Dropping a \"pl-request\"")); }, 10000));

    ASSERT_TRUE(serviceSip->sendEncryptedMessage(alice.kivoId.toLatin1(), alicesKey(),
                                                 pullRequest(R"({"valid_until":"2101-01-01T00:00:00Z"})")));
    ASSERT_TRUE(processEventsUntil([&] { return reports() == 1; }, 30000));
    const kivo::test::HttpRequest report = service.requests(QStringLiteral("report_incident")).at(0);
    EXPECT_EQ(report.data.value(QStringLiteral("subject")).toString(), QStringLiteral("Pulled Logs (desktop)"));
    PopupSheet* notice = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            notice = mainWindow()->findChild<PopupSheet*>(QStringLiteral("pulledLogsNotice"));
            return notice && notice->isVisible();
        },
        20000));
    // Every file that went, named in the notice, in the zip's order.
    QByteArray zip;
    for (const kivo::test::FormPart& part : report.parts)
        if (part.name == "uploaded_file")
            zip = part.body;
    const QString zipPath = home.filePath(QStringLiteral("pulled.zip"));
    {
        // The zip is written to disk because zipinfo reads a path. The block closes the file, and
        // so flushes it, before zipinfo runs.
        QFile file(zipPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(zip);
    }
    // With -1, zipinfo prints bare entry names, one to a line, in the archive's order. The output
    // ends with a newline, and skipping empty parts keeps that from adding a blank name to the
    // list.
    const kivo::test::CommandResult listing = kivo::test::runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zipPath});
    ASSERT_TRUE(listing.succeeded());
    const QStringList sent = QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(sent.contains(QStringLiteral("settings.txt")));
    // The whole text is compared, so the names and their order must both match. A zip of a.txt and
    // settings.txt would have to end in "Files sent: a.txt, settings.txt".
    EXPECT_EQ(notice->infoText(),
              QStringLiteral("Support asked for this program's logs. They were sent as report #INC-1\nFiles sent: ") +
                  sent.join(QStringLiteral(", ")));
    notice->close();
    // Bob's request, long past, made no report.
    EXPECT_EQ(reports(), 1);
}

TEST_F(SupportInTheProgramTest, TheServicesRequestForTheDatabasesGetsCopiesWithoutTextsPatientsOrKeys)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    const SupportEmailDialog::Sources sources = application->supportSources();
    ASSERT_FALSE(sources.databasePath.isEmpty());
    ASSERT_FALSE(sources.logDatabasePath.isEmpty());
    // Each database is planted with its own scrub's rules, through a second connection opened with
    // the session's key while the program is running.
    ASSERT_NO_FATAL_FAILURE(
        plant(sources.databasePath, sources.encryptionKeyString, DatabaseScrub::mainDatabase()));
    ASSERT_NO_FATAL_FAILURE(
        plant(sources.logDatabasePath, sources.encryptionKeyString, DatabaseScrub::logDatabase()));

    // The two attach flags are what asks for the databases; the request in the test before this
    // one carries neither.
    ASSERT_TRUE(serviceSip->sendEncryptedMessage(
        alice.kivoId.toLatin1(), alicesKey(),
        pullRequest(
            R"({"valid_until":"2101-01-01T00:00:00Z","attach_database":true,"attach_log_database":true})")));
    ASSERT_TRUE(processEventsUntil([&] { return reports() == 1; }, 60000));
    const kivo::test::HttpRequest report = service.requests(QStringLiteral("report_incident")).at(0);
    QByteArray zip;
    for (const kivo::test::FormPart& part : report.parts)
        if (part.name == "uploaded_file")
            zip = part.body;
    const QString folder = home.filePath(QStringLiteral("pulled"));
    ASSERT_TRUE(kivo::test::unpackSupportZip(zip, folder));
    // Checked before the search, because a database that was not sent would hold no canary either.
    for (const char* name : {"kivo.db", "log.db"})
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + QLatin1String(name))) << name;
    int databases = 0;
    const QStringList findings = kivo::test::canariesIn(folder, sources.encryptionKeyString, &databases);
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
    // An empty list of findings means something only if both databases were looked through.
    EXPECT_EQ(databases, 2);
}

// What a killed run of the program left in its temporary folder: the
// folder of a process that no longer runs, and a file an earlier version
// left there by name.
class SweepInTheProgramTest : public SupportInTheProgramTest
{
protected:
    // Planted before the application exists, so the leftovers are already there when the program
    // starts.
    void beforeApplication() override { plantLeftovers(QStringLiteral("start")); }

    // The folder comes first and the file second, and plantLeftovers() relies on that order. The
    // tag "start" gives run-1-start and settings-start.txt. A tag for each moment keeps one
    // sweep's result from being taken for another's.
    static QStringList leftovers(const QString& tag)
    {
        const QString folder = platform::privateTempDirPath();
        return {folder + QStringLiteral("/run-1-") + tag, folder + QStringLiteral("/settings-") + tag +
                                                              QStringLiteral(".txt")};
    }

    static void plantLeftovers(const QString& tag)
    {
        const QStringList paths = leftovers(tag);
        ASSERT_TRUE(QDir().mkpath(paths.at(0)));
        // The folder gets a file inside it, so that a sweep able to remove only empty folders
        // would be noticed.
        for (const QString& path : {paths.at(0) + QStringLiteral("/database-copy"), paths.at(1)}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(kivo::test::canaryMark);
        }
    }

    // Returns the paths and not just a yes or no, so a failed comparison prints what was left
    // behind.
    static QStringList remaining(const QString& tag)
    {
        QStringList found;
        for (const QString& path : leftovers(tag))
            if (QFileInfo::exists(path))
                found << path;
        return found;
    }
};

TEST_F(SweepInTheProgramTest, WhatAnEndedRunLeftGoesAtStartSignInAndLogout)
{
    // A file under an unrelated name in the same folder. It is made after the program has started,
    // so it stands against the sweeps at sign-in and at logout.
    const QString others = platform::privateTempDirPath() + QStringLiteral("/notes.txt");
    {
        QFile file(others);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(remaining(QStringLiteral("start")), QStringList());

    // Planted once the program is running, so the sweep at start cannot be what removes these.
    ASSERT_NO_FATAL_FAILURE(plantLeftovers(QStringLiteral("signin")));
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_EQ(remaining(QStringLiteral("signin")), QStringList());

    ASSERT_NO_FATAL_FAILURE(plantLeftovers(QStringLiteral("logout")));
    application->logout(QString());
    // The folder is checked as soon as the state reads LoggedOut, without a further wait, so the
    // sweep has to be done by then.
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_EQ(remaining(QStringLiteral("logout")), QStringList());
    // Only what the program made.
    EXPECT_TRUE(QFile::exists(others));
}

} // namespace
