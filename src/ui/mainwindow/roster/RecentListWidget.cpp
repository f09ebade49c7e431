/*
 * Ties the recent list to its row painter: the constructor installs the delegate that draws the
 * rows, the pattern setter hands the search text on to it, and an arriving avatar repaints the
 * rows that name its owner.
 */
#include "ui/mainwindow/roster/RecentListWidget.h"

#include "ui/mainwindow/roster/RecentItemDelegate.h"
#include "ui/mainwindow/roster/RecentItemRole.h"

#include <QMouseEvent>

RecentListWidget::RecentListWidget(QWidget* parent)
    : QListWidget(parent)
    , m_delegate(new RecentItemDelegate(this))
{
    // setItemDelegate takes no ownership; the delegate is freed as a child of the list.
    setItemDelegate(m_delegate);
}

void RecentListWidget::setHighlightPattern(const QString& pattern)
{
    m_delegate->setHighlightPattern(pattern);
}

QModelIndex RecentListWidget::indexFromItem(const QListWidgetItem* item) const
{
    return QListWidget::indexFromItem(item);
}

void RecentListWidget::onAvatarAvailable(const QString& kivoId)
{
    for (int row = 0; row < count(); ++row) {
        const QListWidgetItem* rowItem = item(row);
        if (rowItem->data(ParticipantIdsRole).toStringList().contains(kivoId, Qt::CaseSensitive))
            viewport()->update(visualItemRect(rowItem));
    }
}

void RecentListWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}
