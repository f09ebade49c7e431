#pragma once

#include <QAbstractItemModel>

// A model with no rows, no columns and no children: the completion model's
// source while it has none of its own.
class KexiEmptyItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The process's one instance, made on first use and destroyed at exit;
    // null once destroyed.
    static KexiEmptyItemModel* instance();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
