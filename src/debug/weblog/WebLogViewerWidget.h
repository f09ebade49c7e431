#pragma once

#include "debug/logview/BaseLogViewerWidget.h"

#include <QPointer>

#include <memory>

class WebClient;
class WebLogDatabaseTableModel;
class WebRequestWidget;

namespace Ui {
class WebLogViewerWidget;
}

// "Webservice Log": the web requests of the log database above the detail
// tabs of one request or its reply, with filters, a request as a curl
// command on the clipboard, and the web request tool for a new request or a
// copy of the chosen one (offered only with the session's web client).
class WebLogViewerWidget : public BaseLogViewerWidget
{
    Q_OBJECT

public:
    explicit WebLogViewerWidget(QWidget* parent = nullptr);
    ~WebLogViewerWidget() override;

    // Not owned; null hides the two request actions.
    void setWebClient(WebClient* client);
    // One module only: its rows and sessions, without the module and URL switches.
    void setSingleModuleMode(int module);
    WebLogDatabaseTableModel* model() const;
    // The tool window, once New Request or Copy as new request made it.
    WebRequestWidget* webRequestWidget() const { return m_webRequestWidget.get(); }

    // The chosen row's request as one shell-safe command line (CurlCommand);
    // what Copy as curl cmd puts on the clipboard.
    QString curlCommand();
    // The server path of a logged URL, as the web request tool wants it: the
    // part after the web server's base URL, else the URL's path and query.
    QString serverPath(const QString& url) const;

public slots:
    void onTableClicked(const QModelIndex& index) override;
    void onTableDoubleClicked(const QModelIndex& index) override;
    void onUrlEditTextChanged(const QString& text);
    void onRequestEditTextChanged(const QString& text);
    void onResponseEditTextChanged(const QString& text);
    void onResetFilterClicked();
    void onViewRequestToggled(bool checked);
    void onViewResponseToggled(bool checked);
    void onCopyAsCurlCmdButtonClicked();
    void onCopyAsNewRequestClicked();
    void onModuleCurrentIndexChanged(int index);
    void onNewRequestClicked();

private:
    void showSelectedRow();
    WebRequestWidget* ensureWebRequestWidget();

    std::unique_ptr<Ui::WebLogViewerWidget> m_ui;
    QPointer<WebClient> m_webClient;
    std::unique_ptr<WebRequestWidget> m_webRequestWidget;
    WebLogDatabaseTableModel* m_model = nullptr;
};
