/*
 * Wires the form to the log model: edits and check boxes become model filters, and a clicked row's
 * request or reply goes into the detail tabs. The curl command and the copied request join two
 * sources, the current row's entry for the URL and the tabs for the body, so they depend on
 * onTableClicked() having filled the tabs. The request tool is made on first use and then kept,
 * and its requestSent signal leads back to a reload of the log.
 */
#include "debug/weblog/WebLogViewerWidget.h"

#include "ui_WebLogViewerWidget.h"

#include "dao/KivoUserDao.h"
#include "debug/weblog/CurlCommand.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebRequestWidget.h"
#include "webclient/WebClient.h"
#include "widget/WidgetUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QUrl>

WebLogViewerWidget::WebLogViewerWidget(QWidget* parent)
    : BaseLogViewerWidget(parent), m_ui(std::make_unique<Ui::WebLogViewerWidget>())
{
    m_ui->setupUi(this);
    // Both stay hidden until setWebClient() brings a client to post with.
    m_ui->newRequestButton->hide();
    m_ui->copyAsNewRequestButton->hide();

    setSessionComboBox(m_ui->sessionComboBox);
    setSessionRowCountLabel(m_ui->sessionRowCountLabel);
    setAutoReloadCheckBox(m_ui->autoReloadCheckBox);
    setTableView(m_ui->tableView);
    m_ui->tabWidget->setCurrentIndex(0);

    const QString user = KivoUserDao::me(QSqlDatabase::database()).displayName();
    // Without a signed-in user (a support file read on its own) there is no name to show.
    if (!user.isEmpty())
        setWindowTitle(QStringLiteral("%1 (%2)").arg(windowTitle(), user));

    m_ui->moduleLabel->hide();
    m_ui->moduleComboBox->hide();
    // The item data is the module number that onModuleCurrentIndexChanged() passes on; -1 is the
    // model's value for no module filter.
    m_ui->moduleComboBox->addItem(QStringLiteral("<all>"), -1);
    // The only module the web client records.
    m_ui->moduleComboBox->addItem(QStringLiteral("Kivo"), 0);

    // The widget owns the model as its parent, so the plain pointer m_model stays good for the
    // slots.
    m_model = new WebLogDatabaseTableModel(this);
    setModel(m_model);

    QTableView* table = m_ui->tableView;
    // Six widths for columns 0 to 5, Id to JSON Error. Duration gets none: with Request and
    // Response hidden it is the last visible column and stretches over the rest. The header has
    // columns to size and hide only once a model is set, so this follows setModel().
    const int widths[] = {30, 110, 70, 350, 100, 100};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table->setColumnWidth(column, widths[column]);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnHidden(WebLogDatabaseTableModel::RequestColumn, true);
    table->setColumnHidden(WebLogDatabaseTableModel::ResponseColumn, true);
    // The highest id comes first.
    table->sortByColumn(0, Qt::DescendingOrder);
    // The table is what one scans; the detail pane shows one text.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 2);

    // Fires on each keystroke, and each one that changes the trimmed text reloads the table.
    connect(m_ui->urlComboBox, &QComboBox::editTextChanged, this, &WebLogViewerWidget::onUrlEditTextChanged);
    connect(m_ui->requestComboBox, &QComboBox::editTextChanged, this,
            &WebLogViewerWidget::onRequestEditTextChanged);
    connect(m_ui->responseComboBox, &QComboBox::editTextChanged, this,
            &WebLogViewerWidget::onResponseEditTextChanged);
    connect(m_ui->resetFilterButton, &QPushButton::clicked, this, &WebLogViewerWidget::onResetFilterClicked);
    connect(m_ui->newRequestButton, &QPushButton::clicked, this, &WebLogViewerWidget::onNewRequestClicked);
    connect(m_ui->requestRadioButton, &QRadioButton::toggled, this, &WebLogViewerWidget::onViewRequestToggled);
    connect(m_ui->responseRadioButton, &QRadioButton::toggled, this, &WebLogViewerWidget::onViewResponseToggled);
    connect(m_ui->copyAsNewRequestButton, &QPushButton::clicked, this,
            &WebLogViewerWidget::onCopyAsNewRequestClicked);
    connect(m_ui->copyAsCurlCmdButton, &QPushButton::clicked, this,
            &WebLogViewerWidget::onCopyAsCurlCmdButtonClicked);
    // Connected only after the items were added: the first item put into an empty combo box
    // changes the current index and would already call the slot.
    connect(m_ui->moduleComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &WebLogViewerWidget::onModuleCurrentIndexChanged);
    connect(m_ui->filterErrorsOnlyCheckBox, &QCheckBox::toggled, m_model,
            &WebLogDatabaseTableModel::setHasErrorFilter);
    connect(m_ui->showCompleteUrlsCheckBox, &QCheckBox::toggled, m_model,
            &WebLogDatabaseTableModel::setShowCompleteUrls);
    connect(m_ui->reloadButton, &QPushButton::clicked, this, &BaseLogViewerWidget::reload);
    connect(m_model, &QAbstractItemModel::modelReset, this, &BaseLogViewerWidget::onModelReset);
}

// Defined here because the unique_ptr members need the complete types of the form and the request
// tool to delete them.
WebLogViewerWidget::~WebLogViewerWidget() = default;

void WebLogViewerWidget::setWebClient(WebClient* client)
{
    m_webClient = client;
    m_ui->newRequestButton->setVisible(client != nullptr);
    m_ui->copyAsNewRequestButton->setVisible(client != nullptr);
    // A tool that already exists must follow the change, to null as well; one made later gets the
    // client in ensureWebRequestWidget().
    if (m_webRequestWidget)
        m_webRequestWidget->setWebClient(client);
}

void WebLogViewerWidget::setSingleModuleMode(int module)
{
    m_model->setModuleFilter(module);
    m_model->setShowSessionsContainingCurrentModuleOnly(true);
    m_ui->moduleLabel->hide();
    m_ui->moduleComboBox->hide();
    m_ui->showCompleteUrlsCheckBox->hide();
    // Comes after the module is set, because the model counts sessions for its current module
    // filter.
    populateSessionComboBox();
}

WebLogDatabaseTableModel* WebLogViewerWidget::model() const
{
    return qobject_cast<WebLogDatabaseTableModel*>(BaseLogViewerWidget::model());
}

void WebLogViewerWidget::onTableClicked(const QModelIndex& index)
{
    QString text;
    // The entry is used at once and not kept, since the next window load or reload deletes it.
    const WebLogDatabaseTableModel::Entry* entry = index.isValid() ? m_model->entry(index) : nullptr;
    if (entry) {
        m_ui->requestIdLabel->setText(QStringLiteral("Id #%1 view:").arg(entry->id));
        // Only the text the radio buttons choose is read from the database; the other stays unread
        // until it is asked for.
        text = m_ui->requestRadioButton->isChecked() ? m_model->request(*entry) : m_model->response(*entry);
    } else if (index.isValid()) {
        // The row's window did not load (its error is in the log).
        m_ui->requestIdLabel->setText(QStringLiteral("Row %1 cannot be read").arg(index.row() + 1));
    } else {
        m_ui->requestIdLabel->setText(QStringLiteral("--"));
    }
    // Runs in all three cases. An empty text clears the tabs, so a former row's data does not stay
    // under the new label.
    m_ui->tabWidget->setRawData(text);
}

void WebLogViewerWidget::onTableDoubleClicked(const QModelIndex& index)
{
    if (index.column() != WebLogDatabaseTableModel::RequestColumn &&
        index.column() != WebLogDatabaseTableModel::ResponseColumn)
        return;
    // Without a parent it is a window of its own, and nothing here keeps the pointer, so it has to
    // delete itself on close.
    auto* window = new QPlainTextEdit;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setPlainText(m_model->data(index, Qt::DisplayRole).toString());
    window->show();
}

void WebLogViewerWidget::onUrlEditTextChanged(const QString& text)
{
    // Trimming makes a field of blanks equal to an empty one, and a blank typed at the end causes
    // no reload because the model sees the same value.
    m_model->setUrlFilter(text.trimmed());
}

void WebLogViewerWidget::onRequestEditTextChanged(const QString& text)
{
    m_model->setRequestFilter(text.trimmed());
}

void WebLogViewerWidget::onResponseEditTextChanged(const QString& text)
{
    m_model->setResponseFilter(text.trimmed());
}

void WebLogViewerWidget::onResetFilterClicked()
{
    // Each call goes through editTextChanged and its slot to the model, so each field that held a
    // filter causes a reload of its own. The module and error filters stay as they are.
    m_ui->urlComboBox->setEditText(QString());
    m_ui->requestComboBox->setEditText(QString());
    m_ui->responseComboBox->setEditText(QString());
}

void WebLogViewerWidget::showSelectedRow()
{
    const QModelIndexList selected = m_ui->tableView->selectionModel()->selectedIndexes();
    // The selection lists cells, not rows; the first is enough, as onTableClicked() uses only the
    // row. With nothing selected the detail pane keeps its content.
    if (!selected.isEmpty())
        onTableClicked(selected.first());
}

void WebLogViewerWidget::onViewRequestToggled(bool checked)
{
    // toggled comes from the button switched on and from the one switched off. Acting on the first
    // alone shows the row once per switch.
    if (checked)
        showSelectedRow();
    // curlCommand() takes headers and body from the tabs, so it is offered only while they show a
    // request.
    m_ui->copyAsCurlCmdButton->setVisible(checked);
}

void WebLogViewerWidget::onViewResponseToggled(bool checked)
{
    if (checked)
        showSelectedRow();
}

QString WebLogViewerWidget::curlCommand()
{
    QList<CurlCommand::Header> headers;
    QTableWidget* table = m_ui->tabWidget->headersTable();
    QString method;
    QString url;
    const QModelIndex current = m_ui->tableView->currentIndex();
    if (const WebLogDatabaseTableModel::Entry* entry = current.isValid() ? m_model->entry(current) : nullptr) {
        method = WebLogDatabaseTableModel::verbToString(WebLogDatabaseTableModel::Verb(entry->verb));
        // The complete URL, not the shortened one of the table, since the command must name the
        // server. Without a current row both method and URL stay empty.
        url = entry->url;
    }
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* name = table->item(row, 0);
        const QTableWidgetItem* value = table->item(row, 1);
        // A cell that was never filled has no item, and such a row gives no header.
        if (!name || !value)
            continue;
        // The request line heads the table as a "METHOD: url HTTP/1.1" row:
        // it goes in as -X and the URL, not as a header.
        if (row == 0 && value->text().contains(QLatin1String(" HTTP/1.")))
            continue;
        headers.append({name->text(), value->text()});
    }
    return CurlCommand::build(method, headers, m_ui->tabWidget->jsonData(), url);
}

void WebLogViewerWidget::onCopyAsCurlCmdButtonClicked()
{
    QApplication::clipboard()->setText(curlCommand(), QClipboard::Clipboard);
}

QString WebLogViewerWidget::serverPath(const QString& url) const
{
    // Without a client the base is empty. It has to be ruled out below, because every string
    // starts with the empty one and the whole URL would come back as the path.
    const QString base = m_webClient ? m_webClient->webServerUrl() : QString();
    if (!base.isEmpty() && url.startsWith(base))
        return url.mid(base.size());
    const QUrl parsed(url);
    // Text that is already a bare path counts as relative and is returned unchanged.
    if (!parsed.isValid() || parsed.isRelative())
        return url;
    // Host and port go with the scheme; path, query and fragment stay.
    return parsed.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
}

WebRequestWidget* WebLogViewerWidget::ensureWebRequestWidget()
{
    if (!m_webRequestWidget) {
        m_webRequestWidget = std::make_unique<WebRequestWidget>();
        // A client set before the tool existed could not reach it, so it is handed over here. This
        // also fills in the default body.
        m_webRequestWidget->setWebClient(m_webClient);
        connect(m_webRequestWidget.get(), &WebRequestWidget::requestSent, this, &BaseLogViewerWidget::reload);
    }
    return m_webRequestWidget.get();
}

void WebLogViewerWidget::onNewRequestClicked()
{
    WidgetUtil::showActivateWindow(ensureWebRequestWidget());
}

void WebLogViewerWidget::onCopyAsNewRequestClicked()
{
    // Has to come before setBody(), because making the tool puts the default body into its editor.
    WebRequestWidget* tool = ensureWebRequestWidget();
    const QModelIndex current = m_ui->tableView->currentIndex();
    // Without a readable current row the tool keeps its former path, while the body is still
    // replaced.
    if (const WebLogDatabaseTableModel::Entry* entry = current.isValid() ? m_model->entry(current) : nullptr)
        tool->setPath(serverPath(entry->url));
    tool->setBody(m_ui->tabWidget->jsonData());
    WidgetUtil::showActivateWindow(tool);
}

void WebLogViewerWidget::onModuleCurrentIndexChanged(int index)
{
    m_model->setModuleFilter(m_ui->moduleComboBox->itemData(index).toInt());
}
