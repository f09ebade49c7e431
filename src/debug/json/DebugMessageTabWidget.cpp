/*
 * Shows one logged message as raw text, a header table, indented JSON and a JSON tree. Tabs are
 * filled lazily: the setters store the text, drop the affected tabs from m_filledTabs and call
 * onCurrentTabChanged(), which fills the current tab if it is not marked as filled; the others
 * wait until they are opened. computeHeadersEndPos() finds where the headers stop and caches the
 * place, and both the header table and jsonData() cut the raw text there. Whatever changes the
 * text, the delimiter or the presence of headers must therefore reset m_headersEndPos as well as
 * the marks.
 */
#include "debug/json/DebugMessageTabWidget.h"

#include "debug/json/JsonModel.h"
#include "debug/json/JsonSyntaxHighlighter.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"
#include "ui_DebugMessageTabWidget.h"

#include <QHeaderView>
#include <QTableWidgetItem>

#include <algorithm>

// The line break is part of the marker, so a cut after it starts at the first character of the
// part.
const QString DebugMessageTabWidget::multipartJsonMarker = QStringLiteral("---multipart-json-part---\n");

namespace {

// The web client logs the JSON part of an upload with the part's own headers
// before it, ended by an empty line: those are no JSON.
QString withoutPartHeaders(const QString& part)
{
    if (!part.startsWith(QLatin1String("Content-Disposition: "), Qt::CaseInsensitive))
        return part;
    // Without an empty line the end of the headers is unknown, and the part is returned whole.
    const int end = part.indexOf(QLatin1String("\n\n"));
    return end < 0 ? part : part.mid(end + 2);
}

} // namespace

DebugMessageTabWidget::DebugMessageTabWidget(QWidget* parent)
    : QTabWidget(parent), m_ui(std::make_unique<Ui::DebugMessageTabWidget>())
{
    m_ui->setupUi(this);
    setCurrentWidget(m_ui->rawTab);
    new JsonSyntaxHighlighter(m_ui->jsonTextEdit->document());
    m_jsonModel = new JsonModel(this);
    m_ui->jsonTreeView->setModel(m_jsonModel);
    // Comes after setModel(), because the header has no columns to size before it.
    m_ui->jsonTreeView->setColumnWidth(0, 300);

    connect(m_ui->jsonFindKeyRadioButton, &QRadioButton::toggled, this,
            &DebugMessageTabWidget::onJsonFindCategoryToggled);
    connect(m_ui->jsonFindValueRadioButton, &QRadioButton::toggled, this,
            &DebugMessageTabWidget::onJsonFindCategoryToggled);
    connect(m_ui->jsonFindPathRadioButton, &QRadioButton::toggled, this,
            &DebugMessageTabWidget::onJsonFindCategoryToggled);
    connect(m_ui->jsonFindLineEdit, &QLineEdit::textEdited, this, &DebugMessageTabWidget::onJsonFindTextEdited);
    connect(m_ui->jsonFindPrevButton, &QPushButton::clicked, this, &DebugMessageTabWidget::onJsonFindPrevClicked);
    connect(m_ui->jsonFindNextButton, &QPushButton::clicked, this, &DebugMessageTabWidget::onJsonFindNextClicked);
    // Connected last, so that choosing the raw tab above does not start a fill while the form is
    // still being set up.
    connect(this, &QTabWidget::currentChanged, this, &DebugMessageTabWidget::onCurrentTabChanged);
}

// Defined here, where Ui::DebugMessageTabWidget is a complete type, as the unique_ptr needs to
// delete it.
DebugMessageTabWidget::~DebugMessageTabWidget() = default;

// Leaves m_jsonData alone: a text given to setJsonData() goes on taking precedence in jsonData()
// until it is replaced by an empty one.
void DebugMessageTabWidget::setRawData(const QString& text)
{
    m_rawData = text;
    m_headersEndPos = -1;
    m_filledTabs.clear();
    onCurrentTabChanged(currentIndex());
}

void DebugMessageTabWidget::setJsonData(const QString& text)
{
    m_jsonData = text;
    // The raw and header tabs do not depend on this text and keep their marks.
    markStale({m_ui->jsonTab, m_ui->jsonTreeTab});
    onCurrentTabChanged(currentIndex());
}

void DebugMessageTabWidget::markStale(std::initializer_list<const QWidget*> tabs)
{
    for (const QWidget* tab : tabs)
        m_filledTabs.remove(tab);
}

// Picks the JSON in order of precedence: the text set explicitly, the whole raw text if no header
// end is found, else what follows the delimiter. With "\n\n" as delimiter, "A: 1\n\n{}" has its
// end at 4, and the body from 6 is "{}". Of a body that opens with the multipart marker only the
// first part is taken, up to the next marker or the end.
QString DebugMessageTabWidget::jsonData() const
{
    if (!m_jsonData.isEmpty())
        return m_jsonData;
    const int end = computeHeadersEndPos();
    if (end == -1)
        return m_rawData;
    const QString body = m_rawData.mid(end + m_headersEndDelimiter.size());
    if (!body.startsWith(multipartJsonMarker))
        return body;
    const int start = multipartJsonMarker.size();
    const int close = body.indexOf(multipartJsonMarker, start);
    return withoutPartHeaders(close < 0 ? body.mid(start) : body.mid(start, close - start));
}

QTableWidget* DebugMessageTabWidget::headersTable()
{
    // The table may not have been filled yet if its tab was never opened, so a direct reader has
    // it filled here.
    if (!m_filledTabs.contains(m_ui->headersTab))
        updateHeadersTab();
    return m_ui->headersTableWidget;
}

void DebugMessageTabWidget::setSipMode()
{
    // Set before the delimiter, because that call may refill the header tab at once and the
    // parsing depends on this flag.
    m_sipMode = true;
    setHeadersEndDelimeter(QStringLiteral("\r\n\r\n"));
}

void DebugMessageTabWidget::setHeadersEndDelimeter(const QString& delimiter)
{
    m_headersEndDelimiter = delimiter;
    // A position found for another delimiter means nothing for this one.
    m_headersEndPos = -1;
    m_filledTabs.clear();
    onCurrentTabChanged(currentIndex());
}

// Only shows or hides the page; the headers are still cut from the body, unlike after
// removeHeadersTab(). removeTab() does not delete the page, so it can be inserted again later.
void DebugMessageTabWidget::setHeadersTabVisible(bool visible)
{
    const int index = indexOf(m_ui->headersTab);
    if ((index >= 0) == visible)
        return;
    if (visible)
        insertTab(1, m_ui->headersTab, QStringLiteral("Headers"));
    else
        removeTab(index);
}

void DebugMessageTabWidget::removeHeadersTab()
{
    // The state changes before the tab goes, as removing the current tab switches to another,
    // which is then filled from this state. From here on the whole raw text counts as body.
    m_hasHeaders = false;
    m_headersEndPos = -1;
    markStale({m_ui->jsonTab, m_ui->jsonTreeTab});
    const int index = indexOf(m_ui->headersTab);
    if (index >= 0)
        removeTab(index);
    onCurrentTabChanged(currentIndex());
}

int DebugMessageTabWidget::computeHeadersEndPos() const
{
    // -1 stands for both "not searched yet" and "not found", so a text without the delimiter is
    // searched again on each call. Without headers the value stays -1.
    if (!m_hasHeaders || m_headersEndPos >= 0)
        return m_headersEndPos;
    m_headersEndPos = m_rawData.indexOf(m_headersEndDelimiter, 0, Qt::CaseSensitive);
    return m_headersEndPos;
}

void DebugMessageTabWidget::onCurrentTabChanged(int index)
{
    // Null when there is no current tab, whose index is -1.
    const QWidget* tab = widget(index);
    if (!tab || m_filledTabs.contains(tab))
        return;
    if (tab == m_ui->rawTab)
        updateRawTab();
    else if (tab == m_ui->headersTab)
        updateHeadersTab();
    else if (tab == m_ui->jsonTab)
        updateJsonTab();
    else if (tab == m_ui->jsonTreeTab)
        updateJsonTreeTab();
}

void DebugMessageTabWidget::updateRawTab()
{
    m_filledTabs.insert(m_ui->rawTab);
    m_ui->rawTextEdit->setPlainText(m_rawData);
}

void DebugMessageTabWidget::updateHeadersTab()
{
    m_filledTabs.insert(m_ui->headersTab);
    if (!m_hasHeaders)
        return;
    QTableWidget* table = m_ui->headersTableWidget;
    table->clearContents();
    table->setRowCount(0);
    const int end = computeHeadersEndPos();
    if (end == -1)
        return;

    QString block = m_rawData.left(end);
    QString topLine;
    QStringList lines;
    if (m_sipMode) {
        // Reduced to plain line breaks first, or each line split below would keep its carriage
        // return. split() returns at least one element, so there is a first line to remove.
        block.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        lines = block.split(QLatin1Char('\n'));
        // The request or status line is no header.
        lines.removeFirst();
    } else {
        lines = block.split(QLatin1Char('\n'));
        const QString& first = lines.first();
        // The ": " test keeps an ordinary header whose value ends in "HTTP/1.1" from being taken
        // for the request line.
        if ((first.endsWith(QLatin1String("HTTP/1.1")) || first.endsWith(QLatin1String("HTTP/1.0"))) &&
            !first.contains(QLatin1String(": "))) {
            // "POST /path HTTP/1.1" reads as the method and the rest.
            topLine = first;
            const int space = topLine.indexOf(QLatin1Char(' '));
            if (space >= 0)
                topLine.replace(space, 1, QStringLiteral(": "));
            // first refers into lines and is invalid after this; topLine holds its own copy.
            lines.removeFirst();
        }
    }
    // Whole lines are compared, so headers of the same name are ordered by value; lines that
    // differ only in case keep their order in the message.
    std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Added after the sort, which would otherwise move it among the headers.
    if (!topLine.isEmpty())
        lines.prepend(topLine);

    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        table->setRowCount(i + 1);
        // Only the first ": " splits: "A: b: c" gives "A" and "b: c". A line without one goes
        // whole into the first column.
        const int separator = line.indexOf(QLatin1String(": "));
        table->setItem(i, 0, new QTableWidgetItem(separator < 0 ? line : line.left(separator)));
        table->setItem(i, 1, new QTableWidgetItem(separator < 0 ? QString() : line.mid(separator + 2)));
    }
    // Header names are short but many pass the default width; cut, they read alike.
    table->resizeColumnToContents(0);
}

void DebugMessageTabWidget::updateJsonTab()
{
    m_filledTabs.insert(m_ui->jsonTab);
    const QString json = jsonData();
    QString shown = json;
    if (!json.isEmpty()) {
        // An empty result leaves the text as it came, so content that could not be formatted can
        // still be read.
        const std::string pretty = rapidjson::helper::prettify(json.toUtf8().constData());
        if (!pretty.empty())
            shown = QString::fromStdString(pretty);
    }
    m_ui->jsonTextEdit->setPlainText(shown);
}

void DebugMessageTabWidget::updateJsonTreeTab()
{
    m_filledTabs.insert(m_ui->jsonTreeTab);
    m_jsonModel->parse(jsonData());
    // Follows parse(), since only rows already in the model can be expanded.
    m_ui->jsonTreeView->expandAll();
}

void DebugMessageTabWidget::onJsonFindCategoryToggled(bool checked)
{
    // Each change of category unchecks one button and checks another: search once.
    if (checked)
        doJsonSearch(false, false);
}

void DebugMessageTabWidget::onJsonFindTextEdited(const QString&)
{
    doJsonSearch(false, false);
}

void DebugMessageTabWidget::onJsonFindPrevClicked()
{
    doJsonSearch(true, false);
}

void DebugMessageTabWidget::onJsonFindNextClicked()
{
    doJsonSearch(true, true);
}

void DebugMessageTabWidget::doJsonSearch(bool, bool)
{
    // Blanks alone count as no search, which shows "-/-"; a search that finds nothing shows "-/0".
    const QString text = m_ui->jsonFindLineEdit->text().trimmed();
    if (text.isEmpty()) {
        m_jsonModel->clearSearch();
        m_ui->jsonFindResultCountLabel->setText(QStringLiteral("-/-"));
    } else {
        int found = 0;
        if (m_ui->jsonFindKeyRadioButton->isChecked())
            found = m_jsonModel->findKey(text);
        else if (m_ui->jsonFindValueRadioButton->isChecked())
            found = m_jsonModel->findValue(text);
        else
            // No path search is settled: the marks of a key or value search go.
            m_jsonModel->clearSearch();
        m_ui->jsonFindResultCountLabel->setText(QStringLiteral("-/%1").arg(found));
    }
    m_ui->jsonTreeView->expandAll();
}
