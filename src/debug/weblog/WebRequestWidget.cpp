/*
 * Posts what the form holds through the web client and then hides itself. onSendClicked() checks
 * path and client before anything leaves, then posts, remembers the path and emits requestSent; a
 * single-shot timer emits it again, for log rows that are written only later. The client pointer
 * turns null by itself when the client is deleted.
 */
#include "debug/weblog/WebRequestWidget.h"

#include "ui_WebRequestWidget.h"

#include "debug/json/JsonSyntaxHighlighter.h"
#include "qslog/QsLog.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"

#include <QTimer>

WebRequestWidget::WebRequestWidget(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::WebRequestWidget>())
{
    m_ui->setupUi(this);
    m_ui->responseLabel->hide();
    m_ui->tabWidget->hide();
    new JsonSyntaxHighlighter(m_ui->requestBodyPlainTextEdit->document());
    connect(m_ui->sendButton, &QPushButton::clicked, this, &WebRequestWidget::onSendClicked);
    connect(m_ui->clearButton, &QPushButton::clicked, this, &WebRequestWidget::onClearClicked);
}

WebRequestWidget::~WebRequestWidget() = default;

void WebRequestWidget::setWebClient(WebClient* client)
{
    m_webClient = client;
    // This overwrites whatever was typed, so a caller with a body of its own sets it after the
    // client.
    if (client)
        setDefaultBody();
}

void WebRequestWidget::setPath(const QString& path)
{
    m_ui->pathComboBox->setEditText(path);
}

void WebRequestWidget::setBody(const QString& body)
{
    m_ui->requestBodyPlainTextEdit->setPlainText(body);
}

QString WebRequestWidget::defaultBody()
{
    return QStringLiteral("{\n"
                          "  \"Message\": {\n"
                          "    \"Data\": {\n"
                          "    }\n"
                          "  }\n"
                          "}");
}

void WebRequestWidget::setDefaultBody()
{
    setBody(defaultBody());
}

QComboBox* WebRequestWidget::pathComboBox() const
{
    return m_ui->pathComboBox;
}

QPlainTextEdit* WebRequestWidget::bodyEdit() const
{
    return m_ui->requestBodyPlainTextEdit;
}

void WebRequestWidget::onSendClicked()
{
    const QString path = m_ui->pathComboBox->currentText().trimmed();
    if (path.isEmpty()) {
        ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(),
                           QStringLiteral("Server path cannot be empty"));
        return;
    }
    if (!m_webClient) {
        // The viewer offers the tool only with a client; one that has gone
        // with its session sends nothing.
        QLOG_WARN() << "Web request tool has no web client; nothing sent";
        return;
    }
    // The body goes out exactly as typed; only the path was trimmed.
    m_webClient->postJsonRequest(WebClient::WebServer, path, m_ui->requestBodyPlainTextEdit->toPlainText(),
                                 WebClient::Undefined, WebClient::Post, QString());
    // The list keeps each path once, with the newest addition on top. Paths that differ only in
    // case count as different.
    if (m_ui->pathComboBox->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        m_ui->pathComboBox->insertItem(0, path);
    // Inserting an item can change the edit field, so the path that was sent is put back.
    m_ui->pathComboBox->setEditText(path);

    emit requestSent();
    hide();
    if (!m_repeatTimer) {
        m_repeatTimer = new QTimer(this);
        m_repeatTimer->setObjectName(QStringLiteral("repeatTimer"));
        m_repeatTimer->setSingleShot(true);
        m_repeatTimer->setInterval(repeatIntervalMs);
        connect(m_repeatTimer, &QTimer::timeout, this, &WebRequestWidget::requestSent);
    }
    // Starting a running timer begins its interval anew: sends at 0 and 400 ms give one late
    // signal, at 1400 ms. Hiding the tool does not stop it.
    m_repeatTimer->start();
}

void WebRequestWidget::onClearClicked()
{
    m_ui->pathComboBox->clearEditText();
    m_ui->requestBodyPlainTextEdit->clear();
    // The tabs behind move down with each removal, so index 0 is right until none is left.
    while (m_ui->tabWidget->count() > 0)
        m_ui->tabWidget->removeTab(0);
    setDefaultBody();
}
