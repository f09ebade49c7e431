/*
 * Lists the invitations of one direction, rebuilt from the local table at each reload. populate()
 * reads them all, sorts them, keeps those of the current category and fills m_rows and the list
 * widget in step. The row number is the only link between the two: painting, clicks and avatar
 * updates all look entries up by it. Changes reported through the slots lead back to populate(),
 * so no row is edited in place.
 */
#include "ui/mainwindow/roster/InvitationListFrame.h"

#include "ui_InvitationListFrame.h"

#include "dao/InvitationDao.h"
#include "ui/mainwindow/roster/InvitationItemDelegate.h"

#include <algorithm>

InvitationListFrame::InvitationListFrame(QWidget* parent)
    : QFrame(parent), m_ui(std::make_unique<Ui::InvitationListFrame>())
{
    m_ui->setupUi(this);
    m_ui->backButton->hide();
    m_ui->titleLabel->hide();
    m_ui->listWidget->setItemDelegate(new InvitationItemDelegate(this));
    connect(m_ui->backButton, &QPushButton::clicked, this, [this](bool) { emit backClicked(); });
    connect(m_ui->listWidget, &QListWidget::itemClicked, this, &InvitationListFrame::onListItemClicked);
    // Comes last because it already reads the table and fills the list: the widgets must exist,
    // and the default database connection should be open before the frame is built.
    setCategory(Received);
}

// Defined here, where the generated Ui class is complete; unique_ptr needs the full type to delete
// it.
InvitationListFrame::~InvitationListFrame() = default;

QSqlDatabase InvitationListFrame::database()
{
    return QSqlDatabase::database();
}

QListWidget* InvitationListFrame::listWidget() const
{
    return m_ui->listWidget;
}

void InvitationListFrame::setCategory(Category category)
{
    m_category = category;
    // Replaces a title given by setTitle(), so a custom title has to be set after the category.
    m_ui->titleLabel->setText(category == Received ? tr("Received Invitations") : tr("Sent Invitations"));
    populate();
}

void InvitationListFrame::setTitle(const QString& title)
{
    m_ui->titleLabel->setText(title);
}

QString InvitationListFrame::title() const
{
    return m_ui->titleLabel->text();
}

InvitationListFrame::InvitationRowData InvitationListFrame::invitationToRowData(const Invitation& invitation)
{
    InvitationRowData row;
    row.type = UserListModel::UserRow;
    row.kivoId = invitation.contact.kivoId;
    row.displayName = invitation.contact.displayName();
    row.presenceText = Invitation::statusToString(invitation.status);
    // The presence fields of a contact row are reused for the invitation: accepted shows as
    // online, rejected as do not disturb, and the remaining states as offline.
    switch (invitation.status) {
    case Invitation::SentAccepted:
    case Invitation::ReceivedAccepted:
        row.presenceStatus = KivoUser::Online;
        break;
    case Invitation::SentRejected:
    case Invitation::ReceivedRejected:
        row.presenceStatus = KivoUser::DoNotDisturb;
        break;
    default:
        row.presenceStatus = KivoUser::Offline;
        break;
    }
    row.avatarUrl = invitation.contact.avatarUrl;
    row.uuid = invitation.uuid;
    row.status = invitation.status;
    return row;
}

void InvitationListFrame::populate()
{
    // Rows and items are cleared and refilled together, since an entry in only one of them would
    // shift the numbering.
    m_rows.clear();
    m_ui->listWidget->clear();
    QList<Invitation> invitations = InvitationDao::selectAll(database());
    // The table keeps no order: newest first, the uuid breaking ties so a
    // reload never reorders rows of the same time.
    std::sort(invitations.begin(), invitations.end(), [](const Invitation& a, const Invitation& b) {
        if (a.invitedAt != b.invitedAt)
            return a.invitedAt > b.invitedAt;
        return a.uuid < b.uuid;
    });
    for (const Invitation& invitation : invitations) {
        // Skips the other direction: with Sent shown, a received invitation compares true with
        // false and is left out.
        if (invitation.isReceived() != (m_category == Received))
            continue;
        m_rows.append(invitationToRowData(invitation));
        m_ui->listWidget->addItem(m_rows.constLast().displayName);
    }
}

void InvitationListFrame::onInvitationStatusChanged(const QString&)
{
    // The uuid is not needed, as the whole list is read again.
    populate();
}

void InvitationListFrame::onInvitationCreated()
{
    if (m_category == Sent)
        populate();
}

void InvitationListFrame::onInvitationReceived()
{
    if (m_category == Received)
        populate();
}

void InvitationListFrame::onAvatarAvailable(const QString& kivoId)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).kivoId == kivoId) {
            // Asks only for a repaint of the row's area; the row data and the selection stay
            // untouched.
            m_ui->listWidget->viewport()->update(m_ui->listWidget->visualItemRect(m_ui->listWidget->item(i)));
            return;
        }
    }
}

void InvitationListFrame::onListItemClicked(QListWidgetItem* item)
{
    // row() gives -1 for an item that is not in the list, hence the lower bound.
    const int row = m_ui->listWidget->row(item);
    if (row >= 0 && row < m_rows.size())
        emit invitationClicked(m_rows.at(row).uuid);
}
