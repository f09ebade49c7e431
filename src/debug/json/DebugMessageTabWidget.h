#pragma once

#include <QSet>
#include <QString>
#include <QTabWidget>

#include <memory>

class JsonModel;
class QTableWidget;

namespace Ui {
class DebugMessageTabWidget;
}

// The detail pane of the log viewers and the web request tool: one logged
// request, reply or notification as "Raw" text, a "Headers" table, pretty
// "JSON" in colour and a searchable "JSON Tree".
//
// The raw text is split at the end of its header block: an empty line
// ("\n\n") for HTTP as the web log records it, "\r\n\r\n" in SIP mode. The
// JSON part is the explicit JSON text when one was set (a SIP message's
// decrypted body), else the body, or the JSON between the web log's
// multipart marker lines. Logged texts can be large: only the tab shown is
// filled, each at most once per text.
//
// GUI thread only.
class DebugMessageTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit DebugMessageTabWidget(QWidget* parent = nullptr);
    ~DebugMessageTabWidget() override;

    // The text to show; the explicit JSON text set before stays.
    void setRawData(const QString& text);
    // The JSON to show instead of the body; an empty text goes back to the body.
    void setJsonData(const QString& text);
    QString jsonData() const;

    // The "Headers" table, filled first when it shows an older text.
    QTableWidget* headersTable();

    // SIP messages: "\r\n\r\n" ends the headers, the request or status line is left out.
    void setSipMode();
    void setHeadersEndDelimeter(const QString& delimiter);
    void setHeadersTabVisible(bool visible);
    // For logs that hold JSON only: the whole raw text is the body.
    void removeHeadersTab();

    // The line the multipart JSON part of a logged upload stands between.
    static const QString multipartJsonMarker;

private:
    void onCurrentTabChanged(int index);
    void onJsonFindCategoryToggled(bool checked);
    void onJsonFindTextEdited(const QString& text);
    void onJsonFindPrevClicked();
    void onJsonFindNextClicked();

    int computeHeadersEndPos() const;
    void updateRawTab();
    void updateHeadersTab();
    void updateJsonTab();
    void updateJsonTreeTab();
    // The flags are those of the find buttons (stepping, forwards); no
    // stepping through the matches is settled, so every trigger searches again.
    void doJsonSearch(bool step, bool forward);
    void markStale(std::initializer_list<const QWidget*> tabs);

    std::unique_ptr<Ui::DebugMessageTabWidget> m_ui;
    bool m_hasHeaders = true;
    QString m_headersEndDelimiter = QStringLiteral("\n\n");
    bool m_sipMode = false;
    JsonModel* m_jsonModel = nullptr;
    QString m_rawData;
    QString m_jsonData;
    // -1: not computed yet, or not found.
    mutable int m_headersEndPos = -1;
    // The tab pages that show the current data.
    QSet<const QWidget*> m_filledTabs;
};
