#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QComboBox;
class QPlainTextEdit;
class QTimer;
class WebClient;

namespace Ui {
class WebRequestWidget;
}

// "Web Request Test Tool": a server path and a JSON body, posted by the
// session's web client to its web server. The tool shows no reply: the
// request and its reply land in the web log, and requestSent tells the log
// viewer to reload, at once and again a second later.
class WebRequestWidget : public QWidget
{
    Q_OBJECT

public:
    // How long after a send requestSent follows again.
    static constexpr int repeatIntervalMs = 1000;

    explicit WebRequestWidget(QWidget* parent = nullptr);
    ~WebRequestWidget() override;

    // Not owned; a client also puts the default body into the editor.
    void setWebClient(WebClient* client);
    void setPath(const QString& path);
    void setBody(const QString& body);
    // The request envelope with an empty "Data": the tool ships no account,
    // the engineer types what the request needs.
    void setDefaultBody();
    static QString defaultBody();

    QComboBox* pathComboBox() const;
    QPlainTextEdit* bodyEdit() const;

signals:
    void requestSent();

public slots:
    void onSendClicked();
    void onClearClicked();

private:
    std::unique_ptr<Ui::WebRequestWidget> m_ui;
    // The session's client; it goes with the session, so it is watched.
    QPointer<WebClient> m_webClient;
    QTimer* m_repeatTimer = nullptr;
};
