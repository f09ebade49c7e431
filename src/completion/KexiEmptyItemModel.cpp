/*
 * Answers each item-model query with the same empty value whatever the arguments, and hands out
 * the one shared instance, which Q_GLOBAL_STATIC builds in a thread-safe way on the first call to
 * instance().
 */
#include "completion/KexiEmptyItemModel.h"

#include <QGlobalStatic>

Q_GLOBAL_STATIC(KexiEmptyItemModel, sharedEmptyModel)

KexiEmptyItemModel* KexiEmptyItemModel::instance()
{
    return sharedEmptyModel();
}

QModelIndex KexiEmptyItemModel::index(int, int, const QModelIndex&) const
{
    return QModelIndex();
}

QModelIndex KexiEmptyItemModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int KexiEmptyItemModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int KexiEmptyItemModel::columnCount(const QModelIndex&) const
{
    return 0;
}

bool KexiEmptyItemModel::hasChildren(const QModelIndex&) const
{
    return false;
}

QVariant KexiEmptyItemModel::data(const QModelIndex&, int) const
{
    return QVariant();
}
