/*
 * Connects the filter boxes, the table and the detail tabs of the SIP log window to its table
 * model. A change in a filter box goes to the model, which reloads; choosing a row or another view
 * type ends in onTableClicked, which reads the entry's texts and fills the raw and JSON tabs. The
 * context menu works on a copy of an entry and hands one text to saveToFile. The menu and the
 * dialogs run event loops of their own, during which rows can move and the window can go away.
 */
#include "debug/siplog/SipLogViewerWidget.h"

#include "dao/KivoUserDao.h"
#include "debug/siplog/SipLogDatabaseTableModel.h"
#include "qslog/QsLog.h"
#include "widget/ModalLoop.h"

#include "ui_SipLogViewerWidget.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QSqlDatabase>

SipLogViewerWidget::SipLogViewerWidget(QWidget* parent) : BaseLogViewerWidget(parent), m_ui(new Ui_SipLogViewerWidget)
{
    m_ui->setupUi(this);
    m_ui->tabWidget->setCurrentIndex(0);
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("%1 (%2)").arg(windowTitle(),
                                                  KivoUserDao::me(QSqlDatabase::database()).displayName()));
    m_ui->tabWidget->setSipMode();

    setSessionComboBox(m_ui->sessionComboBox);
    setSessionRowCountLabel(m_ui->sessionRowCountLabel);
    setAutoReloadCheckBox(m_ui->autoReloadCheckBox);
    setTableView(m_ui->tableView);
    setModel(new SipLogDatabaseTableModel(this));

    QHeaderView* header = m_ui->tableView->horizontalHeader();
    header->resizeSection(SipLogDatabaseTableModel::SeqIdColumn, 30);
    header->resizeSection(SipLogDatabaseTableModel::TimeColumn, 110);
    header->resizeSection(SipLogDatabaseTableModel::DirectionColumn, 35);
    header->resizeSection(SipLogDatabaseTableModel::MethodColumn, 80);
    header->resizeSection(SipLogDatabaseTableModel::DurationColumn, 70);
    header->resizeSection(SipLogDatabaseTableModel::StatusColumn, 50);
    header->setStretchLastSection(true);
    m_ui->tableView->sortByColumn(SipLogDatabaseTableModel::SeqIdColumn, Qt::DescendingOrder);

    m_ui->tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tableView, &QWidget::customContextMenuRequested, this,
            &SipLogViewerWidget::onTableContextMenuRequested);
    connect(m_ui->directionComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SipLogViewerWidget::onDirectionCurrentIndexChanged);
    connect(m_ui->methodComboBox, &QComboBox::editTextChanged, this, &SipLogViewerWidget::onMethodEditTextChanged);
    connect(m_ui->fromComboBox, &QComboBox::editTextChanged, this, &SipLogViewerWidget::onFromEditTextChanged);
    connect(m_ui->toComboBox, &QComboBox::editTextChanged, this, &SipLogViewerWidget::onToEditTextChanged);
    connect(m_ui->callIdComboBox, &QComboBox::editTextChanged, this, &SipLogViewerWidget::onCallIdEditTextChanged);
    connect(m_ui->resetFilterButton, &QPushButton::clicked, this, &SipLogViewerWidget::onResetFilterClicked);
    for (QRadioButton* button : {m_ui->requestRadioButton, m_ui->responseRadioButton, m_ui->debugExtraRadioButton})
        connect(button, &QRadioButton::toggled, this, &SipLogViewerWidget::onViewTypeToggled);
    // model() is the receiver here, so setModel has to come before this connection.
    connect(m_ui->filterErrorsOnlyCheckBox, &QCheckBox::toggled, model(),
            &SipLogDatabaseTableModel::setHasErrorFilter);
    connect(m_ui->reloadButton, &QPushButton::clicked, this, &SipLogViewerWidget::reload);
    connect(m_ui->tableView, &QTableView::doubleClicked, this, &SipLogViewerWidget::onTableDoubleClicked);
}

SipLogViewerWidget::~SipLogViewerWidget()
{
    delete m_ui;
}

SipLogDatabaseTableModel* SipLogViewerWidget::model() const
{
    // Gives null when the base class holds no model or one of another type.
    return qobject_cast<SipLogDatabaseTableModel*>(BaseLogViewerWidget::model());
}

void SipLogViewerWidget::onTableClicked(const QModelIndex& index)
{
    // The entry belongs to the model's cache, so the pointer is used within this call and not
    // kept.
    SipLogDatabaseTableModel::Entry* row = index.isValid() && model() ? model()->entry(index) : nullptr;
    if (!row) {
        // No row chosen, or it could not be read.
        m_ui->requestIdLabel->setText(index.isValid() ? QStringLiteral("Row cannot be read") : QStringLiteral("--"));
        m_ui->tabWidget->setRawData(QString());
        m_ui->tabWidget->setJsonData(QString());
        return;
    }
    m_ui->requestIdLabel->setText(QStringLiteral("Id #%1 view:").arg(row->sequenceId));
    QString raw;
    QString json;
    if (m_ui->responseRadioButton->isChecked()) {
        raw = row->response();
        json = row->responseBody();
    } else if (m_ui->debugExtraRadioButton->isChecked()) {
        // The debug text is not split into headers and body, so both tabs receive it whole.
        raw = row->debugExtra();
        json = raw;
    } else {
        raw = row->request();
        json = row->plainTextRequestBody();
    }
    m_ui->tabWidget->setRawData(raw);
    m_ui->tabWidget->setJsonData(json);
}

void SipLogViewerWidget::onTableDoubleClicked(const QModelIndex&) {}

void SipLogViewerWidget::onDirectionCurrentIndexChanged(int index)
{
    // The box's index is one ahead of the model's value: 0 becomes -1 (both directions), 1 becomes
    // 0 (In) and 2 becomes 1 (Out).
    model()->setDirectionFilter(index - 1);
}

void SipLogViewerWidget::onMethodEditTextChanged(const QString& value)
{
    model()->setMethodFilter(value);
}

void SipLogViewerWidget::onFromEditTextChanged(const QString& value)
{
    model()->setFromFilter(value);
}

void SipLogViewerWidget::onToEditTextChanged(const QString& value)
{
    model()->setToFilter(value);
}

void SipLogViewerWidget::onCallIdEditTextChanged(const QString& value)
{
    model()->setCallIdFilter(value);
}

void SipLogViewerWidget::onResetFilterClicked()
{
    // Just the widgets are reset here; their change signals carry the values to the model. A field
    // already at its default sends no signal and so causes no reload. The errors-only box keeps
    // its state.
    m_ui->directionComboBox->setCurrentIndex(0);
    m_ui->methodComboBox->setEditText(QString());
    m_ui->fromComboBox->setEditText(QString());
    m_ui->toComboBox->setEditText(QString());
    m_ui->callIdComboBox->setEditText(QString());
}

void SipLogViewerWidget::onViewTypeToggled(bool checked)
{
    // Switching from one button to another sends two signals, one for the button going off and one
    // for the button going on. Acting on the second alone fills the tabs once.
    if (!checked)
        return;
    // Any selected cell will do, since entry looks only at the index's row.
    const QModelIndexList selected = m_ui->tableView->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        onTableClicked(selected.first());
    // sender() tells the buttons apart only while one of their signals is being handled, so this
    // slot is meant to be reached through its connections.
    m_ui->tabWidget->setHeadersTabVisible(sender() != m_ui->debugExtraRadioButton);
}

// The chosen text is read after the menu closes, by the row id kept in the copied entry, so it
// belongs to the clicked message even if the table has been reloaded since.
void SipLogViewerWidget::onTableContextMenuRequested(const QPoint& pos)
{
    // A click below the last row gives an invalid index, hence no entry and no menu.
    const SipLogDatabaseTableModel::Entry* clicked = model()->entry(m_ui->tableView->indexAt(pos));
    if (!clicked)
        return;
    // The entry itself, not its row number: an automatic reload while the
    // menu or the file dialog is open moves the rows under it.
    SipLogDatabaseTableModel::Entry entry = *clicked;
    QMenu menu(this);
    QAction* saveRequest = menu.addAction(QStringLiteral("Save request as..."));
    QAction* saveResponse = menu.addAction(QStringLiteral("Save response as..."));
    const QPointer<SipLogViewerWidget> guard(this);
    QAction* chosen = ModalLoop::exec(&menu, m_ui->tableView->viewport()->mapToGlobal(pos));
    if (!guard || !chosen)
        return;
    // Saving asks for a file: from here, after the menu's own loop has ended.
    if (chosen == saveRequest)
        saveToFile(QStringLiteral("request"), entry.request());
    else if (chosen == saveResponse)
        saveToFile(QStringLiteral("response"), entry.response());
}

void SipLogViewerWidget::saveToFile(const QString& what, const QString& text)
{
    // The window can be destroyed while the file dialog is open. The guard is then null, and the
    // function returns before it touches a member.
    const QPointer<SipLogViewerWidget> guard(this);
    const QString path = ModalLoop::getSaveFileName(this, QStringLiteral("Save %1 as").arg(what), m_lastSaveDirectory,
                                                    QStringLiteral("Text Files (*.txt);;"));
    if (!guard || path.isEmpty())
        return;
    // Remembered before the write, so the next dialog starts in this folder even if this save
    // fails.
    m_lastSaveDirectory = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    // Encoded first because write reports bytes, not characters: "é" is one character but two
    // bytes.
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed or short
    // write leaves an existing file as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    const QString error = file.errorString();
    QLOG_ERROR() << "Cannot save the SIP" << what << "file";
    ModalLoop::message(QMessageBox::Warning, this, windowTitle(),
                       QStringLiteral("The %1 could not be saved to %2:\n%3")
                           .arg(what, QDir::toNativeSeparators(path), error));
}
