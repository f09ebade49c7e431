// The SIP log viewer over the signed-in program's own log database: the
// session's SIP traffic through Kamailio shows in the open viewer as it
// flows, readable where the session decrypted it, across a logout and a
// new login.

#include "SignedInProgram.h"

#include "debug/json/DebugMessageTabWidget.h"
#include "debug/siplog/SipLogDatabaseTableModel.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"

#include <QPushButton>
#include <QTableView>

#include <functional>

namespace {

using kivo::test::processEventsUntil;
using Model = SipLogDatabaseTableModel;

class SipLogViewerInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        // Readable copies of bodies, as a support engineer starts the program.
        CommandLineOptions options;
        options.sipServer = peers.sipServer();
        options.logPlainTextSipMessage = true;
        application->setCommandLineOptions(options);
        kx::LogDatabase::setSipEnabled(true);
    }

    void TearDown() override
    {
        viewer.reset();
        kx::LogDatabase::setSipEnabled(false);
        SignedInProgram::TearDown();
    }

    // The first row the test accepts, -1 while there is none.
    int rowWhere(const std::function<bool(Model::Entry&)>& accept) const
    {
        Model* model = viewer->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (Model::Entry* entry = model->entry(model->index(row, 0)); entry && accept(*entry))
                return row;
        return -1;
    }

    // The rows as the table shows them, for a failure's message.
    std::string shownRows() const
    {
        QString text;
        Model* model = viewer->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < Model::ColumnCount; ++column)
                cells << model->data(model->index(row, column)).toString();
            text += cells.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
        return text.toStdString();
    }

    static QByteArray pullRequest()
    {
        return R"({"Message":{"Type":"a2a","Command":"pl-request","Data":{}}})";
    }

    // A message from Bob shows as received and decrypted, its body readable.
    void expectReceivedFromBob(const QByteArray& callId)
    {
        ASSERT_NO_FATAL_FAILURE(fromBob(pullRequest(), callId));
        int row = -1;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                row = rowWhere([&](Model::Entry& e) {
                    return e.callId == QLatin1String(callId) && e.direction == Model::In &&
                           e.decryptionStatus == 2 && e.statusCode == 200;
                });
                return row >= 0;
            },
            20000))
            << shownRows();
        Model::Entry* entry = viewer->model()->entry(viewer->model()->index(row, 0));
        EXPECT_EQ(entry->method, QStringLiteral("MESSAGE"));
        EXPECT_EQ(entry->plainTextRequestBody(), QString::fromLatin1(pullRequest()));
        auto* table = viewer->findChild<QTableView*>(QStringLiteral("tableView"));
        table->setCurrentIndex(viewer->model()->index(row, 0));
        EXPECT_EQ(viewer->findChild<DebugMessageTabWidget*>()->jsonData(), QString::fromLatin1(pullRequest()));
    }

    std::unique_ptr<SipLogViewerWidget> viewer;
};

TEST_F(SipLogViewerInTheProgramTest, TrafficShowsInTheOpenViewerWithoutReloadAndAfterANewLogin)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    viewer = std::make_unique<SipLogViewerWidget>();
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Sip Log (%1)").arg(application->session()->sip()->me().displayName()));
    EXPECT_GE(rowWhere([](Model::Entry& e) { return e.method == QLatin1String("REGISTER"); }), 0);
    EXPECT_EQ(Model::sip(), application->session()->sip());
    EXPECT_TRUE(Model::crypto());

    // Sent: Alice's message to Bob, answered by his session.
    QString error;
    ASSERT_TRUE(application->session()->sendText(bob.kivoId, QStringLiteral("Bed 4 is free"), &error))
        << error.toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return rowWhere([&](Model::Entry& e) {
                       return e.direction == Model::Out && e.method == QLatin1String("MESSAGE") &&
                              e.to == bob.kivoId && e.statusCode / 100 == 2;
                   }) >= 0;
        },
        20000))
        << shownRows();
    // Received, decrypted with Alice's key.
    ASSERT_NO_FATAL_FAILURE(expectReceivedFromBob("sip-log-from-bob-1"));

    // The viewer stays open over the logout: the ended session's SIP layer
    // and keys are gone from it.
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_EQ(Model::sip(), nullptr);
    EXPECT_EQ(Model::crypto(), nullptr);
    viewer->findChild<QPushButton*>(QStringLiteral("reloadButton"))->click();
    EXPECT_EQ(viewer->model()->rowCount(), 0);

    // The next session's traffic is read from its log with its keys.
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    EXPECT_EQ(Model::sip(), application->session()->sip());
    viewer->findChild<QPushButton*>(QStringLiteral("reloadButton"))->click();
    ASSERT_NO_FATAL_FAILURE(expectReceivedFromBob("sip-log-from-bob-2"));
}

} // namespace
