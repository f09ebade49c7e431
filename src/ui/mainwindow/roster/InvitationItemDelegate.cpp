/*
 * Draws each invitation from the frame's rows by row number, not from the list item's own data,
 * using the contact list's painting and row height.
 */
#include "ui/mainwindow/roster/InvitationItemDelegate.h"

#include "ui/mainwindow/roster/ContactListView.h"

#include <QStyle>

InvitationListFrame::InvitationItemDelegate::InvitationItemDelegate(InvitationListFrame* frame)
    : QStyledItemDelegate(frame), m_frame(frame)
{
}

void InvitationListFrame::InvitationItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const
{
    const QVector<InvitationRowData>& rows = m_frame->rows();
    // A list row without a matching entry is left unpainted, as reading it would run past the end
    // of the vector.
    if (index.row() < 0 || index.row() >= rows.size())
        return;
    ContactListView::paintContact(painter, option, option.state.testFlag(QStyle::State_Selected),
                                  rows.at(index.row()));
}

QSize InvitationListFrame::InvitationItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                                            const QModelIndex&) const
{
    // Asked for once, at the first call, and reused by all later ones.
    static const int height = ContactListView::contactRowHeight();
    return QSize(option.rect.width(), height);
}
