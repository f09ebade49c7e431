/*
 * Builds the filter boxes, table and detail tabs of the viewer and joins them to a
 * ChangeNotificationTableModel it makes itself. Edited filter text goes through a slot that tidies
 * it and hands it to the model; a model reset then goes on to the base class. A clicked row is
 * read from the model by index and its JSON put in the tabs. The constructor fills the boxes
 * before connecting them, so filling them sets no filter, and the filter slots use the model
 * without a null test.
 */
#include "debug/cnlog/ChangeNotificationViewerWidget.h"

#include "dao/KivoUserDao.h"
#include "debug/cnlog/ChangeNotificationTableModel.h"

#include "ui_ChangeNotificationViewerWidget.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QTextEdit>

const QString ChangeNotificationViewerWidget::allEntry = QStringLiteral("< all >");
const QString ChangeNotificationViewerWidget::meSuffix = QStringLiteral(" (Me)");

namespace {

// "< all >" empties the box, which comes back through the slot with "".
bool clearedByAllEntry(QComboBox* box, const QString& text)
{
    // The match is exact, so "< all >" with a blank added is ordinary filter text. On true the
    // slot must stop: setEditText has by then run it again, nested, with the empty text, and that
    // inner call has cleared the filter.
    if (text != ChangeNotificationViewerWidget::allEntry)
        return false;
    box->setEditText(QString());
    return true;
}

} // namespace

ChangeNotificationViewerWidget::ChangeNotificationViewerWidget(QWidget* parent)
    : BaseLogViewerWidget(parent), m_ui(new Ui_ChangeNotificationViewerWidget)
{
    m_ui->setupUi(this);
    m_ui->jsonTabWidget->removeHeadersTab();
    const QString user = KivoUserDao::me(QSqlDatabase::database()).displayName();
    // Without a signed-in user (a support file read on its own) there is no name to show.
    if (!user.isEmpty())
        setWindowTitle(QStringLiteral("%1 (%2)").arg(windowTitle(), user));
    setAcceptDrops(true);

    setSessionComboBox(m_ui->sessionComboBox);
    setSessionRowCountLabel(m_ui->sessionRowCountLabel);
    setAutoReloadCheckBox(m_ui->autoReloadCheckBox);
    setTableView(m_ui->tableView);
    setModel(new ChangeNotificationTableModel(this));

    // The header has sections to size only once the table has its model, so this part stays after
    // setModel.
    QHeaderView* header = m_ui->tableView->horizontalHeader();
    header->resizeSection(ChangeNotificationTableModel::IdColumn, 70);
    // Wide enough for the whole "MM-dd HH:mm:ss" in the desktop's font.
    header->resizeSection(ChangeNotificationTableModel::TimeColumn, 120);
    header->resizeSection(ChangeNotificationTableModel::SubjectColumn, 220);
    header->resizeSection(ChangeNotificationTableModel::KivoIdColumn, 190);
    // The last visible section is the one stretched: with the JSON column hidden, the feature
    // column takes the spare width.
    header->setStretchLastSection(true);
    m_ui->tableView->setColumnHidden(ChangeNotificationTableModel::JsonColumn, true);
    m_ui->tableView->sortByColumn(ChangeNotificationTableModel::IdColumn, Qt::DescendingOrder);
    // The table is what one scans; the detail pane shows one notification.
    m_ui->splitter->setStretchFactor(0, 3);
    m_ui->splitter->setStretchFactor(1, 2);

    m_ui->subjectComboBox->addItems({allEntry, QStringLiteral("presence"), QStringLiteral("user"),
                                     QStringLiteral("group"), QStringLiteral("oncall_group"),
                                     QStringLiteral("multiparty"), QStringLiteral("device"),
                                     QStringLiteral("security_settings"), QStringLiteral("login_credentials")});
    // The first item added to an empty, editable box also becomes its text, so the box is emptied
    // again; the placeholder shows only in an empty box. The form must keep these boxes editable,
    // as lineEdit() is null otherwise.
    m_ui->subjectComboBox->setEditText(QString());
    m_ui->subjectComboBox->lineEdit()->setPlaceholderText(QStringLiteral("type here or select"));
    m_ui->kivoIdComboBox->addItem(allEntry);
    const QString me = KivoUserDao::myKivoId();
    if (!me.isEmpty())
        m_ui->kivoIdComboBox->addItem(me + meSuffix);
    m_ui->kivoIdComboBox->setEditText(QString());
    m_ui->kivoIdComboBox->lineEdit()->setPlaceholderText(QStringLiteral("kivo id or name"));
    m_ui->featureComboBox->setEditText(QString());

    connect(m_ui->subjectComboBox, &QComboBox::editTextChanged, this,
            &ChangeNotificationViewerWidget::onSubjectEditTextChanged);
    connect(m_ui->kivoIdComboBox, &QComboBox::editTextChanged, this,
            &ChangeNotificationViewerWidget::onKivoIdEditTextChanged);
    connect(m_ui->featureComboBox, &QComboBox::editTextChanged, this,
            &ChangeNotificationViewerWidget::onFeatureEditTextChanged);
    connect(m_ui->resetFilterButton, &QPushButton::clicked, this,
            &ChangeNotificationViewerWidget::onResetFilterClicked);
    connect(m_ui->reloadButton, &QPushButton::clicked, this, &BaseLogViewerWidget::reload);
    // The row count follows every reload: new notifications, filters, sorting.
    connect(model(), &QAbstractItemModel::modelReset, this, &BaseLogViewerWidget::onModelReset);
}

ChangeNotificationViewerWidget::~ChangeNotificationViewerWidget()
{
    delete m_ui;
}

ChangeNotificationTableModel* ChangeNotificationViewerWidget::model() const
{
    return qobject_cast<ChangeNotificationTableModel*>(BaseLogViewerWidget::model());
}

void ChangeNotificationViewerWidget::onSubjectEditTextChanged(const QString& text)
{
    if (!clearedByAllEntry(m_ui->subjectComboBox, text))
        model()->setSubjectFilter(text.trimmed());
}

void ChangeNotificationViewerWidget::onKivoIdEditTextChanged(const QString& text)
{
    if (clearedByAllEntry(m_ui->kivoIdComboBox, text))
        return;
    // Trimming comes first so that blanks typed after the mark don't hide it. For "abc (Me) " it
    // leaves "abc (Me)", 8 characters; less the 5 of the suffix that gives "abc". A text without
    // the mark is used whole.
    QString id = text.trimmed();
    // The own-id entry names a stored id only without its mark.
    if (id.endsWith(meSuffix))
        id = id.left(id.size() - meSuffix.size()).trimmed();
    model()->setKivoIdFilter(id);
}

void ChangeNotificationViewerWidget::onFeatureEditTextChanged(const QString& text)
{
    model()->setFeatureFilter(text.trimmed());
}

void ChangeNotificationViewerWidget::onResetFilterClicked()
{
    // Each box that held text signals the change and its own slot clears the filter, so one click
    // can reload the model up to three times. A box already empty sends nothing.
    m_ui->subjectComboBox->setEditText(QString());
    m_ui->kivoIdComboBox->setEditText(QString());
    m_ui->featureComboBox->setEditText(QString());
}

void ChangeNotificationViewerWidget::onTableClicked(const QModelIndex& index)
{
    // The entry belongs to the model's cache, so it is used up within this call and not kept. An
    // invalid index and an unreadable row both end in the empty pane.
    const ChangeNotificationTableModel::Entry* row = index.isValid() && model() ? model()->entry(index) : nullptr;
    if (!row) {
        m_ui->idLabel->setText(QStringLiteral("No row selected"));
        m_ui->jsonTabWidget->setRawData(QString());
        return;
    }
    m_ui->idLabel->setText(QStringLiteral("CN #%1 JSON:").arg(row->id));
    m_ui->jsonTabWidget->setRawData(row->json);
}

void ChangeNotificationViewerWidget::onTableDoubleClicked(const QModelIndex& index)
{
    if (index.column() != ChangeNotificationTableModel::JsonColumn)
        return;
    // Without a parent, the window is freed by its delete-on-close alone. It holds a copy of the
    // text, so it can stay open while the model reloads.
    auto* window = new QTextEdit;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setPlainText(index.data().toString());
    window->show();
}
