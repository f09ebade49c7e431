/*
 * Fills a table inside a popup frame, which Qt closes on a click outside it. Rows come either from
 * callers, through addRow or addNewRow followed by setData, or from populate, which discards the
 * rows present and rebuilds them from a message's ids and its stored status history. The table
 * owns each item handed to setItem. The two-cell methods write to columns 0 and 1, so the table
 * needs both columns beforehand.
 */
#include "ui/MessageStatusLogPopup.h"

#include "dao/MessageStatusLogDao.h"
#include "widget/WidgetResources.h"

#include "ui_MessageStatusLogPopup.h"

#include <QDateTime>
#include <QHeaderView>
#include <QSqlDatabase>

namespace {

QTableWidgetItem* cell(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    // Replaces the default item flags, which would allow editing.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

} // namespace

MessageStatusLogPopup::MessageStatusLogPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup), ui(std::make_unique<Ui::MessageStatusLogPopup>())
{
    // The resources have to be there before setupUi builds the widgets that may refer to them.
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    // Ids hold dashes, where wrapping would cut them to their first group.
    ui->tableWidget->setWordWrap(false);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::hide);
}

MessageStatusLogPopup::~MessageStatusLogPopup() = default;

void MessageStatusLogPopup::setWindowTitle(const QString& title)
{
    // The base call is qualified because this method hides it; unqualified, it would call itself
    // without end.
    QFrame::setWindowTitle(title);
    ui->awayMessageLabel->setText(title);
}

void MessageStatusLogPopup::setColumnLabels(const QStringList& labels)
{
    ui->tableWidget->setColumnCount(labels.size());
    ui->tableWidget->setHorizontalHeaderLabels(labels);
    ui->tableWidget->horizontalHeader()->show();
}

void MessageStatusLogPopup::setHorizontalHeader(const QString& first, const QString& second)
{
    ui->tableWidget->horizontalHeader()->show();
    const QString texts[] = {first, second};
    for (int column = 0; column < 2; ++column) {
        QTableWidgetItem* header = ui->tableWidget->horizontalHeaderItem(column);
        if (!header) {
            header = new QTableWidgetItem;
            ui->tableWidget->setHorizontalHeaderItem(column, header);
        }
        header->setText(texts[column]);
    }
}

void MessageStatusLogPopup::addRow(const QString& first, const QString& second)
{
    const int row = addNewRow();
    ui->tableWidget->setItem(row, 0, cell(first, false));
    // The row index decides: after clear() or at the start of populate, the next row added is row
    // 0 again and gets the editable cell.
    ui->tableWidget->setItem(row, 1, cell(second, row == 0));
}

int MessageStatusLogPopup::addNewRow()
{
    const int row = ui->tableWidget->rowCount();
    ui->tableWidget->insertRow(row);
    return row;
}

void MessageStatusLogPopup::setData(int row, int column, const QString& text)
{
    // Replaces the cell's item, so even the editable cell of row 0 becomes read-only.
    ui->tableWidget->setItem(row, column, cell(text, false));
}

int MessageStatusLogPopup::columnCount() const
{
    return ui->tableWidget->columnCount();
}

void MessageStatusLogPopup::clear()
{
    // clearContents() leaves the header items in place, so the column labels survive.
    ui->tableWidget->clearContents();
    ui->tableWidget->setRowCount(0);
}

QString MessageStatusLogPopup::formatDate(uint seconds)
{
    // AP puts hh on the 12-hour clock: at 13:05:09 the hour shows as 01.
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(
        QStringLiteral("MMM dd hh:mm:ss AP"));
}

void MessageStatusLogPopup::populate(int messageId, const QString& messageIdText,
                                     const QString& conversationIdText, int recipientCount)
{
    // The header of the table would stand over the ids as "Time" and
    // "Event": the history's heading goes under the ids instead.
    setHorizontalHeader(QStringLiteral("Time"), QStringLiteral("Event"));
    // Has to follow setHorizontalHeader, which shows the header. The hidden header keeps its
    // items, and they supply the heading texts below.
    ui->tableWidget->horizontalHeader()->hide();
    ui->tableWidget->setRowCount(0);
    addRow(QStringLiteral("Message ID"), messageIdText);
    if (!conversationIdText.isEmpty())
        addRow(QStringLiteral("Conversation ID"), conversationIdText);
    // Names of the people an entry concerns are read on the same connection,
    // so a group message's history names its recipients.
    const QSqlDatabase connection = QSqlDatabase::database();
    const MessageStatusLog log = MessageStatusLogDao::selectOneById(messageId, connection);
    if (log.entries.isEmpty())
        return;
    // With both ids present the heading is row 2 and the first history entry row 3.
    const int heading = addNewRow();
    for (int column = 0; column < 2; ++column) {
        auto* item = new QTableWidgetItem(ui->tableWidget->horizontalHeaderItem(column)->text());
        // Neither selectable nor editable, unlike the items made by cell().
        item->setFlags(Qt::ItemIsEnabled);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setBackground(palette().button());
        ui->tableWidget->setItem(heading, column, item);
    }
    for (const MessageStatusLog::Entry& entry : log.entries)
        addRow(formatDate(entry.timestamp), entry.statusText(recipientCount, connection));
}

QTableWidget* MessageStatusLogPopup::table() const
{
    return ui->tableWidget;
}
