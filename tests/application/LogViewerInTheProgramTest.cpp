// A log viewer over the signed-in program's own log database: a user's log.db
// from elsewhere dropped onto it opens beside the session, which goes on
// logging into its own log.db through its own connections.

#include "SignedInProgram.h"

#include "LogViewFiles.h"
#include "LogViewerDriving.h"
#include "SampleLogViewer.h"
#include "SampleWebLogModel.h"

#include "CipherFiles.h"

#include "db/LogDatabase.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "webclient/WebClient.h"

#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

using kivo::test::processEventsUntil;

class LogViewerInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void TearDown() override
    {
        kx::LogDatabase::setWebEnabled(false);
        SignedInProgram::TearDown();
    }

    // The session's requests to the operation, as its own log connection reads them.
    static int loggedReplies(const QString& operation)
    {
        QSqlQuery query(LogDatabase::instance()->database());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM web_log WHERE url LIKE ? AND response_code <> 0"));
        query.addBindValue(QStringLiteral("%/services/") + operation);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
};

TEST_F(LogViewerInTheProgramTest, ADroppedLogDatabaseOpensBesideTheSessionWhichGoesOnLogging)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(LogDatabase::instance() && LogDatabase::instance()->isOpen());
    const std::string sessionDatabase = KxDatabase::defaultInstance()->fileName();
    kx::LogDatabase::setWebEnabled(true);

    SampleLogViewer viewer;
    viewer.show();
    EXPECT_EQ(viewer.sampleModel()->database().connectionName(), QString::fromLatin1(LogDatabase::connectionName()));

    // Another user's log database, encrypted with its own key.
    QTemporaryDir support;
    const QString file = support.filePath(QStringLiteral("log.db"));
    ASSERT_TRUE(kivo::test::makeLogDatabaseFile(file, kivo::test::otherHexKey, {{1600000000, 3}}));
    kivo::test::KeyPrompt prompt;
    kivo::test::answerKeyPrompt(&prompt, QString::fromStdString(kivo::test::otherHexKey));
    kivo::test::drop(&viewer, file);
    ASSERT_TRUE(processEventsUntil(
        [&] { return viewer.windowTitle() == QStringLiteral("External Web Log (%1)").arg(file); }, 10000));
    EXPECT_TRUE(prompt.shown);
    EXPECT_EQ(prompt.echo, QLineEdit::Password);
    EXPECT_EQ(viewer.sampleModel()->rowCount(), 3);

    // The session's connections are untouched, and a request it makes now
    // is logged into its own log.db.
    EXPECT_TRUE(LogDatabase::instance()->isOpen());
    ASSERT_TRUE(KxDatabase::isDefaultInstanceOpen());
    EXPECT_EQ(KxDatabase::defaultInstance()->fileName(), sessionDatabase);
    const int before = loggedReplies(QStringLiteral("get_contact_pubkey"));
    ASSERT_GE(before, 0);
    application->webClient()->getPublicKey(bob.kivoId);
    EXPECT_TRUE(processEventsUntil(
        [&] { return loggedReplies(QStringLiteral("get_contact_pubkey")) == before + 1; }, 20000));
    SampleWebLogModel sessionLog;
    sessionLog.init();
    EXPECT_GE(sessionLog.rowCount(), 1);
    EXPECT_EQ(viewer.sampleModel()->rowCount(), 3);
    EXPECT_TRUE(application->session()->sip()->isRegistered());
}

} // namespace
