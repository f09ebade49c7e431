#include "ui/mainwindow/roster/RecentItemDelegate.h"

RecentItemDelegate::RecentItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}
