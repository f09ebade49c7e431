/*
 * Connects a viewer's selector, label, check box and table to its model, and moves the model to a
 * log file dropped on the window. A drop is queued; openDroppedFile() then calls openDatabase(),
 * which tests the new connection against the model, switches the model over and only then closes
 * the previous connection. Prompts and message boxes run an event loop in which the widget can be
 * destroyed, so a QPointer is checked before members are used again. The viewer owns the
 * connection it opened and removes it from Qt by name.
 */
#include "debug/logview/BaseLogViewerWidget.h"

#include "debug/logview/BaseLogTableModel.h"
#include "db/DatabaseHelper.h"
#include "qslog/QsLog.h"
#include "util/DragAndDropUtil.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetUtil.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableView>

#include <atomic>

namespace {

const QStringList droppableSuffixes{QStringLiteral("db"), QStringLiteral("sqlite"), QStringLiteral("sqlite3")};
// These are 15 characters, without the zero byte that follows them in a file, so 15 bytes are read
// for the comparison.
const QByteArray plainHeader = QByteArrayLiteral("SQLite format 3");

// One name per opened file: two viewers, or a viewer's next file opened
// before its current one is let go, never share a connection.
QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("BaseLogViewerWidgetConnection-%1").arg(++counter);
}

} // namespace

BaseLogViewerWidget::BaseLogViewerWidget(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

BaseLogViewerWidget::~BaseLogViewerWidget()
{
    // The model, a child of the subclass, still holds a copy of the handle
    // until the children go; the name is removed once they are gone.
    if (m_externalDatabase.isValid()) {
        const QString name = m_externalDatabase.connectionName();
        m_externalDatabase.close();
        m_externalDatabase = QSqlDatabase();
        // Posted to the application object, because a call queued to this widget would be
        // discarded with it. For the same reason only the name is captured.
        QMetaObject::invokeMethod(
            qApp, [name] { QSqlDatabase::removeDatabase(name); }, Qt::QueuedConnection);
    }
}

void BaseLogViewerWidget::setSessionComboBox(QComboBox* box)
{
    m_sessionComboBox = box;
    connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &BaseLogViewerWidget::onSessionCurrentIndexChanged);
}

void BaseLogViewerWidget::setSessionRowCountLabel(QLabel* label)
{
    m_rowCountLabel = label;
}

void BaseLogViewerWidget::setAutoReloadCheckBox(QCheckBox* box)
{
    m_autoReloadCheckBox = box;
}

void BaseLogViewerWidget::setTableView(QTableView* view)
{
    m_tableView = view;
    connect(view, &QTableView::doubleClicked, this, &BaseLogViewerWidget::onTableDoubleClicked);
}

void BaseLogViewerWidget::setModel(BaseLogTableModel* model)
{
    m_model = model;
    connect(model, &BaseLogTableModel::readFailed, this, &BaseLogViewerWidget::onModelReadFailed);
    // No view is attached yet, so no reset is needed around it.
    model->init();
    // A fresh model has sort column -1, so this counts as a change and reloads, running init() a
    // second time, now with a sort column set.
    model->sort(0, Qt::DescendingOrder);
    populateSessionComboBox();
    onModelReset();
    if (m_autoReloadCheckBox) {
        // The clicked signal is not emitted by setChecked(), so showing the model's state here
        // does not call back into the model.
        m_autoReloadCheckBox->setChecked(model->autoReload());
        connect(m_autoReloadCheckBox, &QCheckBox::clicked, model, &BaseLogTableModel::setAutoReload);
    }
    if (m_tableView) {
        // The view gets a new selection model from setModel(), so the connection to it can only be
        // made afterwards.
        m_tableView->setModel(model);
        connect(m_tableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) { onTableClicked(current); });
    }
}

void BaseLogViewerWidget::setDatabase(const QSqlDatabase& database)
{
    if (!m_model)
        return;
    // Cleared before the switch, because the calls below already read the new database and may
    // report its first failure.
    m_readFailureTold = false;
    m_model->setDatabase(database);
    populateSessionComboBox();
    onModelReset();
}

void BaseLogViewerWidget::reload()
{
    if (!m_model)
        return;
    m_model->reload();
    populateSessionComboBox();
}

void BaseLogViewerWidget::populateSessionComboBox()
{
    if (!m_model)
        return;
    const BaseLogTableModel::SessionCounts sessions = m_model->sessionsWithCount();
    if (m_sessionComboBox) {
        // Filled quietly, then the filter set once: each index change on the
        // way would reload the model.
        const QSignalBlocker quiet(m_sessionComboBox);
        m_sessionComboBox->clear();
        m_sessionComboBox->addItem(QStringLiteral("<all>"));
        for (const auto& [session, count] : sessions) {
            const QString start =
                QDateTime::fromSecsSinceEpoch(session).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            m_sessionComboBox->addItem(start + QStringLiteral(" (%1 total)").arg(count), session);
        }
        // The sessions come newest first: with 1700000300 and 1700000000, index 0 is "<all>",
        // index 1 is 1700000300, and the filter below becomes 1700000300.
        m_sessionComboBox->setCurrentIndex(sessions.isEmpty() ? 0 : 1);
    }
    // The blocked signal did not reach onSessionCurrentIndexChanged(), so the filter is set here
    // directly. This also serves a viewer without a selector.
    m_model->setSessionFilter(sessions.isEmpty() ? 0 : sessions.first().first);
}

void BaseLogViewerWidget::onSessionCurrentIndexChanged(int index)
{
    if (!m_model || !m_sessionComboBox)
        return;
    // "<all>" and no entry carry no session: 0, every session.
    m_model->setSessionFilter(m_sessionComboBox->itemData(index).toInt());
}

void BaseLogViewerWidget::onModelReset()
{
    if (m_rowCountLabel && m_model)
        m_rowCountLabel->setText(QStringLiteral("%1 rows").arg(m_model->rowCount()));
    onTableClicked(QModelIndex());
}

void BaseLogViewerWidget::onTableClicked(const QModelIndex&) {}

void BaseLogViewerWidget::onTableDoubleClicked(const QModelIndex&) {}

void BaseLogViewerWidget::onOpenedExternalDatabase() {}

void BaseLogViewerWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (DragAndDropUtil::isFileWithSuffix(event, droppableSuffixes))
        event->acceptProposedAction();
}

void BaseLogViewerWidget::dropEvent(QDropEvent* event)
{
    const QString path = DragAndDropUtil::pathFromDropEvent(event);
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    QMetaObject::invokeMethod(
        this, [this, path] { openDroppedFile(path); }, Qt::QueuedConnection);
}

void BaseLogViewerWidget::openDroppedFile(const QString& path)
{
    const QPointer<BaseLogViewerWidget> guard(this);
    const bool opened = openDatabase(path);
    if (!guard)
        return;
    if (opened) {
        // Kept from the first opened file only: a second one then gives "External X (b.db)" and
        // not a title wrapped around the first one's.
        if (m_savedTitle.isEmpty())
            m_savedTitle = windowTitle();
        setWindowTitle(QStringLiteral("External %1 (%2)").arg(m_savedTitle, path));
        onOpenedExternalDatabase();
    }
    // Runs after a failed opening as well, and being virtual it takes in whatever a subclass adds
    // to its reload.
    reload();
}

bool BaseLogViewerWidget::openDatabase(const QString& path, QString key)
{
    const QPointer<BaseLogViewerWidget> guard(this);
    // A key passed in is used without looking at the file. A cancelled prompt leaves the key
    // empty, and the opening is still tried with that.
    if (key.isEmpty() && isEncryptedDatbaseFile(path)) {
        key = askForDatabaseKey();
        if (!guard)
            return false;
    }
    QSqlDatabase opened;
    QString error;
    // Read-only, and without kxlib's default instance: that is the running
    // session's connection to its main database.
    if (!DatabaseHelper::openDatabase(&opened, path, key, nextConnectionName(), true, false, &error)) {
        showErrorMessageBox(QStringLiteral("%1 cannot be opened as a log database (damaged, not a database, or "
                                           "another key): %2")
                                .arg(path, error));
        return false;
    }
    const QString problem = m_model ? m_model->problemWith(opened) : QString();
    if (!problem.isEmpty()) {
        QLOG_WARN() << "Log viewer cannot show" << path << ":" << problem;
        closeExternalConnection(&opened);
        showErrorMessageBox(problem);
        return false;
    }
    QLOG_SUPPO() << "Log viewer opened the log database" << path;
    // The order matters: the model holds a handle to the previous connection until setDatabase()
    // replaces it, and Qt warns when a connection is removed while a handle to it is in use. For
    // the first file, previous is invalid and closing it does nothing.
    QSqlDatabase previous = m_externalDatabase;
    m_externalDatabase = opened;
    setDatabase(m_externalDatabase);
    closeExternalConnection(&previous);
    return true;
}

bool BaseLogViewerWidget::isEncryptedDatbaseFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QByteArray header = file.read(plainHeader.size());
    file.close();
    // A full plain header has no zero within its 15 bytes and stays whole. A shorter or empty file
    // ends up unequal and counts as encrypted.
    const int zero = header.indexOf('\0');
    if (zero >= 0)
        header.truncate(zero);
    return QString::fromLatin1(header) != QLatin1String(plainHeader);
}

QString BaseLogViewerWidget::askForDatabaseKey()
{
    bool ok = false;
    return ModalLoop::getText(this, WidgetUtil::defaultWindowTitle(), QStringLiteral("Enter database key:"), &ok,
                              QLineEdit::Password);
}

void BaseLogViewerWidget::showErrorMessageBox(const QString& text)
{
    ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("kivoStor Manager"), text);
}

void BaseLogViewerWidget::onModelReadFailed(const QString& text)
{
    if (m_readFailureTold)
        return;
    // Set before the box is queued, so further failures during the same repaint return above and
    // queue no second box.
    m_readFailureTold = true;
    // Looked up now and not when the box appears, so the text names the database that failed even
    // if another is opened in between.
    const QString name = m_model ? m_model->database().databaseName() : QString();
    QLOG_WARN() << "Log viewer cannot read" << name << ":" << text;
    const QString message =
        QStringLiteral("%1 cannot be read, it may be damaged: %2.\nThe rows shown may be incomplete.").arg(name, text);
    const QPointer<BaseLogViewerWidget> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard, message] {
            if (guard)
                guard->showErrorMessageBox(message);
        },
        Qt::QueuedConnection);
}

void BaseLogViewerWidget::closeExternalConnection(QSqlDatabase* connection)
{
    if (!connection->isValid())
        return;
    // The name has to be read before the handle is emptied, and the handle emptied before
    // removeDatabase(). No other handle, such as the model's, may be left by then.
    const QString name = connection->connectionName();
    connection->close();
    *connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
