// Screens of the log viewers' detail pane (src/debug/json/): its four tabs on
// a logged web reply, the tree with a value search marked, and the headers of
// a SIP message.

#include "Screenshots.h"

#include "debug/json/DebugMessageTabWidget.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

using kivo::screenshots::Stage;

namespace {

// A reply as the web log keeps it: the header lines, an empty line, the body.
const char loggedReply[] =
    "Server: nginx\n"
    "Date: Mon, 14 Dec 2026 09:41:07 GMT\n"
    "Content-Type: application/json; charset=utf-8\n"
    "Content-Length: 612\n"
    "Connection: keep-alive\n"
    "Strict-Transport-Security: max-age=31536000\n"
    "\n"
    R"({"Message":{"Type":"response","Command":"get_contacts","Subject":"","Data":{"error_code":0,)"
    R"("server_time":1765705267123,"users":[{"kivo_id":"u200","first_name":"Bob","last_name":"Meyer",)"
    R"("title":"RN","department":"Cardiology","presence":"available","on_call":true,"avatar_url":null},)"
    R"({"kivo_id":"u201","first_name":"Carol","last_name":"Trent","title":"MD",)"
    R"("department":"Emergency","presence":"busy","on_call":false,"avatar_url":null}],"revision":42.5}}})";

// The pane filling a window, as a viewer shows it under its table.
DebugMessageTabWidget* detailPane(Stage& stage, QWidget*& window, QSize size = QSize(720, 460))
{
    // The caller gets the pane as the return value and the window through the reference, since the
    // pane is what it fills and the window is what it grabs. Both the layout and the pane are
    // children of the window and go when it does.
    window = stage.blankWindow(size);
    auto* layout = new QVBoxLayout(window);
    // Without this the style's default margins would leave a border around the pane.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new DebugMessageTabWidget(window);
    layout->addWidget(pane);
    return pane;
}

// The detail pane at its default 720 by 460, already holding the logged reply; `window` is set on
// return.
DebugMessageTabWidget* replyPane(Stage& stage, QWidget*& window)
{
    DebugMessageTabWidget* pane = detailPane(stage, window);
    pane->setRawData(QString::fromUtf8(loggedReply));
    return pane;
}

// Every screen of the reply that differs only in its tab comes through here. `tabName` is the
// object name of the tab's page, not its visible title, so renaming the page breaks the lookup and
// findChild gives null.
QImage replyTab(Stage& stage, const char* tabName)
{
    QWidget* window = nullptr;
    DebugMessageTabWidget* pane = replyPane(stage, window);
    pane->setCurrentWidget(pane->findChild<QWidget*>(QLatin1String(tabName)));
    stage.settle();
    return stage.grab(window);
}

} // namespace

KIVO_SCREENSHOT("message-detail-raw")
{
    return replyTab(stage, "rawTab");
}

KIVO_SCREENSHOT("message-detail-headers")
{
    return replyTab(stage, "headersTab");
}

KIVO_SCREENSHOT("message-detail-json")
{
    return replyTab(stage, "jsonTab");
}

KIVO_SCREENSHOT("message-detail-json-tree")
{
    return replyTab(stage, "jsonTreeTab");
}

// Takes its own path instead of replyTab, as the search has to be typed between choosing the tab
// and the grab. No key in the reply contains "tr", while the value true of Bob's on_call does, so
// a search by key would have nothing to mark.
KIVO_SCREENSHOT("message-detail-json-tree-value-search")
{
    QWidget* window = nullptr;
    DebugMessageTabWidget* pane = replyPane(stage, window);
    pane->setCurrentWidget(pane->findChild<QWidget*>(QStringLiteral("jsonTreeTab")));
    // Chosen before the typing, so that the keys typed next already search the values.
    pane->findChild<QRadioButton*>(QStringLiteral("jsonFindValueRadioButton"))->click();
    // Real key events, one for each letter, reach the field as a user's typing would.
    QTest::keyClicks(pane->findChild<QLineEdit*>(QStringLiteral("jsonFindLineEdit")), QStringLiteral("tr"));
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("message-detail-sip-headers")
{
    QWidget* window = nullptr;
    DebugMessageTabWidget* pane = detailPane(stage, window, QSize(720, 300));
    // SIP mode is set while the pane is still empty, ahead of the message it applies to.
    pane->setSipMode();
    pane->setCurrentWidget(pane->findChild<QWidget*>(QStringLiteral("headersTab")));
    // Unlike the web reply, whose lines end in \n alone, this message has SIP's own \r\n endings;
    // the empty line parts headers from body.
    pane->setRawData(QStringLiteral("MESSAGE sip:u200@sip.example.test SIP/2.0\r\n"
                                    "Via: SIP/2.0/TLS 192.0.2.10:5061;branch=z9hG4bK74bf9;rport\r\n"
                                    "From: <sip:u100@sip.example.test>;tag=9fxced76sl\r\n"
                                    "To: <sip:u200@sip.example.test>\r\n"
                                    "Call-ID: 3f2b7c1e-5d4a-4e8f-9b6a-1c2d3e4f5a6b\r\n"
                                    "CSeq: 1 MESSAGE\r\n"
                                    "X-checksum: 5d41402abc4b2a76b9719d911017c592\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "Content-Length: 344\r\n"
                                    "\r\n"
                                    "cGF5bG9hZA=="));
    stage.settle();
    return stage.grab(window);
}
