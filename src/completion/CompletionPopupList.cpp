/*
 * Builds a list view for use as a completion popup; it has no parent, so whoever receives it must
 * take ownership.
 */
#include "completion/CompletionPopupList.h"

#include <QListView>

QListView* makeCompletionPopupList(int column)
{
    auto* list = new QListView;
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setModelColumn(column);
    return list;
}
