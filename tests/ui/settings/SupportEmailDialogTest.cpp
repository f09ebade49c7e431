// The problem report and feedback dialog against the local test service:
// Alice signed in (the web client tests' fixture), the report's archive
// compressed on its worker, uploaded, unpacked here; every box it shows
// answered by a script.

#include "ui/settings/SupportEmailDialog.h"

#include "SheetScript.h"
#include "SignedInWebTest.h"

#include "CommandLine.h"
#include "DatabaseCanaries.h"
#include "SettingsCanaries.h"
#include "Fault.h"
#include "db/DatabaseHelper.h"
#include "db/DatabaseScrub.h"
#include "debug/LogArchive.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivateTempDir.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace {

using namespace kivo::test;

// Drives the dialog as a user would: reportDialog() opens it, send() clicks the button, a
// SheetScript answers the message boxes, and processEventsUntil() runs the event loop until the
// outcome is visible. The local service records the requests, from which part() and entries() take
// the uploaded zip apart. Tests that look for planted values start from plantedSources() and end
// in canariesInReport().
class SupportEmailDialogTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        // The names and TMPDIR are set before the base class signs in, so that settings and
        // temporary files made during its set-up already belong to this test.
        SettingsHelper::setApplicationAndOrganizationNames();
        m_savedTmp = qgetenv("TMPDIR");
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));
        SignedInWebTest::SetUp();
        QDir().mkpath(home.filePath(QStringLiteral("logs")));
        logPath = home.filePath(QStringLiteral("logs/support.log"));
        writeText(logPath, "a log line\n");
        // Stands for a rotated log. Reports are expected to pack it and to delete it once they
        // have been delivered, so its presence afterwards tells whether a report counted as sent.
        writeText(logPath + QStringLiteral(".1"), "an older line\n");
    }

    void TearDown() override
    {
        // The base class is taken down first, while TMPDIR still names the test's folder.
        SignedInWebTest::TearDown();
        qputenv("TMPDIR", m_savedTmp);
        // The session is one object for the whole process, so tester mode switched on by one test
        // would otherwise carry over into the next.
        kx::Session::instance()->setIsTesterMode(false);
    }

    // The default mode replaces the content of the file; pass QIODevice::Append to add to it. The
    // file is flushed and closed when the local QFile goes at the end.
    static void writeText(const QString& path, const QByteArray& text, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(mode));
        file.write(text);
    }

    // A report dialog on screen with its texts typed in.
    std::unique_ptr<SupportEmailDialog> reportDialog(const QString& subject, const QString& message,
                                                     QWidget* parent = nullptr)
    {
        // No database is named here, so a plain report holds the logs, the settings and the
        // version. Tests that want more call setSources() or the single setters afterwards. The
        // client stays owned by the fixture, and a test for feedback switches the report mode off
        // again.
        auto dialog = std::make_unique<SupportEmailDialog>(parent);
        dialog->setWebClient(client.get());
        dialog->setLogPath(logPath);
        dialog->setReportErrorMode(true);
        dialog->setSubject(subject);
        dialog->setMessage(message);
        dialog->show();
        return dialog;
    }

    // Returns as soon as the click has been handled. Compressing and uploading go on through the
    // event loop, so a caller has to wait for the result with processEventsUntil().
    static void send(SupportEmailDialog& dialog)
    {
        dialog.findChild<QPushButton*>(QStringLiteral("sendPushButton"))->click();
    }

    // The index counts the reports the service has received in the whole test, starting at 0. A
    // test that loops therefore notes the count before sending. An index past the end gives an
    // empty request instead of a crash.
    HttpRequest report(int index) const { return service.requests(QStringLiteral("report_incident")).value(index); }

    // Takes the first part of that name. Without one the result is empty, and entries() then fails
    // on a zip that cannot be listed.
    static QByteArray part(const HttpRequest& request, const QByteArray& name)
    {
        for (const FormPart& part : request.parts)
            if (part.name == name)
                return part.body;
        return QByteArray();
    }

    // The names in an uploaded zip.
    QStringList entries(const QByteArray& zip)
    {
        // Each call raises the number, so several uploads in one test do not overwrite each other.
        // lastUnpacked() and canariesInReport() name their folders after the same number, which
        // makes it matter when this is called.
        const QString path = home.filePath(QStringLiteral("uploaded-%1.zip").arg(++m_zips));
        writeText(path, zip);
        const CommandResult listing = runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), path});
        EXPECT_TRUE(listing.succeeded()) << listing.err.toStdString();
        QStringList names = QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

    static bool waitUntilIdleDialog(const SupportEmailDialog& dialog)
    {
        return processEventsUntil([&] { return !dialog.isInProgress(); }, 20000);
    }

    // Gives an empty string for a box that has not appeared, so the comparison in the test fails
    // with a readable message instead of reading past the end of the list.
    static QString info(const SheetScript& script, std::size_t index)
    {
        return index < script.seen().size() ? script.seen()[index].info : QString();
    }

    // Alice's database and log.db, each with a canary in every text and blob
    // column the scrub does not keep; the sources that name them.
    SupportEmailDialog::Sources plantedSources()
    {
        // Comes first because log.db is opened by its path below and has to exist by then. The
        // main database is planted through the connection that is already open, the log database
        // through one of its own.
        openLogDatabase();
        QSqlDatabase main = db();
        const PlantedCanaries inMain = plantCanaries(main, DatabaseScrub::mainDatabase());
        EXPECT_TRUE(inMain.error.isEmpty()) << inMain.error.toStdString();
        EXPECT_GT(inMain.columns, 200);
        // The uuid is a value the scrub leaves alone. keptValueIn() looks it up in an uploaded
        // copy, to tell a cleared database from one that has simply lost its rows.
        keptMessageUuid = inMain.keptValues.value(QStringLiteral("message.uuid"));
        EXPECT_FALSE(keptMessageUuid.isEmpty());
        {
            // The block ends the handle before its connection is removed by name just after it.
            QSqlDatabase log;
            QString error;
            EXPECT_TRUE(DatabaseHelper::openDatabase(&log, home.filePath(QStringLiteral("log.db")),
                                                     QString::fromStdString(hexKey),
                                                     QStringLiteral("plant-log"), false, false, &error))
                << error.toStdString();
            const PlantedCanaries inLog = plantCanaries(log, DatabaseScrub::logDatabase());
            EXPECT_TRUE(inLog.error.isEmpty()) << inLog.error.toStdString();
            EXPECT_GE(inLog.columns, 11);
            log.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plant-log"));
        SupportEmailDialog::Sources sources;
        sources.logPath = logPath;
        sources.databasePath = databasePath();
        sources.logDatabasePath = home.filePath(QStringLiteral("log.db"));
        sources.encryptionKeyString = QString::fromStdString(hexKey);
        return sources;
    }

    // The canaries in an uploaded report: its texts, and every file of its zip.
    QStringList canariesInReport(const HttpRequest& request, QStringList* names, int* databases)
    {
        QStringList findings;
        // Covers the texts of the form, which travel uncompressed. The body is put in lower case
        // to match the mark in any spelling. Compression hides the contents of the zip from such a
        // search, so the zip is unpacked and scanned separately.
        if (request.body.toLower().contains(canaryMark))
            findings << QStringLiteral("in the request");
        const QByteArray zip = part(request, "uploaded_file");
        *names = entries(zip);
        const QString folder = home.filePath(QStringLiteral("unpacked-%1").arg(m_zips));
        EXPECT_TRUE(unpackSupportZip(zip, folder));
        findings << canariesIn(folder, QString::fromStdString(hexKey), databases);
        if (names->contains(QStringLiteral("kivo.db")))
            EXPECT_TRUE(keptValueIn(folder + QStringLiteral("/kivo.db")));
        return findings;
    }

    // What support reads stays in the copy: the planted message's id.
    bool keptValueIn(const QString& copy)
    {
        // Opens the copy with an empty key, so it also depends on the copy being plain SQLite. A
        // copy that cannot be opened counts as not holding the value.
        bool found = false;
        {
            QSqlDatabase db;
            QString error;
            if (!DatabaseHelper::openDatabase(&db, copy, QString(), QStringLiteral("kept"), true, false,
                                              &error))
                return false;
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"));
            query.addBindValue(keptMessageUuid);
            // Requires exactly one row with the planted uuid; a query that fails gives false as
            // well.
            found = query.exec() && query.next() && query.value(0).toInt() == 1;
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("kept"));
        return found;
    }

    // The folder the last report's zip was unpacked into.
    QString lastUnpacked() const { return home.filePath(QStringLiteral("unpacked-%1").arg(m_zips)); }

    QString logPath;
    // Filled by plantedSources() and empty before that, so keptValueIn() is of use only in tests
    // that planted their databases.
    QString keptMessageUuid;

private:
    QByteArray m_savedTmp;
    int m_zips = 0;
};

// Texts made of blanks count as empty. When both are empty the warning is about the subject, which
// shows that the subject is checked first. Each case runs for a report and for feedback, six
// refusals in all.
TEST_F(SupportEmailDialogTest, ASubjectOrMessageOfBlanksIsRefusedWithoutProgress)
{
    const struct
    {
        const char* subject;
        const char* message;
        const char* warning;
    } cases[] = {
        {"   ", "It crashed", "Subject is required"},
        {"", "", "Subject is required"},
        {"Crash", " \n\t ", "Message is required"},
    };
    for (bool report : {true, false}) {
        for (const auto& c : cases) {
            auto dialog = reportDialog(QString::fromUtf8(c.subject), QString::fromUtf8(c.message));
            dialog->setReportErrorMode(report);
            // The script is set up before the click, so that it is ready whenever the box opens.
            SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
            send(*dialog);
            EXPECT_TRUE(processEventsUntil([&] { return script.done(); }, 10000)) << c.warning;
            EXPECT_EQ(info(script, 0), QString::fromLatin1(c.warning));
            EXPECT_EQ(script.seen().at(0).title, QStringLiteral("kivo"));
            EXPECT_FALSE(dialog->isInProgress());
            EXPECT_TRUE(dialog->isVisible());
            // The refusal comes before any information is collected, so no archive has been
            // started.
            EXPECT_FALSE(dialog->logArchive());
        }
    }
    EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("send_feedback")), 0);
}

TEST_F(SupportEmailDialogTest, AReportUploadsTheTrimmedTextsAndTheArchiveAndShowsItsEscapedNumber)
{
    service.addOperation(QStringLiteral("report_incident"), [](OperationContext&) {
        return OperationReply::success({{QStringLiteral("incident_number"), QStringLiteral("<b>1234</b>")}});
    });
    auto dialog = reportDialog(QStringLiteral("  Crash on start \n"), QStringLiteral("\n  It closed at once.  "));
    SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
    send(*dialog);
    // Waits for both conditions, since the box is answered before the dialog behind it closes.
    // Checking after the first alone could still see the dialog open.
    ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 30000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(info(script, 0), QStringLiteral("Error reported\nReport #<b>1234</b>"));
    EXPECT_EQ(dialog->requestId(), 1001);

    ASSERT_EQ(service.requestCount(QStringLiteral("report_incident")), 1);
    const HttpRequest request = report(0);
    // The blanks and line ends around the text are cut off before sending, while the spaces
    // between the words remain: "  Crash on start \\n" arrives as "Crash on start".
    EXPECT_EQ(request.data.value(QStringLiteral("subject")).toString(), QStringLiteral("Crash on start"));
    EXPECT_EQ(request.data.value(QStringLiteral("message")).toString(), QStringLiteral("It closed at once."));
    const QStringList names = entries(part(request, "uploaded_file"));
    for (const char* name : {"support.log", "support.log.1", "settings.txt", "current_version.txt"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name << " in " << names.join(' ').toStdString();
    EXPECT_FALSE(names.filter(QStringLiteral(".jpg")).size()) << "nobody ticked the screenshot";
    // What support now has is removed here; the log itself stays.
    EXPECT_FALSE(QFile::exists(logPath + QStringLiteral(".1")));
    EXPECT_TRUE(QFile::exists(logPath));
    // After a delivered report the dialog lets go of its archive, in contrast to a failed one,
    // where it keeps it for the next try.
    EXPECT_FALSE(dialog->logArchive());
}

// The first upload is answered with an error. The dialog then stays open with its finished
// archive, and the second Send reuses that zip while taking the texts from the form again.
TEST_F(SupportEmailDialogTest, AReportWithoutNumberWarnsAndTheNextSendUploadsTheSameZip)
{
    service.addFault(QStringLiteral("report_incident"), Fault::jsonError(105, QStringLiteral("busy")));
    auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Twice"));
    {
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        send(*dialog);
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 30000));
        EXPECT_EQ(info(script, 0), QStringLiteral("An error occurred while sending the report. Please try again later"));
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isInProgress());
    ASSERT_TRUE(dialog->logArchive());
    // As a child of the dialog, the kept archive is destroyed along with it if the user gives up
    // instead of trying again.
    EXPECT_EQ(dialog->logArchive()->parent(), dialog.get());
    // Still there, because support has not received it; the packed files are deleted only after a
    // successful report.
    EXPECT_TRUE(QFile::exists(logPath + QStringLiteral(".1")));

    // The log grows meanwhile: a second compression would carry the new line.
    writeText(logPath, "a later line\n", QIODevice::Append);
    dialog->setSubject(QStringLiteral("Crash, again"));
    {
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        send(*dialog);
        ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 30000));
        // The number is INC-1 although two requests were made, since the failed one was never
        // given a number. The client's own request id counts both and stands at 1002 at the end.
        EXPECT_EQ(info(script, 0), QStringLiteral("Error reported\nReport #INC-1"));
    }
    ASSERT_EQ(service.requestCount(QStringLiteral("report_incident")), 2);
    // Compares the zips byte for byte. A second compression would have taken in the line just
    // appended to the log and given a different file.
    EXPECT_EQ(part(report(1), "uploaded_file"), part(report(0), "uploaded_file"));
    EXPECT_EQ(report(1).data.value(QStringLiteral("subject")).toString(), QStringLiteral("Crash, again"));
    EXPECT_EQ(dialog->requestId(), 1002);
}

// The counterpart to the reuse of a zip: once a box has changed, the old archive may no longer be
// sent, because it holds something the user has since withdrawn. Each round ticks one box, lets
// the first report fail, unticks the box and sends again.
TEST_F(SupportEmailDialogTest, ABoxUntickedAfterAFailedReportTakesItsContentOutOfTheRetry)
{
    openLogDatabase();
    QWidget application;
    application.resize(300, 200);
    application.show();
    const struct
    {
        const char* box;
        const char* entry;
    } cases[] = {
        {"attachDatabaseCheckBox", "kivo.db"},
        {"attachLogDatabaseCheckBox", "log.db"},
        {"screenshotCheckBox", "kivo-screenshot-"},
    };
    for (const auto& c : cases) {
        // The dialog gets a parent window here so that there is something to take a screenshot of
        // and its box is offered.
        auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Consent"), &application);
        dialog->setDatabasePath(databasePath());
        dialog->setLogDatabasePath(home.filePath(QStringLiteral("log.db")));
        dialog->setEncryptionKeyString(QString::fromStdString(hexKey));
        auto* box = dialog->findChild<QCheckBox*>(QLatin1String(c.box));
        ASSERT_TRUE(box->isVisible()) << c.box;
        box->setChecked(true);
        // The service counts across the rounds, so the failed report is found at this index and
        // the retry at the next one.
        const int before = service.requestCount(QStringLiteral("report_incident"));
        // The fault answers the first report only, and the retry goes through to a normal reply.
        service.addFault(QStringLiteral("report_incident"), Fault::jsonError(105, QStringLiteral("busy")));
        {
            SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
            send(*dialog);
            ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 60000)) << c.box;
        }
        // The boxes must be usable again after a failure, or the user could not take anything
        // back.
        ASSERT_TRUE(box->isEnabled()) << c.box;
        box->setChecked(false);
        {
            SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
            send(*dialog);
            ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 60000))
                << c.box;
        }
        ASSERT_EQ(service.requestCount(QStringLiteral("report_incident")), before + 2) << c.box;
        const QStringList first = entries(part(report(before), "uploaded_file"));
        const QStringList retry = entries(part(report(before + 1), "uploaded_file"));
        // A name has to match exactly, so kivo.db.ini does not pass for kivo.db. An entry ending
        // in a hyphen is a prefix instead, because the rest of a screenshot's name differs from
        // one file to the next.
        const auto carries = [&](const QStringList& names) {
            const QString entry = QLatin1String(c.entry);
            return std::any_of(names.begin(), names.end(), [&](const QString& name) {
                return name == entry || (entry.endsWith(QLatin1Char('-')) && name.startsWith(entry));
            });
        };
        EXPECT_TRUE(carries(first)) << c.box << ": " << first.join(' ').toStdString();
        EXPECT_FALSE(carries(retry)) << c.box << ": " << retry.join(' ').toStdString();
    }
}

TEST_F(SupportEmailDialogTest, UploadProgressOfItsOwnRequestShowsAsAPercentage)
{
    // Holding the reply keeps the upload pending, so the test can send progress signals of its own
    // without the real request ending in between.
    service.addFault(QStringLiteral("report_incident"), Fault::hold());
    auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Progress"));
    send(*dialog);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("report_incident")) == 1; }, 30000));
    ASSERT_TRUE(processEventsUntil([&] { return dialog->progressText().startsWith(QStringLiteral("Sending")); }));
    // The rows build on each other, as the second and third must leave the text of the first in
    // place. 150 of 100 is capped at 100%, and 1 of 3 is cut down to 33%. The last row also shows
    // that the figure may fall again.
    const struct
    {
        qlonglong sent;
        qlonglong total;
        int id;
        const char* shown;
    } steps[] = {
        {42, 100, 1001, "Sending 42%"},
        {60, 100, 999, "Sending 42%"},  // another request's
        {60, 0, 1001, "Sending 42%"},   // no total yet
        {150, 100, 1001, "Sending 100%"},
        {1, 3, 1001, "Sending 33%"},
    };
    for (const auto& step : steps) {
        // Emitted by the test itself and checked at once without running the event loop, so the
        // dialog has to take the signal in directly.
        emit client->attachmentProgress(step.sent, step.total, step.id);
        EXPECT_EQ(dialog->progressText(), QString::fromLatin1(step.shown)) << step.sent << "/" << step.total;
    }
    SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
    // Lets the request finish and the dialog close by itself, with the script already waiting for
    // the box that announces the result.
    service.releaseHeld(QStringLiteral("report_incident"));
    EXPECT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 30000));
}

// Two pieces of feedback are under way through the same client, and the one that is not the
// dialog's is answered first. The dialog has to tell them apart by request, not take any feedback
// reply for its own.
TEST_F(SupportEmailDialogTest, OnlyItsOwnFeedbackEndsTheDialogAndAnErrorIsShownEscaped)
{
    service.addFault(QStringLiteral("send_feedback"), Fault::hold());
    auto dialog = reportDialog(QStringLiteral(" Praise "), QStringLiteral(" Works well "));
    dialog->setReportErrorMode(false);
    send(*dialog);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("send_feedback")) == 1; }));
    EXPECT_TRUE(dialog->isInProgress());
    EXPECT_EQ(dialog->progressText(), QStringLiteral("Collecting information..."));
    // Another sender's feedback, answered first, is none of the dialog's business.
    client->sendFeedback(QStringLiteral("Other"), QStringLiteral("Someone else's"));
    // One request left open means that the other sender's has been answered while the dialog's is
    // still held back. Only then does it say something that the dialog is still in progress.
    ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 1; }));
    EXPECT_TRUE(dialog->isInProgress());
    // Position 0 is the dialog's request, as it arrived first. The blanks around its subject are
    // gone here as well.
    EXPECT_EQ(service.requests(QStringLiteral("send_feedback")).value(0).data.value(QStringLiteral("subject")),
              QStringLiteral("Praise"));

    {
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        service.releaseHeld(QStringLiteral("send_feedback"));
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 20000));
        EXPECT_EQ(info(script, 0), QStringLiteral("Your feedback has been sent. Thank you"));
    }
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());

    service.addFault(QStringLiteral("send_feedback"), Fault::jsonError(105, QStringLiteral("<i>x</i>")));
    auto second = reportDialog(QStringLiteral("Praise"), QStringLiteral("Again"));
    second->setReportErrorMode(false);
    SheetScript script(second.get(), {SheetScript::click("primaryOptionButton")});
    send(*second);
    ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 20000));
    EXPECT_EQ(info(script, 0),
              QStringLiteral(
                  "An error occurred while sending the feedback. Please try again later\nError: <i>x</i>"));
    // After an error the dialog stays open with its texts, ready for another try.
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->isInProgress());
    EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0);
}

// Here the zip is gone by the time the upload wants to read it. The dialog must end its progress
// with a warning, and no request may reach the service.
TEST_F(SupportEmailDialogTest, AnArchiveTheClientCannotReadEndsInAWarningAndIsBuiltAgain)
{
    auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Unreadable"));
    SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
    send(*dialog);
    // The archive exists as soon as the click returns, with its compression still to be reported.
    // That leaves time to connect to the signal before the event loop runs again.
    ASSERT_TRUE(dialog->logArchive());
    // Before the dialog hears of it, the zip goes.
    QObject::connect(dialog->logArchive(), &LogArchive::compressionFinished, dialog->logArchive(),
                     [archive = dialog->logArchive()](bool) { QFile::remove(archive->filePath()); });
    ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 30000));
    EXPECT_EQ(info(script, 0),
              QStringLiteral("The report could not be sent: the collected information cannot be read. Please try again"));
    EXPECT_FALSE(dialog->isInProgress());
    EXPECT_TRUE(dialog->isVisible());
    // The archive is dropped because its zip is of no more use, and the next Send has to build a
    // new one. After an error from the service the zip is kept instead.
    EXPECT_FALSE(dialog->logArchive());
    EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0);
}

TEST_F(SupportEmailDialogTest, ClosingWhileCompressingSendsNothingAndLetsTheWorkerFinish)
{
    auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Changed my mind"));
    send(*dialog);
    // QPointer becomes null when the archive is destroyed, where a plain pointer would be left
    // dangling. The wait below depends on it.
    QPointer<LogArchive> archive = dialog->logArchive();
    ASSERT_TRUE(archive);
    dialog->reject();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The dialog object is still alive here, so the archive does not vanish through its parent's
    // destruction: it has been cleaned up on its own after the rejection. Only then is the absence
    // of a request conclusive.
    EXPECT_TRUE(processEventsUntil([&] { return archive.isNull(); }, 20000));
    EXPECT_EQ(service.requestCount(QStringLiteral("report_incident")), 0);
}

TEST_F(SupportEmailDialogTest, AScreenshotGoesOnlyWhenTheUserSeesAndTicksIt)
{
    // Without an application object, the window the dialog stands over is the application's.
    QWidget application;
    application.resize(300, 200);
    application.show();
    // The unticked round comes first and shows that nothing is captured, not even a file on disk.
    // The ticked one expects a single screenshot in the zip.
    for (bool ticked : {false, true}) {
        auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Screenshot"), &application);
        auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("screenshotCheckBox"));
        ASSERT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isChecked()) << "never ticked for the user";
        box->setChecked(ticked);
        EXPECT_TRUE(dialog->findChild<QRadioButton*>(QStringLiteral("appScreenshotRadioButton"))->isChecked());
        const int before = service.requestCount(QStringLiteral("report_incident"));
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        send(*dialog);
        // The path is known right after the click, so the picture is taken when the user sends,
        // before the compression has finished. It is kept in a variable because the file is
        // checked again after the dialog has closed.
        const QString screenshot = dialog->screenshotPath();
        EXPECT_EQ(!screenshot.isEmpty(), ticked);
        if (ticked) {
            EXPECT_TRUE(screenshot.startsWith(platform::privateTempDirPath() + QLatin1Char('/')))
                << screenshot.toStdString();
        }
        ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 30000));
        const QStringList names = entries(part(report(before), "uploaded_file"));
        EXPECT_EQ(names.filter(QStringLiteral("kivo-screenshot-")).size(), ticked ? 1 : 0) << names.join(' ').toStdString();
        if (ticked) {
            // The picture was made for this report alone, so it has to be gone once the report has
            // been delivered.
            EXPECT_FALSE(QFile::exists(screenshot));
        }
    }
}

// Before it goes, the form names every file the report's zip will hold, as
// its boxes say at that moment.
TEST_F(SupportEmailDialogTest, TheFormNamesEveryFileTheReportHolds)
{
    openLogDatabase();
    QWidget application;
    application.resize(300, 200);
    application.show();
    SupportEmailDialog::Sources sources;
    sources.logPath = logPath;
    sources.databasePath = databasePath();
    sources.logDatabasePath = home.filePath(QStringLiteral("log.db"));
    sources.encryptionKeyString = QString::fromStdString(hexKey);
    const struct
    {
        bool database;
        bool logDatabase;
        bool screenshot;
    } cases[] = {{false, false, false}, {true, false, false}, {true, true, false}, {false, false, true}};
    for (const auto& c : cases) {
        // A delivered report deletes the rotated log, so it is written anew for each round.
        // Otherwise the later rounds would run with one file fewer than the first.
        writeText(logPath + QStringLiteral(".1"), "an older line\n");
        auto dialog = reportDialog(QStringLiteral("Crash"), QStringLiteral("Which files?"), &application);
        // The sources come before the boxes are set, so the label is read with both the paths and
        // the choices in place.
        dialog->setSources(sources);
        dialog->findChild<QCheckBox*>(QStringLiteral("attachDatabaseCheckBox"))->setChecked(c.database);
        dialog->findChild<QCheckBox*>(QStringLiteral("attachLogDatabaseCheckBox"))->setChecked(c.logDatabase);
        dialog->findChild<QCheckBox*>(QStringLiteral("screenshotCheckBox"))->setChecked(c.screenshot);
        const QString label = dialog->findChild<QLabel*>(QStringLiteral("attachedLabel"))->text();
        ASSERT_TRUE(label.startsWith(QStringLiteral("Attached: "))) << label.toStdString();
        // The prefix "Attached: " is ten characters long; what follows is a list separated by
        // commas. The screenshot appears there under a description, not a file name, so it is
        // counted and taken out before the two lists are compared.
        QStringList listed = label.mid(10).split(QStringLiteral(", "));
        EXPECT_EQ(listed.removeAll(QStringLiteral("a screenshot")), c.screenshot ? 1 : 0) << label.toStdString();
        listed.sort();

        const int before = service.requestCount(QStringLiteral("report_incident"));
        SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
        send(*dialog);
        ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 30000));
        QStringList sent = entries(part(report(before), "uploaded_file"));
        EXPECT_EQ(sent.filter(QStringLiteral("kivo-screenshot-")).size(), c.screenshot ? 1 : 0);
        // The negative lookahead keeps the names that do not start with the screenshot's prefix,
        // which leaves the same set that the label lists by name.
        sent = sent.filter(QRegularExpression(QStringLiteral("^(?!kivo-screenshot-)")));
        EXPECT_EQ(listed, sent) << label.toStdString();
        // The dialog's own account of what it sent can still be read after it has closed, and it
        // has to agree with the contents of the zip.
        QStringList zipped = dialog->sentFiles();
        zipped.sort();
        EXPECT_EQ(zipped.filter(QRegularExpression(QStringLiteral("^(?!kivo-screenshot-)"))), sent);
    }
}

TEST_F(SupportEmailDialogTest, NoPlantedWordLeavesInAReportFeedbackOrTheServicesRequest)
{
    // Planted once for all rounds: the reports work on copies, so the canaries are still in the
    // sources for the next case.
    const SupportEmailDialog::Sources sources = plantedSources();
    // A canary in every settings key the program writes, and in the keys
    // named after the device and the user; only the keys support reads go.
    QStringList settingsKeys = settingsKeysInTheSources();
    for (const char* known : {"KivoApplication/lastNetworkLoginUserInfo", "KivoApplication/lastNetworkLoginEmail",
                              "KivoApplication/userIdList", "KivoApplication/userId", "QsLog/loggingLevel",
                              "FallbackMachineGuid", "NetworkProxySettings/password", "SoundManager/areSoundsEnabled"})
        EXPECT_TRUE(settingsKeys.contains(QLatin1String(known))) << known;
    // These keys are put together at run time from the device and an address, so they are added by
    // hand to the keys taken from the sources. The keys meant for support are added as well, so
    // that their arrival can be checked at the end.
    settingsKeys << QStringLiteral("WebClient/nextGetPagedContactsPage-%1-alice@example.test").arg(MachineId::id())
                 << SupportEmailDialog::supportSettingKeys();
    EXPECT_GT(plantSettingsCanaries(settingsKeys, &SupportEmailDialog::isSettingShareable), 3000);
    // Report and Feedback go through a dialog on screen, Request through sendHiddenReport(), which
    // needs no click.
    enum Way { Report, Feedback, Request };
    // The last case is the control: with the sensitive content kept, canaries must turn up, which
    // proves that the search can find them. In the tester's case the databases go without the test
    // ticking their boxes.
    const struct
    {
        const char* name;
        Way way;
        bool testerMode;
        bool tickDatabases;        // both
        bool keepSensitiveContent; // "Without sensitive content" unticked
        bool databasesGo;
    } cases[] = {
        {"a report as the dialog starts", Report, false, false, false, false},
        {"a report as the dialog starts for a tester", Report, true, false, false, true},
        {"a report with both databases ticked", Report, false, true, false, true},
        {"feedback", Feedback, false, false, false, false},
        {"the service's request for logs", Request, true, false, false, true},
        // The one way: the user asks for it in the dialog.
        {"a report that keeps the sensitive content", Report, false, true, true, true},
    };
    for (const auto& c : cases) {
        // Set before the dialog is created, because the case is about the state in which a dialog
        // starts.
        kx::Session::instance()->setIsTesterMode(c.testerMode);
        const QString operation =
            c.way == Feedback ? QStringLiteral("send_feedback") : QStringLiteral("report_incident");
        const int before = service.requestCount(operation);
        if (c.way == Request) {
            QPointer<SupportEmailDialog> dialog = SupportEmailDialog::sendHiddenReport(
                client.get(), QStringLiteral("alice@example.test"), sources,
                QLatin1String(SupportEmailDialog::PulledLogsSubject), true, true);
            // The hidden dialog deletes itself when it is done, so the pointer turning null is the
            // sign that the report has ended.
            ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }, 60000)) << c.name;
        } else {
            auto dialog = reportDialog(QStringLiteral("Canaries"), QStringLiteral("Where do they go?"));
            dialog->setSources(sources);
            dialog->setReportErrorMode(c.way == Report);
            if (c.tickDatabases) {
                dialog->findChild<QCheckBox*>(QStringLiteral("attachDatabaseCheckBox"))->setChecked(true);
                dialog->findChild<QCheckBox*>(QStringLiteral("attachLogDatabaseCheckBox"))->setChecked(true);
            }
            auto* without =
                dialog->findChild<QCheckBox*>(QStringLiteral("withoutSensitiveDatabaseContentCheckBox"));
            // Leaving out sensitive content has to be the starting state in each of these cases,
            // the tester's included. Keeping it takes a deliberate click.
            EXPECT_TRUE(without->isChecked()) << c.name;
            if (c.keepSensitiveContent)
                without->setChecked(false);
            SheetScript script(dialog.get(), {SheetScript::click("primaryOptionButton")});
            send(*dialog);
            ASSERT_TRUE(processEventsUntil([&] { return script.done() && !dialog->isVisible(); }, 60000))
                << c.name;
        }
        ASSERT_EQ(service.requestCount(operation), before + 1) << c.name;
        const HttpRequest request = service.requests(operation).value(before);
        // Feedback is judged by its raw body alone; the unpacking below applies to reports.
        if (c.way == Feedback) {
            EXPECT_FALSE(request.body.toLower().contains(canaryMark));
            continue;
        }
        QStringList names;
        int databases = 0;
        const QStringList findings = canariesInReport(request, &names, &databases);
        if (c.keepSensitiveContent) {
            EXPECT_FALSE(findings.isEmpty()) << c.name;
            continue;
        }
        EXPECT_TRUE(findings.isEmpty()) << c.name << ":\n" << findings.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(names.contains(QStringLiteral("kivo.db")), c.databasesGo) << c.name;
        EXPECT_EQ(names.contains(QStringLiteral("log.db")), c.databasesGo) << c.name;
        // The number of databases the search came across. Expecting 2 makes sure that both copies
        // were looked into, so that an empty list of findings means they are clear of canaries and
        // not that they were skipped.
        EXPECT_EQ(databases, c.databasesGo ? 2 : 0) << c.name;
        EXPECT_EQ(names.filter(QStringLiteral(".jpg")).size(), 0) << c.name;
        QSettings sent(lastUnpacked() + QStringLiteral("/settings.txt"), QSettings::IniFormat);
        QStringList sentKeys = sent.allKeys();
        sentKeys.sort();
        QStringList supportKeys = SupportEmailDialog::supportSettingKeys();
        supportKeys.sort();
        // Equality works in both directions: no key beyond the agreed ones leaves, and each of the
        // agreed ones arrives.
        EXPECT_EQ(sentKeys, supportKeys) << c.name;
    }
}

TEST_F(SupportEmailDialogTest, AHiddenReportSendsTheDatabasesAsAskedAndEndsByItself)
{
    openLogDatabase();
    kx::Session::instance()->setIsTesterMode(true); // would keep the texts in a dialog the user sees
    SupportEmailDialog::Sources sources;
    sources.logPath = logPath;
    sources.databasePath = home.filePath(QStringLiteral("kivo.db"));
    sources.logDatabasePath = home.filePath(QStringLiteral("log.db"));
    sources.encryptionKeyString = QString::fromStdString(hexKey);
    // One database at a time, in opposite combinations, so that mixing up the two flags would show
    // in both rounds.
    const struct
    {
        bool database;
        bool logDatabase;
    } cases[] = {{false, true}, {true, false}};
    int index = 0;
    for (const auto& c : cases) {
        QStringList ends;
        QPointer<SupportEmailDialog> dialog = SupportEmailDialog::sendHiddenReport(
            client.get(), QStringLiteral("alice@example.test"), sources,
            QLatin1String(SupportEmailDialog::PulledLogsSubject), c.database, c.logDatabase);
        // Connecting after the report has been started is early enough, because its end is
        // reported from the event loop, which has not run yet. The list outlives the dialog, as
        // the wait below lasts until the dialog is gone.
        QObject::connect(dialog, &SupportEmailDialog::reportEnded, [&](const QString& number) { ends << number; });
        ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }, 30000));
        // Comparing whole lists also proves that the signal came exactly once. With index at 0 the
        // first round expects INC-1, and the second INC-2.
        EXPECT_EQ(ends, QStringList{QStringLiteral("INC-%1").arg(index + 1)});
        // The index is raised only after its use here, so it points to the report of this round
        // and is ready for the next.
        const HttpRequest request = report(index++);
        EXPECT_EQ(request.data.value(QStringLiteral("subject")).toString(), QStringLiteral("Pulled Logs (desktop)"));
        const QStringList names = entries(part(request, "uploaded_file"));
        EXPECT_EQ(names.contains(QStringLiteral("log.db")), c.logDatabase) << names.join(' ').toStdString();
        EXPECT_EQ(names.contains(QStringLiteral("kivo.db")), c.database) << names.join(' ').toStdString();
    }
}

} // namespace
