#pragma once

#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"

#include <QRect>
#include <QStyledItemDelegate>

// Paints row i of the frame's rows: an 85-pixel column with the hours at the
// left, blue while the member is on call now on today's page (always for the
// "No one is OnCall" row), then the member as the contact list paints them,
// with a round "Notes" button at the lower right when they have notes.
class OnCallGroupUserListFrame::OnCallItemDelegate : public QStyledItemDelegate
{
public:
    static constexpr int hoursColumnWidth = 85;

    explicit OnCallItemDelegate(OnCallGroupUserListFrame* frame);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's "Notes" button is drawn: the text's box grown by 5 pixels
    // each side and 1 above and below, in the row's lower right corner.
    static QRect notesButtonRect(const QRect& rowRect, const QFont& font);

    // The button of the last row painted with notes, and its top relative to that row's.
    QRect lastNotesButtonRect() const { return m_notesButtonRect; }
    int notesButtonTopOffset() const { return m_notesButtonTopOffset; }

private:
    void paintHours(QPainter* painter, const QRect& column, const QString& text, bool highlighted) const;

    OnCallGroupUserListFrame* m_frame;
    mutable QRect m_notesButtonRect;
    mutable int m_notesButtonTopOffset = 0;
};
