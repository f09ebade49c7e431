/*
 * Browses database tables, runs typed SELECT statements and exports a decrypted copy of the
 * database. One grid switches between two models: the table model, read on the GUI thread, and the
 * query model, filled with console results. Statements and exports run on the thread pool with
 * their own copies of path and key, then queue the outcome back to the GUI thread, where widgets
 * may be touched. Both kinds of job share one counter that drives the busy bar. The context menu
 * turns the clicked cell into SQL text for the editor.
 */
#include "debug/dbview/DatabaseViewerWidget.h"

#include "debug/dbview/DatabasePerformanceViewer.h"
#include "debug/dbview/SqlResultModel.h"
#include "debug/dbview/SqliteSyntaxHighlighter.h"

#include "db/Database.h"
#include "db/DecryptDatabase.h"
#include "util/ThreadPool.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QSqlTableModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared by every viewer for the life of the process.
QString s_lastDatabaseExportFolder;

// With no database this returns an invalid connection, which QSqlTableModel replaces with Qt's
// default connection.
QSqlDatabase browsingConnection()
{
    // The grid reads through the GUI thread's read-only connection: a table
    // model on it can neither submit nor write by mistake.
    Database* database = Database::instance();
    return database ? database->readOnlyDatabase() : QSqlDatabase();
}

} // namespace

DatabaseViewerWidget::DatabaseViewerWidget(QWidget* parent)
    : QWidget(parent)
    , m_tableModel(new QSqlTableModel(this, browsingConnection()))
    , m_queryModel(new SqlResultModel(this))
{
    buildForm();

    QStringList tables = m_tableModel->database().tables(QSql::Tables);
    std::sort(tables.begin(), tables.end());
    // Adding items selects the first one and emits currentIndexChanged. The signal is connected
    // further down, so opening the viewer reads no table.
    m_tableComboBox->addItems(tables);

    // Changes would stay in the model's cache until submitAll(), which nothing here calls.
    m_tableModel->setEditStrategy(QSqlTableModel::OnManualSubmit);
    m_tableView->setModel(m_tableModel);

    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QTableView::customContextMenuRequested, this,
            &DatabaseViewerWidget::onTableViewCustomMenuRequested);
    connect(m_tableComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onTableCurrentIndexChanged(m_tableComboBox->itemText(index)); });
    connect(m_loadTableButton, &QPushButton::clicked, this, &DatabaseViewerWidget::onLoadTableClicked);
    connect(m_execButton, &QPushButton::clicked, this, &DatabaseViewerWidget::onExecClicked);
    connect(m_viewPerformanceButton, &QPushButton::clicked, this, &DatabaseViewerWidget::onViewPerformanceClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &DatabaseViewerWidget::onExportClicked);
}

DatabaseViewerWidget::~DatabaseViewerWidget()
{
    // The performance window is created without a parent, so it would outlive this widget if it
    // were not deleted here. Deleting null does nothing when it was never opened.
    delete m_performanceViewer;
}

void DatabaseViewerWidget::buildForm()
{
    setObjectName(QStringLiteral("DatabaseViewerWidget"));
    setWindowTitle(tr("Database Viewer"));
    resize(640, 367);

    m_tableComboBox = new QComboBox(this);
    m_tableComboBox->setObjectName(QStringLiteral("tableComboBox"));
    m_loadTableButton = new QPushButton(tr("Load Table"), this);
    m_loadTableButton->setObjectName(QStringLiteral("loadTableButton"));
    m_execButton = new QPushButton(tr("Execute Query"), this);
    m_execButton->setObjectName(QStringLiteral("execButton"));
    m_queryTimeLabel = new QLabel(this);
    m_queryTimeLabel->setObjectName(QStringLiteral("queryTimeLabel"));
    m_busyBar = new QProgressBar(this);
    m_busyBar->setObjectName(QStringLiteral("busyBar"));
    // An empty range makes the bar a moving busy sign, as neither job reports progress.
    m_busyBar->setRange(0, 0);
    m_busyBar->setMaximumWidth(80);
    m_busyBar->setTextVisible(false);
    m_busyBar->hide();
    m_viewPerformanceButton = new QPushButton(tr("View Performance"), this);
    m_viewPerformanceButton->setObjectName(QStringLiteral("viewPerformanceButton"));
    m_exportButton = new QPushButton(tr("Export..."), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Table:"), this));
    row->addWidget(m_tableComboBox);
    row->addWidget(m_loadTableButton);
    row->addWidget(m_execButton);
    row->addWidget(m_queryTimeLabel);
    row->addWidget(m_busyBar);
    row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_viewPerformanceButton);
    row->addWidget(m_exportButton);

    m_queryTextEdit = new QPlainTextEdit(this);
    m_queryTextEdit->setObjectName(QStringLiteral("queryTextEdit"));
    m_queryTextEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    new SqliteSyntaxHighlighter(m_queryTextEdit->document());
    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A header click sorts whichever model the grid shows at that moment.
    m_tableView->setSortingEnabled(true);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(m_queryTextEdit);
    splitter->addWidget(m_tableView);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(new QLabel(tr("SQL query:"), this));
    layout->addWidget(splitter);
}

bool DatabaseViewerWidget::isBusy() const
{
    return m_runningJobs > 0;
}

// Calls must come in pairs, one true at the start of a job and one false at its end. With a query
// and an export running the count is 2; when the query ends it falls to 1 and the bar stays, and
// at 0 it hides.
void DatabaseViewerWidget::setBusy(bool busy)
{
    m_runningJobs += busy ? 1 : -1;
    m_busyBar->setVisible(m_runningJobs > 0);
}

void DatabaseViewerWidget::onTableCurrentIndexChanged(const QString& tableName)
{
    // Drops cached changes of the old table before the model moves to another one.
    m_tableModel->revertAll();
    m_tableModel->setTable(tableName);
    // setTable() only reads the table's columns; the rows arrive with select().
    m_tableModel->select();
    // Needed because a finished query leaves its own model in the grid.
    m_tableView->setModel(m_tableModel);
    m_queryTextEdit->clear();
}

// Choosing the entry that is already current emits no signal, so this button is the way to load
// the first table after opening, or to get back to a table after a query.
void DatabaseViewerWidget::onLoadTableClicked()
{
    onTableCurrentIndexChanged(m_tableComboBox->currentText());
}

void DatabaseViewerWidget::onExecClicked()
{
    const QString statement = m_queryTextEdit->toPlainText().trimmed();
    if (!statement.isEmpty() && !SqlConsole::isAccepted(statement)) {
        ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(),
                           tr("Only single SELECT queries are allowed"));
        return;
    }
    // Path and key are read here on the GUI thread and copied into the job, so the worker uses
    // neither the Database object nor the widget.
    Database* database = Database::instance();
    const QString path = database ? database->databasePath() : QString();
    const QString key = database ? database->encryptionKeyString() : QString();

    m_queryTimeLabel->setText(tr("Running..."));
    m_execButton->setEnabled(false);
    setBusy(true);
    // The worker only carries this pointer along. It is tested on the GUI thread, where the widget
    // is also destroyed, so the widget cannot vanish between the test and the call.
    const QPointer<DatabaseViewerWidget> self(this);
    ThreadPool::staticStart([self, path, key, statement] {
        const SqlConsole::Result result = SqlConsole::run(path, key, statement);
        // qApp is the receiver because it is still there when the viewer has been closed, and it
        // lives in the GUI thread, so the lambda runs there.
        QMetaObject::invokeMethod(
            qApp,
            [self, result] {
                // Closing the viewer does not stop the statement; its result is simply dropped.
                if (self)
                    self->onConsoleFinished(result);
            },
            Qt::QueuedConnection);
    });
}

void DatabaseViewerWidget::onConsoleFinished(const SqlConsole::Result& result)
{
    // Everything is put back before the message box below, whose event loop lets the user go on
    // working or even close the viewer. The box comes last, so no member is used after it.
    setBusy(false);
    m_execButton->setEnabled(true);
    m_queryModel->setResult(result);
    m_tableView->setModel(m_queryModel);
    // Six significant digits: 0.0123456789 shows as "0.0123457 s", and very short times switch to
    // the exponent form, as in "1.234e-05 s".
    m_queryTimeLabel->setText(QString::number(result.seconds, 'g', 6) + QStringLiteral(" s"));
    if (!result.error.isEmpty())
        ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(), result.error);
}

void DatabaseViewerWidget::onViewPerformanceClicked()
{
    // One window is kept and reused. It is reloaded at every click, because it does not refresh
    // itself.
    if (!m_performanceViewer)
        m_performanceViewer = new DatabasePerformanceViewer;
    m_performanceViewer->reload();
    WidgetUtil::showActivateWindow(m_performanceViewer);
}

void DatabaseViewerWidget::onExportClicked()
{
    // Both dialogs below run an event loop in which the viewer can be destroyed, so self is
    // checked after each of them before a member is used.
    const QPointer<DatabaseViewerWidget> self(this);
    const QMessageBox::StandardButton answer = ModalLoop::message(
        QMessageBox::Warning, this, tr("Export database"),
        tr("The exported copy holds all messages and patient data of this user unencrypted: anyone who can "
           "read the file can read them. Keep it only as long as needed and delete it afterwards.\n\nExport "
           "the database?"),
        QMessageBox::Yes | QMessageBox::No);
    if (!self || answer != QMessageBox::Yes)
        return;
    const QString target = ModalLoop::getSaveFileName(this, tr("Export database"), s_lastDatabaseExportFolder,
                                                      tr("Database Files (*.db);;SQLite3 Files (*.sqlite3);;"));
    if (!self || target.isEmpty())
        return;
    // Kept even if the export fails later, so the next attempt starts in the same folder.
    s_lastDatabaseExportFolder = QFileInfo(target).absolutePath();

    Database* database = Database::instance();
    const QString source = database ? database->databasePath() : QString();
    const QString key = database ? database->encryptionKeyString() : QString();
    // Stays off until onExportFinished() turns it on again.
    m_exportButton->setEnabled(false);
    setBusy(true);
    ThreadPool::staticStart([self, source, target, key] {
        // An empty error string stands for success in onExportFinished(). The worker passes it
        // back the same way as a query result.
        const QString error = DecryptDatabase::toPlaintext(source, target, key, QStringList());
        QMetaObject::invokeMethod(
            qApp,
            [self, error] {
                if (self)
                    self->onExportFinished(error);
            },
            Qt::QueuedConnection);
    });
}

// Success shows no message: the bar disappears, unless a query is still running, and the button
// works again.
void DatabaseViewerWidget::onExportFinished(const QString& error)
{
    setBusy(false);
    m_exportButton->setEnabled(true);
    if (!error.isEmpty())
        ModalLoop::message(QMessageBox::Warning, this, tr("Database Export Failed"), error);
}

void DatabaseViewerWidget::onTableViewCustomMenuRequested(QPoint pos)
{
    // Kept in a member because the menu's slots get no position. Beside the cells the index is
    // invalid, and contextValue() then returns an invalid value.
    m_contextIndex = m_tableView->indexAt(pos);
    auto* menu = new QMenu(this);
    connect(menu->addAction(tr("Copy")), &QAction::triggered, this, &DatabaseViewerWidget::onCopyTriggered);
    connect(menu->addAction(tr("Insert into query")), &QAction::triggered, this,
            &DatabaseViewerWidget::onInsertIntoQueryTriggered);
    connect(menu->addAction(tr("Insert 'column = value' into query")), &QAction::triggered, this,
            &DatabaseViewerWidget::onInsertColumnValueIntoQueryTriggered);
    connect(menu->addAction(tr("Select where 'column = value'")), &QAction::triggered, this,
            &DatabaseViewerWidget::onSelectWhereColumnValueTriggered);
    // The menu is a child of this widget and goes with it if the viewer is destroyed while the
    // menu is open. After exec() only this local pointer is used, never a member.
    const QPointer<QMenu> alive(menu);
    // The view reports the position in viewport coordinates, so it is the viewport that maps it to
    // the screen.
    ModalLoop::exec(menu, m_tableView->viewport()->mapToGlobal(pos));
    if (alive)
        alive->deleteLater();
}

QVariant DatabaseViewerWidget::contextValue() const
{
    return m_contextIndex.isValid() ? m_contextIndex.data(Qt::DisplayRole) : QVariant();
}

QString DatabaseViewerWidget::contextHeader() const
{
    // The name comes from the model now in the grid, so after a query it is the result's column
    // name.
    QAbstractItemModel* model = m_tableView->model();
    return model ? model->headerData(m_contextIndex.column(), Qt::Horizontal).toString() : QString();
}

QString DatabaseViewerWidget::columnCondition() const
{
    const QVariant value = contextValue();
    // In SQL "x = NULL" is never true, so an empty cell needs its own form: a null in column title
    // gives "title IS NULL".
    if (!value.isValid() || value.isNull())
        return contextHeader() + QStringLiteral(" IS NULL");
    // Both texts go into a single arg() call. With two chained calls, a "%2" inside the column
    // name would be taken for the second placeholder.
    return QStringLiteral("%1 = %2").arg(contextHeader(), SqlConsole::literal(value));
}

void DatabaseViewerWidget::onCopyTriggered()
{
    // A null value becomes an empty string, which replaces what the clipboard held.
    QApplication::clipboard()->setText(contextValue().toString());
}

void DatabaseViewerWidget::onInsertIntoQueryTriggered()
{
    // The text goes on a new line at the end of the editor, not at the cursor.
    m_queryTextEdit->appendPlainText(SqlConsole::literal(contextValue()));
}

void DatabaseViewerWidget::onInsertColumnValueIntoQueryTriggered()
{
    m_queryTextEdit->appendPlainText(columnCondition());
}

void DatabaseViewerWidget::onSelectWhereColumnValueTriggered()
{
    // The table name comes from the table model, that is, the table loaded last. With chat loaded
    // and a null clicked in column title, the line reads "SELECT * FROM chat WHERE title IS NULL".
    // A single arg() call matters here as well, since the condition can hold any cell text,
    // including "%1".
    m_queryTextEdit->appendPlainText(
        QStringLiteral("SELECT * FROM %1 WHERE %2").arg(m_tableModel->tableName(), columnCondition()));
    // Runs the editor's whole text, not just the line added above.
    onExecClicked();
}
