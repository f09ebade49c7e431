// What the program keeps, and refuses, once a session is over or while one
// runs, through the real application object, its login window and main
// window against the local test service and Kamailio: the password field
// after a logout, a failed login and a lock-out; an automation LOGIN during
// a session; the new-message popup across an idle lock; a second start with
// "--delete-db" while the database is open here.

#include "SignedInProgram.h"

#include "ProgramPaths.h"
#include "ProgramWindows.h"
#include "SheetEnding.h"

#include "api/KivoApiCommand.h"
#include "api/KivoApiServer.h"
#include "db/Database.h"
#include "session/LoginLockout.h"
#include "ui/mainwindow/MainWindow.h"
#include "widget/NewMessagePopup.h"
#include "widget/PopupSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

namespace {

using kivo::test::kivoProgram;
using kivo::test::processEventsUntil;

class LoginWindowAfterSession : public kivo::test::SignedInProgram
{
protected:
    void TearDown() override
    {
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    QLineEdit* passwordField() const
    {
        return dialog() ? dialog()->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")) : nullptr;
    }

    // Runs `action`, which brings up a modal sheet; the password field is
    // read while the sheet is up and the sheet closed from inside its loop.
    // The field's text, or "<no sheet>" when none came in time.
    QString passwordUnderSheet(const std::function<void()>& action)
    {
        QString seen = QStringLiteral("<no sheet>");
        bool done = false;
        // Only a sheet the action brings up; the login window itself stays.
        QList<QPointer<PopupSheet>> before;
        for (PopupSheet* sheet : dialog()->findChildren<PopupSheet*>())
            before << sheet;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (PopupSheet* sheet : dialog()->findChildren<PopupSheet*>()) {
                if (!sheet->isVisible() || before.contains(sheet))
                    continue;
                seen = passwordField() ? passwordField()->text() : QStringLiteral("<no field>");
                done = true;
                poll.stop();
                sheet->reject();
                return;
            }
        });
        poll.start();
        action();
        processEventsUntil([&] { return done; }, 20000);
        poll.stop();
        return seen;
    }

    // Back at the login window after a session of Alice's.
    void signInAndOut()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
        application->logout(QString());
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->loginState() == KivoApplication::LoggedOut && dialog() && dialog()->isVisible(); },
            20000));
    }

    // The tray's Quit, which stays after a logout.
    void triggerTrayQuit()
    {
        QAction* quit = kivo::test::trayQuitAction(application->trayIcon());
        ASSERT_TRUE(quit);
        quit->trigger();
    }
};

// Whichever way the login window comes back, the password typed for the
// last attempt or session is gone: signing in again needs it typed again.
TEST_F(LoginWindowAfterSession, ThePasswordFieldIsEmptyAfterALogoutAFailedLoginAndALockOut)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOut());
    ASSERT_TRUE(passwordField());
    EXPECT_EQ(passwordField()->text(), QString()) << "after a logout";

    User wrong = alice;
    wrong.password = QStringLiteral("Not-alices-pw-9");
    EXPECT_EQ(passwordUnderSheet([&] { typeAndLogIn(wrong); }), QString()) << "after a failed login";
    EXPECT_EQ(passwordField()->text(), QString());

    LoginLockout::setFailedLoginAttemptCount(5);
    LoginLockout::setLockOutUntilDateTime(QDateTime::currentDateTime().addSecs(600));
    EXPECT_EQ(passwordUnderSheet([&] { typeAndLogIn(alice); }), QString()) << "after a lock-out";
    EXPECT_EQ(passwordField()->text(), QString());
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
}

// The login window outlives the login it served, hidden: an automation
// LOGIN during the session is refused as not at the login prompt, and the
// session goes on.
TEST_F(LoginWindowAfterSession, AnAutomationLoginDuringASessionIsNotAtTheLoginPrompt)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(dialog());
    application->startApiServer(0);
    ASSERT_TRUE(application->apiServer());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, application->apiServer()->serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(processEventsUntil([&] { return application->apiServer()->hasClient(); }));
    client.write(KivoApiCommand::parse(QStringLiteral(" R 9 LOGIN mallory@example.test pw")).toString().toUtf8());
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(processEventsUntil([&] {
        return client.bytesAvailable() >= 6 && client.bytesAvailable() >= 6 + client.peek(6).toInt();
    }));
    client.read(6);
    EXPECT_EQ(QString::fromUtf8(client.readAll()), QStringLiteral(" A 9 LOGIN error \"Application not at login prompt\""));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
    EXPECT_FALSE(dialog()->isVisible());
}

// At the idle lock every row of the new-message popup loses its text: the
// popup that comes back with a message during the lock shows none of what
// arrived before it, nor of the new one.
TEST_F(LoginWindowAfterSession, TheNewMessagePopupKeepsNoTextAcrossAnIdleLock)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString before = QStringLiteral("Bed 4 potassium 6.1 ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, before);
    ASSERT_TRUE(processEventsUntil([&] { return kivo::test::shownPopupTexts().contains(before); }, 30000))
        << bobSession->transcript().toStdString();

    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    emit window->lockClicked();
    ASSERT_TRUE(application->isIdleLocked());
    QStringList kept;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<NewMessagePopup*>(widget))
            if (auto* rows = popup->findChild<QListWidget*>())
                for (int i = 0; i < rows->count(); ++i)
                    kept << rows->item(i)->data(NewMessagePopup::TextRole).toString();
    EXPECT_EQ(kept, QStringList{QLatin1String(NewMessagePopup::HiddenText)});

    const QString during = QStringLiteral("Bed 5 needs you ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, during);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(during); }, 30000));
    ASSERT_TRUE(processEventsUntil([&] { return !kivo::test::shownPopupTexts().isEmpty(); }, 10000));
    for (const QString& text : kivo::test::shownPopupTexts())
        EXPECT_EQ(text, QLatin1String(NewMessagePopup::HiddenText));
}

// A second start with "--delete-db" naming the database this program has
// open deletes nothing and says why; it hands over to this one, which
// goes on with its session.
TEST_F(LoginWindowAfterSession, ADeleteDbStartWhileTheDatabaseIsOpenHereDeletesNothing)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    const QString database = application->session()->databasePath();
    ASSERT_TRUE(QFileInfo::exists(database));

    const QString logs = home.filePath(QStringLiteral("second-start"));
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(kivoProgram(), {QStringLiteral("--data-dir"), logs, QStringLiteral("--delete-db"),
                                                QStringLiteral("--db-path"), database});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(processEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    const QString output = QString::fromLocal8Bit(second.readAll());
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(
        QStringLiteral("The database was not deleted: it is open in another instance of the application")))
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(database));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedIn);
    EXPECT_TRUE(application->session()->database()->isOpen());
}

// The tray icon stays at the login window after a logout: its Quit ends the
// program there, with no session to log out first.
TEST_F(LoginWindowAfterSession, TheTraysQuitAtTheLoginWindowQuits)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOut());
    QTimer::singleShot(0, application.get(), [this] { triggerTrayQuit(); });
    // Bounded: a Quit that does nothing leaves the loop to this timer.
    QTimer::singleShot(20000, application.get(), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(application->exec(), 0);
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
}

// What a Quit at the login window asked for ends with that window: the next
// session's Logout brings the login window back, the program goes on.
TEST_F(LoginWindowAfterSession, ATraysQuitAtTheLoginWindowDoesNotTurnTheNextLogoutIntoAQuit)
{
    ASSERT_NO_FATAL_FAILURE(signInAndOut());
    // Outside the program's loop, so the test goes on after it.
    ASSERT_NO_FATAL_FAILURE(triggerTrayQuit());
    ASSERT_NO_FATAL_FAILURE(signInAndOut());
    EXPECT_TRUE(dialog()->isVisible());
}

} // namespace
