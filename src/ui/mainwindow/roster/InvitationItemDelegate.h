#pragma once

#include "ui/mainwindow/roster/InvitationListFrame.h"

#include <QStyledItemDelegate>

// Paints row i of the frame's rows as a contact row.
class InvitationListFrame::InvitationItemDelegate : public QStyledItemDelegate
{
public:
    explicit InvitationItemDelegate(InvitationListFrame* frame);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    InvitationListFrame* m_frame;
};
