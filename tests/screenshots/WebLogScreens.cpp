// Screens of the web log viewer and the web request tool, over a log database
// file with requests of every kind of outcome.

#include "Screenshots.h"

#include "LogViewFiles.h"
#include "LogViewerDriving.h"
#include "SheetEnding.h"

#include "debug/weblog/WebLogViewerWidget.h"
#include "debug/weblog/WebRequestWidget.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"
#include "webclient/WebClient.h"

#include <SQLiteCpp/Database.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

using kivo::screenshots::Stage;
using kivo::test::shownTopLevel;

namespace {

// Serves both as the session id of the added rows and as the base of their timestamps. Being
// fixed, it gives the log the same stored times on every run.
constexpr int session = 1765800000;

// Writes one finished log row straight into the database, without sending a request. The number n
// is the sequence id and also sets the time, 7 after the previous one: request 9 is stamped
// 1765800063.
void addRequest(SQLite::Database& database, int n, int method, const std::string& path, int code, int jsonError,
                int duration, const std::string& reply)
{
    kx::WebLogRecord row;
    row.session = session;
    row.sequence_id = n;
    row.timestamp = session + 7 * n;
    row.method = method;
    row.url = "https://api.kivo-demo.com/services/" + path;
    row.response_code = code;
    row.json_error = jsonError;
    row.duration = duration;
    row.request = (method == kx::WebLogRecord::Get ? "GET " : "POST ") + row.url +
                  " HTTP/1.1\nAuthorization: Basic [masked]\nContent-Type: application/json\n"
                  "User-Agent: kivo 2.0.0\n\n{\"Message\":{\"Data\":{\"kivo_id\":\"u1\",\"limit\":50}}}";
    // An empty reply leaves the whole response empty instead of storing headers without a body.
    row.response = reply.empty() ? std::string() : "Content-Type: application/json\n\n" + reply;
    KxBaseDao<kx::WebLogRecord>::insert(row, database);
}

// The caller keeps this alive until the picture is taken: the temporary folder deletes log.db when
// destroyed, and the viewer holds a pointer to the client. The viewer itself belongs to its parent
// window.
struct WebLogScreen
{
    QTemporaryDir folder;
    WebClient client;
    WebLogViewerWidget* viewer = nullptr;
};

// A viewer with the session's client over a log file of nine requests, the newest chosen.
void showViewer(Stage& stage, WebLogScreen* screen)
{
    const QString file = screen->folder.filePath(QStringLiteral("log.db"));
    kivo::test::makeLogDatabaseFile(file, std::string(), {{session - 86400, 4}});
    {
        // Opened without the create flag, so the file must already have been made above. The block
        // closes this connection before the viewer opens the same file.
        SQLite::Database database(file.toStdString(), SQLite::OPEN_READWRITE);
        const std::string ok = "{\"Message\":{\"Error\":{\"error_code\":0},\"Data\":{\"count\":2}}}";
        addRequest(database, 1, kx::WebLogRecord::Post, "login", 200, 0, 412, ok);
        addRequest(database, 2, kx::WebLogRecord::Post, "get_user_config", 200, 0, 230, ok);
        // Fails by HTTP status: json_error stays 0 although the body carries error code 7.
        addRequest(database, 3, kx::WebLogRecord::Get, "get_contact_pubkey", 404, 0, 95,
                   "{\"Message\":{\"Error\":{\"error_code\":7,\"error_message\":\"Unknown user\"}}}");
        // The opposite case: HTTP answers 200, and only the JSON error 102 marks the failure.
        addRequest(database, 4, kx::WebLogRecord::Post, "set_presence_status", 200, 102, 120,
                   "{\"Message\":{\"Error\":{\"error_code\":102,\"error_message\":\"Session closed\"}}}");
        // A code outside the HTTP range, with no reply text; requests 7 and 8 are of this kind
        // too.
        addRequest(database, 5, kx::WebLogRecord::Post, "get_paged_contacts", -1, 0, 3, "");
        // 204 is a success without content, so here an empty response is no error.
        addRequest(database, 6, kx::WebLogRecord::Put, "avatar", 204, 0, 1650, "");
        addRequest(database, 7, kx::WebLogRecord::Post, "get_quick_messages", 10408, 0, 30000, "");
        addRequest(database, 8, kx::WebLogRecord::Post, "find_kivo_user", 0, 0, 0, "");
        addRequest(database, 9, kx::WebLogRecord::Post, "get_security_settings", 200, 0, 88, ok);
    }
    QWidget* window = stage.blankWindow(QSize(985, 560));
    screen->viewer = new WebLogViewerWidget(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen->viewer);
    screen->client.setWebServerAddress(QStringLiteral("https://api.kivo-demo.com"));
    screen->viewer->setWebClient(&screen->client);
    screen->viewer->openDatabase(file);
    screen->viewer->show();
    // Selecting works only once openDatabase has filled the table.
    screen->viewer->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(0);
}

} // namespace

KIVO_SCREENSHOT("web-log-viewer")
{
    WebLogScreen screen;
    showViewer(stage, &screen);
    stage.settle();
    return stage.grab(screen.viewer->window());
}

KIVO_SCREENSHOT("web-log-viewer-errors-response")
{
    WebLogScreen screen;
    showViewer(stage, &screen);
    // A click toggles the box, so this relies on the filter being off at the start.
    screen.viewer->findChild<QCheckBox*>(QStringLiteral("filterErrorsOnlyCheckBox"))->click();
    screen.viewer->findChild<QCheckBox*>(QStringLiteral("showCompleteUrlsCheckBox"))->click();
    // The index counts rows of the filtered list, so the filter has to be set first and leave at
    // least three rows.
    screen.viewer->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(2);
    screen.viewer->findChild<QRadioButton*>(QStringLiteral("responseRadioButton"))->click();
    stage.settle();
    return stage.grab(screen.viewer->window());
}

KIVO_SCREENSHOT("web-request-tool")
{
    WebLogScreen screen;
    showViewer(stage, &screen);
    // Copies the request that showViewer selected, so the tool opens already filled in.
    screen.viewer->findChild<QPushButton*>(QStringLiteral("copyAsNewRequestButton"))->click();
    WebRequestWidget* tool = screen.viewer->webRequestWidget();
    stage.settle();
    QImage image = stage.grab(tool);
    tool->hide();
    return image;
}

KIVO_SCREENSHOT("web-request-tool-empty-path")
{
    WebRequestWidget tool;
    WebClient client;
    tool.setWebClient(&client);
    tool.show();
    // No path was entered, so Send answers with a message box. The click does not return while
    // that box is open, which is why it runs as the modal step and the second function watches for
    // the box.
    return stage.grabWhileModal(
        &tool, [&] { tool.findChild<QPushButton*>(QStringLiteral("sendButton"))->click(); },
        [] { return shownTopLevel<QMessageBox>() != nullptr; });
}
