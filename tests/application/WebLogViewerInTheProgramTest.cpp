// The web log viewer over the signed-in program's own log database, with the
// session's web client: a request written in the web request tool reaches
// the test service as typed, and its row comes up in the open viewer.

#include "SignedInProgram.h"

#include "LogCapture.h"

#include "db/LogDatabase.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "debug/weblog/WebRequestWidget.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "webclient/WebClient.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

using kivo::test::processEventsUntil;

class WebLogViewerInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void TearDown() override
    {
        kx::LogDatabase::setWebEnabled(false);
        SignedInProgram::TearDown();
    }

    // The row of the newest request to the path, -1 while there is none.
    static int rowOf(WebLogDatabaseTableModel* model, const QString& path, int code)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            const WebLogDatabaseTableModel::Entry* entry = model->entry(model->index(row, 0));
            if (entry && entry->url.endsWith(path) && entry->responseCode == code)
                return row;
        }
        return -1;
    }
};

TEST_F(WebLogViewerInTheProgramTest, ARequestFromTheToolReachesTheServiceAndComesUpInTheOpenViewer)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    ASSERT_TRUE(LogDatabase::instance() && LogDatabase::instance()->isOpen());
    kx::LogDatabase::setWebEnabled(true);
    service.addOperation(QStringLiteral("ping"), [](kivo::test::OperationContext&) {
        return kivo::test::OperationReply::success();
    });

    WebLogViewerWidget viewer;
    viewer.setWebClient(application->webClient());
    viewer.show();
    WebLogDatabaseTableModel* model = viewer.model();
    ASSERT_TRUE(model);
    EXPECT_TRUE(viewer.windowTitle().startsWith(QLatin1String("Webservice Log (")));
    EXPECT_EQ(rowOf(model, QStringLiteral("/services/ping"), 200), -1);

    viewer.findChild<QPushButton*>(QStringLiteral("newRequestButton"))->click();
    WebRequestWidget* tool = viewer.webRequestWidget();
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->bodyEdit()->toPlainText(), WebRequestWidget::defaultBody());

    const QString body =
        QStringLiteral("{\"Message\":{\"Data\":{\"note\":\"$(id) `id` it's \\\"q\\\" \u00e9\"}}}");
    tool->setPath(QStringLiteral(" /services/ping "));
    tool->setBody(body);
    QSignalSpy sent(tool, &WebRequestWidget::requestSent);
    kivo::test::LogCapture::instance().clear();
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_FALSE(tool->isVisible());

    // At the service as typed, to the web server's base URL and the path.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("ping")) == 1; }, 20000));
    const kivo::test::HttpRequest arrived = service.requests(QStringLiteral("ping")).first();
    EXPECT_EQ(arrived.method, QByteArray("POST"));
    EXPECT_EQ(arrived.path, QStringLiteral("/services/ping"));
    EXPECT_EQ(arrived.body, body.toUtf8());

    // The viewer reloads on the second notice and shows the reply's row.
    ASSERT_TRUE(processEventsUntil([&] { return sent.count() == 2; }, 5000));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(model, QStringLiteral("/services/ping"), 200) >= 0; }, 20000));
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("not supported RequestType")));

    // The same path twice keeps one list entry; a new one goes on top. A send
    // within the second restarts the wait: one more notice follows, not two.
    auto* paths = tool->pathComboBox();
    EXPECT_EQ(paths->count(), 1);
    sent.clear();
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    tool->setPath(QStringLiteral("/services/ping_again"));
    tool->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(paths->count(), 2);
    EXPECT_EQ(paths->itemText(0), QStringLiteral("/services/ping_again"));
    auto* repeat = tool->findChild<QTimer*>(QStringLiteral("repeatTimer"));
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->interval(), 1000);
    ASSERT_TRUE(processEventsUntil([&] { return sent.count() == 3; }, 5000));
    EXPECT_FALSE(repeat->isActive());
    EXPECT_EQ(service.requestCount(QStringLiteral("ping")), 2);

    // An unknown operation comes up in red, as an error.
    ASSERT_TRUE(
        processEventsUntil([&] { return rowOf(model, QStringLiteral("/services/ping_again"), 404) >= 0; }, 20000));
    const int failed = rowOf(model, QStringLiteral("/services/ping_again"), 404);
    EXPECT_EQ(model->data(model->index(failed, WebLogDatabaseTableModel::ResponseCodeColumn), Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::red));
}

} // namespace
