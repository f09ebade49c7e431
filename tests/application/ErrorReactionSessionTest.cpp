// What the reaction to a damaged database does to the running session, alone
// over the program's real session: before a sign-in there is nothing to stop
// or close; signed in, the SIP layer stops and the database closes, so that
// the damaged files can be moved aside before the logout that tells why; and
// the quick check that finds damage once the window shows leads to it.

#include "SignedInProgram.h"

#include "application/ErrorReactionSession.h"
#include "db/Database.h"
#include "startup/DatabaseErrorReaction.h"
#include "widget/PopupSheet.h"

#include "DatabaseDamage.h"
#include "LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTimer>

namespace {

using kivo::test::LogCapture;
using kivo::test::processEventsUntil;

class ErrorReactionSessionTest : public kivo::test::SignedInProgram
{
protected:
    // Wired as the application wires its own: logged in by the
    // application's state, the logout recorded and handed to the application.
    std::unique_ptr<ErrorReactionSession> reactionSession()
    {
        return std::make_unique<ErrorReactionSession>(
            application->session(), [this] { return application->loginState() == KivoApplication::LoggedIn; },
            [this](const QString& message) {
                logouts << message;
                // Without the reason: the login window's message box would
                // wait for a click the test does not give.
                application->logout(QString());
            });
    }

    QStringList logouts;
};

TEST_F(ErrorReactionSessionTest, BeforeASignInThereIsNothingToStopOrClose)
{
    const auto session = reactionSession();
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_TRUE(session->databasePath().isEmpty());
    EXPECT_EQ(application->session()->sip(), nullptr);
    session->stopSip();
    session->closeDatabase();
    EXPECT_FALSE(application->session()->database() && application->session()->database()->isOpen());

    // A report now is ignored: nobody to log out, nothing moved.
    DatabaseErrorReaction reaction(session.get());
    reaction.onDatabaseCorruptionDetected(alice.dataDir + QStringLiteral("/u1/kivo.db"));
    EXPECT_FALSE(reaction.hasActed());
    EXPECT_TRUE(logouts.isEmpty());

    // The session the next sign-in makes is the one it speaks for.
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_EQ(session->databasePath().toStdString(), application->session()->databasePath().toStdString());
    EXPECT_FALSE(session->databasePath().isEmpty());
}

TEST_F(ErrorReactionSessionTest, SignedInItStopsSipAndClosesTheDatabaseSoTheFilesCanMoveAside)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    if (HasFatalFailure())
        return;
    HeadlessSession* signedIn = application->session();
    const auto session = reactionSession();
    ASSERT_TRUE(session->isLoggedIn());
    const QString path = session->databasePath();
    EXPECT_EQ(QFileInfo(path).canonicalFilePath().toStdString(),
              QFileInfo(signedIn->openDatabasePath()).canonicalFilePath().toStdString());
    ASSERT_TRUE(QFileInfo::exists(path));

    KivoSip* sip = signedIn->sip();
    ASSERT_NE(sip, nullptr);
    ASSERT_TRUE(sip->isStarted());
    ASSERT_GT(sip->localPort(), 0);
    session->stopSip();
    EXPECT_FALSE(sip->isStarted());
    EXPECT_EQ(sip->localPort(), 0) << "the stack is gone, not only its registration";
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());

    Database* database = signedIn->database();
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(database->isOpen());
    session->closeDatabase();
    EXPECT_FALSE(database->isOpen());
    EXPECT_TRUE(logouts.isEmpty()) << "stopping and closing are not the logout";

    // The whole reaction over it: the files go aside, then the logout with the reason.
    DatabaseErrorReaction reaction(session.get());
    reaction.onDatabaseCorruptionDetected(path);
    EXPECT_TRUE(reaction.hasActed());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(reaction.movedAsidePath())) << reaction.movedAsidePath().toStdString();
    EXPECT_EQ(logouts, QStringList{QString::fromLatin1(DatabaseErrorReaction::corruptionMessage)});
    EXPECT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000))
        << "state " << application->loginState();
}

// The quick check of the whole file no longer holds the sign-in: it runs on
// the database thread once the main window shows. A file it finds damaged
// (here a NOT NULL column holding a NULL, which only a look at every row
// finds) is what a statement meeting the damage reports: the session ends,
// the files move aside and the login window says why.
TEST_F(ErrorReactionSessionTest, ADamagedFileFoundByTheQuickCheckAfterTheWindowShowsEndsTheSession)
{
    LogCapture::instance().clear();
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(processEventsUntil(
        [] { return LogCapture::instance().contains(QStringLiteral("Database quick integrity passed")); },
        20000));
    const QString path = application->session()->databasePath();
    ASSERT_EQ(kivo::test::damageOnlyACheckOfEveryRowFinds(application->session()->database()->database()),
              QString());
    application->logout(QString());
    ASSERT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));

    bool windowShown = false;
    QObject::connect(application->session(), &HeadlessSession::loggedIn, [&] { windowShown = true; });
    // The login window's word on the ended session, taken and closed from inside its loop.
    QString told;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog())
            return;
        for (PopupSheet* sheet : dialog()->findChildren<PopupSheet*>()) {
            if (sheet->isVisible()) {
                told = sheet->infoText();
                sheet->reject();
            }
        }
    });
    poll.start();
    typeAndLogIn(alice);
    EXPECT_TRUE(processEventsUntil([&] { return !told.isEmpty(); }, 30000))
        << "state " << application->loginState();
    poll.stop();
    EXPECT_TRUE(windowShown) << "the sign-in ended with its window before the check";
    EXPECT_EQ(told, QString::fromLatin1(DatabaseErrorReaction::corruptionMessage));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Database quick check failed")));
    EXPECT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_FALSE(QFileInfo::exists(path)) << "moved aside";
}

} // namespace
