// The ticket dialog and the document list against the loopback ticket
// tracker, with Alice signed in (the web client tests' fixture): what reaches
// the tracker's two hosts, the archive it receives unpacked here, and every
// box the dialog shows answered by a script.
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/AssemblaListWidgets.h"

#include "CommandLine.h"
#include "DatabaseCanaries.h"
#include "Fault.h"
#include "SheetScript.h"
#include "SignedInWebTest.h"
#include "TrackerDouble.h"

#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "util/NestedLoop.h"
#include "util/SettingsHelper.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

namespace kivo::test {
namespace assembla_dialog {

// Gives each test a running tracker whose certificate is accepted, a set of source files for the
// archive, and a widget to take the screenshot from. Tests change the tracker's state, its faults
// or the sources first and call makeDialog() afterwards, because the dialog asks for the users
// soon after it opens.
class AssemblaTicketDialogTest : public SignedInWebTest
{
protected:
    // The order matters: names and TMPDIR come before the base class starts, the tracker runs
    // before its certificate is trusted and its values are written, and the configuration is
    // checked last, before the files are made.
    void SetUp() override
    {
        // Qt derives its default settings and data locations from these names, so they are set
        // ahead of everything that might look there.
        SettingsHelper::setApplicationAndOrganizationNames();
        m_savedTmp = qgetenv("TMPDIR");
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        // Qt takes its temporary directory from TMPDIR on Unix, so the archives built during a
        // test land below the test's own home.
        qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));
        SignedInWebTest::SetUp();
        // A fatal assertion in the base SetUp() only leaves that function. Without this check the
        // code below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        // The tracker presents a certificate from its own authority. Until that is trusted, the
        // dialog's requests would fail in the TLS handshake.
        trackerTrust = std::make_unique<TrustedCertificateAuthority>(tracker.caCertificate());
        tracker.writeInstallerValues();
        ASSERT_TRUE(kx::AssemblaConfig::isConfigured());
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice", alicePassword});

        QDir().mkpath(home.filePath(QStringLiteral("logs")));
        // The file's name matters: the tests look for "support.log" among the entries of the
        // uploaded archive.
        sources.logPath = home.filePath(QStringLiteral("logs/support.log"));
        QFile log(sources.logPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("a log line\n");
        sources.databasePath = home.filePath(QStringLiteral("kivo.db"));
        // The key the databases are opened with. The dialog needs it to read them, and the tests
        // check that no archive entry is named after a key.
        sources.encryptionKeyString = QString::fromStdString(hexKey);
        // Stands in for the application's window. It is given a size so that there is an area to
        // picture.
        screen = std::make_unique<QLabel>(QStringLiteral("the main window"));
        screen->resize(120, 60);
    }

    // Undoes SetUp() roughly backwards. TMPDIR is restored last, so whatever the base class still
    // does on its way out stays inside the test's home.
    void TearDown() override
    {
        screen.reset();
        trackerTrust.reset();
        tracker.stop();
        SignedInWebTest::TearDown();
        qputenv("TMPDIR", m_savedTmp);
    }

    // Mode, sources and window are set before show(), so the dialog opens in its final state.
    // Unless addUsers() was called first, the request for users ends in a warning box, and the
    // test needs a SheetScript that answers it.
    std::unique_ptr<AssemblaCreateTicketDialog> makeDialog(bool addLogs = false)
    {
        auto dialog = std::make_unique<AssemblaCreateTicketDialog>();
        dialog->setAddLogsToTicketMode(addLogs);
        dialog->setSources(sources);
        dialog->setScreenshotWindow(screen.get());
        dialog->show();
        return dialog;
    }

    // Looks a child up by object name and type; the dialog keeps ownership. The check cannot end
    // the test from a function that returns a value, so a missing child is reported by name and
    // null is returned.
    template <typename T = QWidget> static T* in(QWidget* dialog, const char* name)
    {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static QStringList items(QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }

    // To be called before makeDialog(), as the dialog loads the users when it opens. The names are
    // out of order on purpose, so that the tests can see the dialog sort them.
    void addUsers()
    {
        tracker.withState([](TrackerDouble::State& state) {
            for (const char* name : {"Zed Porter", "Triage Nurse", "Ann Baker"})
                state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("id-") + QLatin1String(name)},
                                           {QStringLiteral("name"), QLatin1String(name)}};
            // Ann Baker, the last one added, gets the id that is configured as default assignee.
            // The dialog must find her by this id, not by name or position.
            state.users.last()[QStringLiteral("id")] = QStringLiteral("assignee0000000000000B");
        });
    }

    // The one uploaded file, and its name.
    // A file for the tracker is named by its ticket and the time it was made
    // (UTC, to the minute), never by the user's address.
    static bool namedByTicketAndDate(const QString& name, const QString& ticketAndWhat, const QString& suffix)
    {
        // Matches names such as "#57 desktop logs 2026-12-01 0930.zip". The fixed parts are
        // escaped and the pattern is anchored, so extra text before or after them fails the match.
        const QRegularExpression shape(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(ticketAndWhat) + QStringLiteral(" (\\d{4}-\\d\\d-\\d\\d \\d{4})\\.") +
            QRegularExpression::escape(suffix)));
        const QRegularExpressionMatch match = shape.match(name);
        if (!match.hasMatch() || name.contains(QLatin1Char('@')))
            return false;
        // The parsed value carries no zone and counts as local time, so the comparison below
        // rebuilds it as UTC from its date and time.
        const QDateTime made =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HHmm"));
        // The name drops the seconds: a file made at 09:30:59 reads 0930 and is already 59 seconds
        // off. The hour of tolerance covers that and a slow run.
        return qAbs(QDateTime::currentDateTimeUtc().toSecsSinceEpoch() -
                    QDateTime(made.date(), made.time(), Qt::UTC).toSecsSinceEpoch()) < 3600;
    }

    // Meant for tests with a single upload, since the count covers the tracker's whole life.
    // Without an upload it reports the failure and returns empty bytes.
    QByteArray uploadedZip(QString* fileName = nullptr)
    {
        const QList<TrackerDouble::Request> uploads = tracker.requests(QStringLiteral("upload"));
        EXPECT_EQ(uploads.size(), 1);
        QByteArray bytes;
        // The bytes and the name are copied out inside the callback, so nothing refers to the
        // tracker's state once withState() has returned.
        tracker.withState([&](TrackerDouble::State& state) {
            if (!state.files.isEmpty())
                bytes = state.files.begin().value();
            if (fileName && !state.documents.isEmpty())
                *fileName = state.documents.last().value(QStringLiteral("file_name")).toString();
        });
        return bytes;
    }

    // The names inside the one uploaded file, and the file's name.
    QStringList uploadedEntries(QString* fileName = nullptr)
    {
        const QByteArray bytes = uploadedZip(fileName);
        const QString zip = home.filePath(QStringLiteral("uploaded.zip"));
        QFile file(zip);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the listing so that the buffered bytes are on disk when the other process
        // opens the file.
        file.close();
        // Needs zipinfo on the machine. With -1 it prints bare entry names, one to a line, and the
        // empty part after the last line break is dropped below.
        const CommandResult listed = runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
        return QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TrackerDouble tracker;
    std::unique_ptr<TrustedCertificateAuthority> trackerTrust;
    // A test that wants other files, such as the log database, changes this before it calls
    // makeDialog().
    SupportEmailDialog::Sources sources;
    std::unique_ptr<QLabel> screen;

private:
    // TMPDIR as it was before the test, put back by TearDown().
    QByteArray m_savedTmp;
};

TEST_F(AssemblaTicketDialogTest, TheUsersListFillsBothChoicesOrKeepsTheDefaultsWithAWarning)
{
    {
        // Set before the dialog exists so that it hits the dialog's first request. A fault is used
        // up by one request, which is why the second dialog below can load the users normally.
        tracker.addFault(QStringLiteral("users"), Fault::httpStatus(500));
        auto dialog = makeDialog();
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 15000));
        EXPECT_TRUE(script.seen().at(0).info.startsWith(
            QStringLiteral("Cannot retrieve Assembla users, using default ones.\nError: ")));
        // The fallback entries: the "--" for no reporter and the default name. The assignee falls
        // back to a configured name as well.
        EXPECT_EQ(items(in<QComboBox>(dialog.get(), "reportedByComboBox")),
                  (QStringList{QStringLiteral("--"), QStringLiteral("support-desk")}));
        EXPECT_EQ(in<QComboBox>(dialog.get(), "assignedToComboBox")->currentText(), QStringLiteral("Triage Nurse"));
    }
    addUsers();
    auto dialog = makeDialog();
    auto* assignee = in<QComboBox>(dialog.get(), "assignedToComboBox");
    // The users arrive after the dialog is shown. Four entries are the "--" and the three users.
    ASSERT_TRUE(processEventsUntil([&] { return assignee->count() == 4; }, 15000));
    const QStringList sorted{QStringLiteral("--"), QStringLiteral("Ann Baker"), QStringLiteral("Triage Nurse"),
                             QStringLiteral("Zed Porter")};
    EXPECT_EQ(items(assignee), sorted);
    EXPECT_EQ(items(in<QComboBox>(dialog.get(), "reportedByComboBox")), sorted);
    EXPECT_EQ(in<QComboBox>(dialog.get(), "reportedByComboBox")->currentText(), QStringLiteral("--"));
    EXPECT_EQ(assignee->currentText(), QStringLiteral("Ann Baker")); // the default assignee's id
}

TEST_F(AssemblaTicketDialogTest, ACreatedTicketGetsTheLogsButNoScreenshotDatabaseOrKeyUnlessTicked)
{
    addUsers();
    auto dialog = makeDialog();
    // Waits for the users first; otherwise the list might still change while the form is being
    // filled in.
    ASSERT_TRUE(processEventsUntil(
        [&] { return in<QComboBox>(dialog.get(), "reportedByComboBox")->count() == 4; }, 15000));
    {
        // Blanks alone must count as an empty summary. The box is answered within this block so
        // that its script is gone before the next one starts.
        in<QLineEdit>(dialog.get(), "summaryLineEdit")->setText(QStringLiteral("   "));
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        in<QPushButton>(dialog.get(), "createButton")->click();
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 10000));
        EXPECT_EQ(script.seen().at(0).info, QStringLiteral("Summary cannot be empty"));
        EXPECT_EQ(tracker.requestCount(QStringLiteral("create")), 0);
    }
    // The outer blanks must be cut off before sending; the request checked below holds the bare
    // text.
    in<QLineEdit>(dialog.get(), "summaryLineEdit")->setText(QStringLiteral("  Messages arrive late  "));
    in<QRadioButton>(dialog.get(), "highPriorityRadioButton")->click();
    // No reporter: asked, and No goes on without one.
    SheetScript script(dialog.get(), {SheetScript::click("secondaryOptionButton")});
    in<QPushButton>(dialog.get(), "createButton")->click();
    // The progress text is the one sign that creation and uploads are both over, and it is printed
    // on a timeout to show how far they got.
    ASSERT_TRUE(processEventsUntil([&] { return dialog->progressText().contains(QStringLiteral("Finished")); },
                                   30000))
        << dialog->progressText().toStdString();
    EXPECT_EQ(script.seen().at(0).info, QStringLiteral("No \"Reported by\" specified.\nWould you like to specify it?"));

    const QList<TrackerDouble::Request> created = tracker.requests(QStringLiteral("create"));
    ASSERT_EQ(created.size(), 1);
    // The tracker expects the fields wrapped in a "ticket" object.
    const QJsonObject ticket =
        QJsonDocument::fromJson(created[0].http.body).object().value(QStringLiteral("ticket")).toObject();
    EXPECT_EQ(ticket.value(QStringLiteral("summary")).toString(), QStringLiteral("Messages arrive late"));
    // Without a reporter the field is left out altogether, not sent empty.
    EXPECT_FALSE(ticket.contains(QStringLiteral("reporter_id")));
    // The assignee was never touched in the form, so this is the default one, sent by id and not
    // by name.
    EXPECT_EQ(ticket.value(QStringLiteral("assigned_to_id")).toString(), QStringLiteral("assignee0000000000000B"));
    EXPECT_EQ(ticket.value(QStringLiteral("priority")).toInt(), 2);

    const QString progress = dialog->progressText();
    EXPECT_TRUE(progress.contains(QStringLiteral("Created ticket #57"))) << progress.toStdString();
    EXPECT_TRUE(progress.contains(QStringLiteral("Logs uploaded."))) << progress.toStdString();
    EXPECT_TRUE(in<QPushButton>(dialog.get(), "copyUrlButton")->isVisible());
    EXPECT_FALSE(dialog->isInProgress());

    QString name;
    // No box was ticked in this test, so the entries show what goes out by default.
    const QStringList entries = uploadedEntries(&name);
    EXPECT_TRUE(namedByTicketAndDate(name, QStringLiteral("#57 desktop logs"), QStringLiteral("zip")))
        << name.toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("support.log"))) << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("settings.txt")));
    for (const QString& entry : entries) {
        EXPECT_FALSE(entry.endsWith(QLatin1String(".jpg"))) << entry.toStdString();
        EXPECT_FALSE(entry.endsWith(QLatin1String(".db"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QLatin1String("key"))) << entry.toStdString();
    }
}

// The "Reported by?" question closed by a logout or quit is no "No":
// nothing is created and the form stays as typed.
TEST_F(AssemblaTicketDialogTest, AReporterQuestionClosedByAnEndingCreatesNothing)
{
    addUsers();
    auto dialog = makeDialog();
    ASSERT_TRUE(processEventsUntil(
        [&] { return in<QComboBox>(dialog.get(), "reportedByComboBox")->count() == 4; }, 15000));
    in<QLineEdit>(dialog.get(), "summaryLineEdit")->setText(QStringLiteral("Messages arrive late"));
    bool closed = false;
    QTimer poll;
    // The click below does not return while the question is open, so only a timer running inside
    // that inner event loop can close it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (qobject_cast<PopupSheet*>(QApplication::activeModalWidget()) && !closed) {
            // Set first, so that a later tick cannot close the loops a second time.
            closed = true;
            NestedLoop::closeAll();
        }
    });
    poll.start(5);
    in<QPushButton>(dialog.get(), "createButton")->click();
    poll.stop();
    // Shows that the question really appeared. Without it the checks below would also pass for a
    // dialog that did nothing at all.
    EXPECT_TRUE(closed);
    // A create would have begun before the click returned.
    EXPECT_FALSE(dialog->isInProgress());
    EXPECT_FALSE(dialog->progressText().contains(QStringLiteral("Creating ticket")));
    EXPECT_EQ(tracker.requestCount(QStringLiteral("create")), 0);
    EXPECT_EQ(in<QLineEdit>(dialog.get(), "summaryLineEdit")->text(), QStringLiteral("Messages arrive late"));
}

TEST_F(AssemblaTicketDialogTest, TheDatabaseCopiesGoOnlyWhenTheirBoxIsTickedClearedAndWithoutKey)
{
    // A canary in every text and blob column of both databases that the copies do not keep.
    openLogDatabase();
    // Only this test names a log database, and it does so before the dialog copies are made from
    // the sources.
    sources.logDatabasePath = home.filePath(QStringLiteral("log.db"));
    QSqlDatabase main = db();
    // The scrub rules are handed over so that the canaries go into the columns those rules clear.
    // The same is done for the log database below.
    const PlantedCanaries inMain = plantCanaries(main, DatabaseScrub::mainDatabase());
    ASSERT_TRUE(inMain.error.isEmpty()) << inMain.error.toStdString();
    {
        // The handle lives in this block because Qt wants no handle left on a connection when
        // removeDatabase() is called.
        QSqlDatabase log;
        QString error;
        ASSERT_TRUE(DatabaseHelper::openDatabase(&log, sources.logDatabasePath,
                                                 QString::fromStdString(hexKey), QStringLiteral("plant-log"),
                                                 false, false, &error))
            << error.toStdString();
        const PlantedCanaries inLog = plantCanaries(log, DatabaseScrub::logDatabase());
        ASSERT_TRUE(inLog.error.isEmpty()) << inLog.error.toStdString();
        log.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plant-log"));

    auto dialog = makeDialog();
    // Entry 1 is a real reporter, so the dialog does not stop to ask for one.
    in<QComboBox>(dialog.get(), "reportedByComboBox")->setCurrentIndex(1);
    in<QCheckBox>(dialog.get(), "attachScreenshotCheckBox")->setChecked(false);
    in<QCheckBox>(dialog.get(), "attachDatabasesCheckBox")->setChecked(true);
    in<QLineEdit>(dialog.get(), "summaryLineEdit")->setText(QStringLiteral("Slow start"));
    // No events run between opening the dialog and this line, so the script is in place before the
    // warning can appear.
    SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")}); // the users warning
    in<QPushButton>(dialog.get(), "createButton")->click();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->progressText().contains(QStringLiteral("Finished")); },
                                   60000))
        << dialog->progressText().toStdString();
    const QStringList entries = uploadedEntries();
    EXPECT_TRUE(entries.contains(QStringLiteral("kivo.db"))) << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("log.db"))) << entries.join(QLatin1Char(' ')).toStdString();
    // Ticking the databases must not bring the key along, and the screenshot stays out while its
    // box is clear.
    for (const QString& entry : entries) {
        EXPECT_FALSE(entry.contains(QLatin1String("key"))) << entry.toStdString();
        EXPECT_FALSE(entry.endsWith(QLatin1String(".jpg"))) << entry.toStdString();
    }
    const QString unpacked = home.filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(unpackSupportZip(uploadedZip(), unpacked));
    int databases = 0;
    // Opens the copies with the key known to the test and searches them. It also counts the
    // databases it could examine.
    const QStringList findings = canariesIn(unpacked, QString::fromStdString(hexKey), &databases);
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
    // An empty list of findings means something only if both copies were opened and searched.
    EXPECT_EQ(databases, 2);
}

TEST_F(AssemblaTicketDialogTest, AScreenshotAloneGoesAloneAndNothingTickedUploadsNothing)
{
    for (const bool screenshot : {true, false}) {
        // Removes the file left by the round before; the request counts go on growing, which is
        // why the upload count is taken as a difference below.
        tracker.withState([](TrackerDouble::State& state) { state.files.clear(); });
        auto dialog = makeDialog();
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton"),   // the users warning
                                          SheetScript::click("primaryOptionButton")}); // unticking the logs
        // Waits until the warning about the users has been seen, so that the second answer is kept
        // for the box that unticking the logs brings up.
        ASSERT_TRUE(processEventsUntil([&] { return !script.seen().empty(); }, 15000));
        in<QCheckBox>(dialog.get(), "attachLogsCheckBox")->click();
        // Unticking the logs must not tick the screenshot as a replacement.
        EXPECT_FALSE(in<QCheckBox>(dialog.get(), "attachScreenshotCheckBox")->isChecked())
            << "never ticked for the user";
        if (screenshot)
            in<QCheckBox>(dialog.get(), "attachScreenshotCheckBox")->click();
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 10000));
        // Entry 0 is the warning about the users, entry 1 the one about the missing logs.
        EXPECT_TRUE(script.seen().at(1).info.startsWith(QStringLiteral("Without logs there is nearly 0% chance")));
        in<QComboBox>(dialog.get(), "reportedByComboBox")->setCurrentIndex(1);
        in<QLineEdit>(dialog.get(), "summaryLineEdit")->setText(QStringLiteral("Wrong badge"));
        const int before = tracker.requestCount(QStringLiteral("upload"));
        in<QPushButton>(dialog.get(), "createButton")->click();
        ASSERT_TRUE(processEventsUntil(
            [&] { return dialog->progressText().contains(QStringLiteral("Finished")); }, 30000));
        // One upload for the screenshot alone and none when neither box is ticked; in both rounds
        // the ticket itself is still created and finished.
        EXPECT_EQ(tracker.requestCount(QStringLiteral("upload")) - before, screenshot ? 1 : 0) << screenshot;
        if (screenshot) {
            QString name;
            tracker.withState([&](TrackerDouble::State& state) {
                name = state.documents.last().value(QStringLiteral("file_name")).toString();
            });
            EXPECT_TRUE(namedByTicketAndDate(name, QStringLiteral("#57 desktop screenshot"), QStringLiteral("jpg")))
                << name.toStdString();
            EXPECT_TRUE(dialog->progressText().contains(QStringLiteral("Screenshot uploaded.")));
        }
    }
}

TEST_F(AssemblaTicketDialogTest, AddingLogsLooksTheTicketUpAndAFailedLookUpLeavesTheDialogUsable)
{
    // Ticket 57 exists and 58 does not. The summary holds markup to show what the dialog makes of
    // text from the tracker.
    tracker.withState([](TrackerDouble::State& state) {
        state.tickets << QJsonObject{{QStringLiteral("id"), 9001},
                                     {QStringLiteral("number"), 57},
                                     {QStringLiteral("summary"), QStringLiteral("<a href='http://evil.test'>x</a>")},
                                     {QStringLiteral("priority"), 3}};
    });
    auto dialog = makeDialog(true);
    SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")}); // the users warning
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Logs To Assembla Ticket"));
    auto* number = in<QSpinBox>(dialog.get(), "ticketNumberSpinBox");
    auto* add = in<QPushButton>(dialog.get(), "addLogsToTicketButton");
    EXPECT_FALSE(in<QPushButton>(dialog.get(), "createButton")->isVisible());

    // The tracker does not know this number, so the look-up fails before anything can be uploaded.
    number->setValue(58);
    add->click();
    // The first wait makes sure the look-up has been sent. Waiting only for the progress to end
    // could succeed before it had begun.
    ASSERT_TRUE(processEventsUntil([&] { return tracker.requestCount(QStringLiteral("ticket")) == 1; }, 15000));
    ASSERT_TRUE(processEventsUntil([&] { return !dialog->isInProgress(); }, 15000));
    // The user has to be able to correct the number and try again in the same dialog.
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(tracker.requestCount(QStringLiteral("upload")), 0);

    number->setValue(57);
    in<QPushButton>(dialog.get(), "validateTicketNumberButton")->click();
    auto* result = in<QLabel>(dialog.get(), "ticketValidationResultLabel");
    ASSERT_TRUE(processEventsUntil([&] { return result->text().contains(QStringLiteral("found")); }, 15000));
    // The tracker's summary is text, never a link of its own.
    EXPECT_TRUE(result->text().contains(QStringLiteral("&lt;a href=")) ) << result->text().toStdString();
    add->click();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->progressText().contains(QStringLiteral("Finished")); },
                                   30000))
        << dialog->progressText().toStdString();
    QString name;
    const QStringList entries = uploadedEntries(&name);
    EXPECT_TRUE(namedByTicketAndDate(name, QStringLiteral("#57 desktop logs"), QStringLiteral("zip")))
        << name.toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("support.log")));
    // One look-up for 58 and one for validating 57. Adding the logs reuses the validated ticket
    // and does not ask a third time.
    EXPECT_EQ(tracker.requestCount(QStringLiteral("ticket")), 2); // the validation was kept
}

TEST_F(AssemblaTicketDialogTest, TheDocumentListReadsEveryPageEndsQuietlyAndReloadsInPlace)
{
    // Too many documents for a single request, so the list has to go on reading pages until none
    // are left.
    tracker.withState([](TrackerDouble::State& state) {
        for (int i = 1; i <= 120; ++i)
            state.documents << QJsonObject{{QStringLiteral("id"), QStringLiteral("d%1").arg(i)},
                                           {QStringLiteral("name"), QStringLiteral("doc %1.zip").arg(i)},
                                           {QStringLiteral("created_at"), QStringLiteral("2026-12-01")},
                                           {QStringLiteral("content_type"), QStringLiteral("application/zip")}};
    });
    AssemblaDocumentListWidget list;
    list.show();
    auto* table = list.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    ASSERT_TRUE(table);
    {
        // An empty script expects no box, so any box that appears is counted as unexpected.
        SheetScript script(&list, {});
        ASSERT_TRUE(processEventsUntil([&] { return !list.isLoading(); }, 30000));
        EXPECT_EQ(table->rowCount(), 120);
        // Row 119 is the last one, so the documents are complete and in the tracker's order.
        EXPECT_EQ(table->item(119, 0)->text(), QStringLiteral("doc 120.zip"));
        EXPECT_EQ(tracker.requestCount(QStringLiteral("documents")), 4);
        EXPECT_EQ(script.unexpected(), 0); // no box at the list's end
    }

    // Typed in capitals on purpose: the search has to ignore case to find "doc 11.zip".
    QTest::keyClicks(list.findChild<QLineEdit*>(QStringLiteral("searchLineEdit")), QStringLiteral("DOC 11"));
    int shown = 0;
    // Rows that do not match are hidden, not removed, so they have to be counted by their hidden
    // flag.
    for (int row = 0; row < table->rowCount(); ++row)
        shown += table->isRowHidden(row) ? 0 : 1;
    EXPECT_EQ(shown, 11); // 11 and 110 to 119

    tracker.addFault(QStringLiteral("documents"), Fault::httpStatus(500));
    // In place before reload() so that the error box finds its answer. The fault is spent on this
    // reload, and the one after it can succeed.
    SheetScript failure(&list, {SheetScript::click("primaryOptionButton")});
    list.reload();
    ASSERT_TRUE(processEventsUntil([&] { return failure.done(); }, 15000));
    EXPECT_TRUE(failure.seen().at(0).info.startsWith(QStringLiteral("Cannot retrieve Assembla documents.\nError: ")));
    // A failed reload leaves the table empty, so old rows cannot pass for the current list.
    EXPECT_EQ(table->rowCount(), 0);
    list.reload();
    ASSERT_TRUE(processEventsUntil([&] { return !list.isLoading(); }, 30000));
    // The search text is still in its field, but hidden rows count too, so the full number is
    // expected.
    EXPECT_EQ(table->rowCount(), 120);
}

} // namespace assembla_dialog
} // namespace kivo::test
