#include "WebLogFixture.h"

#include "LogViewerDriving.h"

#include "debug/json/DebugMessageTabWidget.h"
#include "debug/weblog/CurlCommand.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "debug/weblog/WebRequestWidget.h"
#include "service/WebRequestLog.h"
#include "webclient/WebClient.h"

#include "EventLoopWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

namespace {

using kivo::test::WebLogTest;

// A request as the web client logs it: the request line, its headers sorted
// by the detail tabs, a credential masked, and a body a shell would run.
const std::string pingUrl = "https://kivo.example/services/ping";
const QString body = QStringLiteral("{\r\n  \"a\": \"x\\\"y\",\r\n  \"cmd\": \"$(touch M1) `touch M2` it's\"\n}");
const QString flatBody = QStringLiteral("{   \"a\": \"x\\\"y\",   \"cmd\": \"$(touch M1) `touch M2` it's\" }");

// How the web log stores the credential.
QString maskedAuthorization()
{
    return QStringLiteral("Authorization: ") +
           WebRequestLog::headerValueForLog("Authorization", "Basic c2VjcmV0LWFwaS1rZXk=");
}

QString loggedRequest()
{
    return QStringLiteral("POST ") + QString::fromStdString(pingUrl) + QStringLiteral(" HTTP/1.1\n") +
           maskedAuthorization() + QStringLiteral("\nContent-Length: 87\nContent-Type: application/json\nX-Empty: \n"
                          "X-Quote: it's \"q\"\n\n") +
           body;
}

class WebLogViewerWidgetTest : public WebLogTest
{
protected:
    void SetUp() override
    {
        WebLogTest::SetUp();
        write({200, 0, 5, kx::WebLogRecord::Get, "https://h.example.com/services/first"});
        pingId = write({200, 0, 5, kx::WebLogRecord::Post, pingUrl, loggedRequest().toStdString(),
                        "Content-Type: application/json\n\n{\"Message\":{\"Data\":{\"pong\":true}}}"});
        viewer = std::make_unique<WebLogViewerWidget>();
        viewer->show();
    }

    void TearDown() override
    {
        viewer.reset();
        WebLogTest::TearDown();
    }

    template <typename T> T* child(const char* name) const
    {
        T* found = viewer->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QTableView* table() const { return child<QTableView>("tableView"); }
    // Rows are shown newest first.
    void choose(int row) { table()->selectRow(row); }
    QString shownText() const
    {
        return child<DebugMessageTabWidget>("tabWidget")->findChild<QPlainTextEdit*>(QStringLiteral("rawTextEdit"))
            ->toPlainText();
    }

    int pingId = 0;
    std::unique_ptr<WebLogViewerWidget> viewer;
};

TEST_F(WebLogViewerWidgetTest, CopiesTheChosenRequestAsAShellSafeCurlCommand)
{
    ASSERT_EQ(viewer->model()->sessionFilter(), ownSession);
    choose(0);
    ASSERT_EQ(child<QLabel>("requestIdLabel")->text(), QStringLiteral("Id #%1 view:").arg(pingId));
    child<QPushButton>("copyAsCurlCmdButton")->click();
    const QString command = QApplication::clipboard()->text(QClipboard::Clipboard);
    EXPECT_EQ(command, QStringLiteral("curl -H '") + maskedAuthorization() +
                           QStringLiteral("' -H 'Content-Type: application/json' -H 'X-Quote: it'\\''s \"q\"' -X 'POST' --data-raw '") +
                           QString(flatBody).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                           QStringLiteral("' 'https://kivo.example/services/ping'"));
    EXPECT_FALSE(command.contains(QLatin1String("c2VjcmV0"))) << "the API key stays masked";
    EXPECT_FALSE(command.contains(QLatin1Char('\n')));

    // Pasted into bash, the command runs curl with exactly these arguments and nothing else.
    QTemporaryDir folder;
    const QString fakeCurl = folder.filePath(QStringLiteral("curl"));
    QFile script(fakeCurl);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGS_FILE\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess bash;
    bash.setWorkingDirectory(folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), folder.path() + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("ARGS_FILE"), folder.filePath(QStringLiteral("args")));
    bash.setProcessEnvironment(environment);
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    QFile args(folder.filePath(QStringLiteral("args")));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    QList<QByteArray> received = args.readAll().split('\0');
    ASSERT_EQ(received.takeLast(), QByteArray());
    EXPECT_EQ(received, (QList<QByteArray>{"-H", maskedAuthorization().toUtf8(), "-H",
                                           "Content-Type: application/json", "-H", "X-Quote: it's \"q\"", "-X",
                                           "POST", "--data-raw", flatBody.toUtf8(),
                                           "https://kivo.example/services/ping"}));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("M1"))));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("M2"))));
}

TEST_F(WebLogViewerWidgetTest, BuildsCommandsWithoutTheMissingParts)
{
    EXPECT_EQ(CurlCommand::build(QString(), {}, QString(), QString()), QStringLiteral("curl"));
    EXPECT_EQ(CurlCommand::build(QStringLiteral("GET"), {{QStringLiteral("Bad Name"), QStringLiteral("v")}},
                                 QStringLiteral("@/etc/passwd"), QStringLiteral("https://x/y?a=1&b=2")),
              QStringLiteral("curl -X 'GET' --data-raw '@/etc/passwd' 'https://x/y?a=1&b=2'"));
    EXPECT_EQ(CurlCommand::shellQuoted(QStringLiteral("a'b")), QStringLiteral("'a'\\''b'"));
    // No row chosen: no method, no URL.
    EXPECT_EQ(viewer->curlCommand(), QStringLiteral("curl"));
}

TEST_F(WebLogViewerWidgetTest, TheResponseViewHidesTheCurlCommandAndTheRequestViewShowsItAgain)
{
    choose(0);
    EXPECT_TRUE(shownText().startsWith(QLatin1String("POST https://kivo.example/services/ping")));
    child<QRadioButton>("responseRadioButton")->click();
    EXPECT_FALSE(child<QPushButton>("copyAsCurlCmdButton")->isVisible());
    EXPECT_TRUE(shownText().contains(QLatin1String("pong")));
    child<QRadioButton>("requestRadioButton")->click();
    EXPECT_TRUE(child<QPushButton>("copyAsCurlCmdButton")->isVisible());
    EXPECT_TRUE(shownText().startsWith(QLatin1String("POST https://kivo.example/services/ping")));

    // A reset empties the pane.
    viewer->reload();
    EXPECT_EQ(child<QLabel>("requestIdLabel")->text(), QStringLiteral("--"));
}

TEST_F(WebLogViewerWidgetTest, OffersTheRequestToolOnlyWithAWebClient)
{
    EXPECT_FALSE(child<QPushButton>("newRequestButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>("copyAsNewRequestButton")->isVisible());
    WebClient client;
    client.setWebServerAddress(QStringLiteral("https://kivo.example"));
    viewer->setWebClient(&client);
    EXPECT_TRUE(child<QPushButton>("newRequestButton")->isVisible());
    EXPECT_TRUE(child<QPushButton>("copyAsNewRequestButton")->isVisible());

    // A copy goes into the tool as a path, complete URLs shown or not.
    child<QCheckBox>("showCompleteUrlsCheckBox")->click();
    choose(0);
    child<QPushButton>("copyAsNewRequestButton")->click();
    WebRequestWidget* tool = viewer->webRequestWidget();
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->pathComboBox()->currentText(), QStringLiteral("/services/ping"));
    EXPECT_EQ(tool->bodyEdit()->toPlainText(), body.split(QLatin1String("\r\n")).join(QLatin1Char('\n')));

    choose(1);
    child<QPushButton>("copyAsNewRequestButton")->click();
    EXPECT_EQ(tool->pathComboBox()->currentText(), QStringLiteral("/services/first"));

    viewer->setWebClient(nullptr);
    EXPECT_FALSE(child<QPushButton>("newRequestButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>("copyAsNewRequestButton")->isVisible());
}

TEST_F(WebLogViewerWidgetTest, FiltersOnTheTrimmedTextAndResetReloadsOnlyForWhatChanged)
{
    child<QComboBox>("requestComboBox")->setEditText(QStringLiteral("  kivo.example/services/ping  "));
    EXPECT_EQ(viewer->model()->rowCount(), 1);
    QSignalSpy resets(viewer->model(), &QAbstractItemModel::modelReset);
    child<QPushButton>("resetFilterButton")->click();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(viewer->model()->rowCount(), 2);

    child<QCheckBox>("filterErrorsOnlyCheckBox")->click();
    EXPECT_EQ(viewer->model()->rowCount(), 0);
}

TEST_F(WebLogViewerWidgetTest, TheWebRequestToolRefusesABlankPathAndClearsBackToTheDefaultBody)
{
    WebRequestWidget tool;
    WebClient client;
    tool.setWebClient(&client);
    EXPECT_EQ(tool.bodyEdit()->toPlainText(), WebRequestWidget::defaultBody());
    EXPECT_FALSE(WebRequestWidget::defaultBody().contains(QLatin1String("password")));
    tool.show();
    tool.setPath(QStringLiteral("   "));
    QSignalSpy sent(&tool, &WebRequestWidget::requestSent);
    const quint64 before = WebRequestLog::sentRequestCount();
    kivo::test::ErrorBox box;
    kivo::test::answerErrorBox(&box);
    tool.findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.text, QStringLiteral("Server path cannot be empty"));
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(WebRequestLog::sentRequestCount(), before);
    EXPECT_TRUE(tool.isVisible());

    tool.setPath(QStringLiteral("/services/x"));
    tool.setBody(QStringLiteral("{}"));
    tool.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_EQ(tool.pathComboBox()->currentText(), QString());
    EXPECT_EQ(tool.bodyEdit()->toPlainText(), WebRequestWidget::defaultBody());

    tool.setBody(QStringLiteral("{\"kept\":1}"));
    tool.setWebClient(nullptr);
    EXPECT_EQ(tool.bodyEdit()->toPlainText(), QStringLiteral("{\"kept\":1}"));
}

} // namespace
