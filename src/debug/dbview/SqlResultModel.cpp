/*
 * Serves a finished SqlConsole::Result to a table view from its own members. setResult() changes
 * columns and rows inside one model reset, so a view does not see new headers over old rows.
 */
#include "debug/dbview/SqlResultModel.h"

SqlResultModel::SqlResultModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void SqlResultModel::setResult(const SqlConsole::Result& result)
{
    beginResetModel();
    m_columns = result.columns;
    m_rows = result.rows;
    endResetModel();
}

int SqlResultModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a table model answers 0 below a valid parent.
    return parent.isValid() ? 0 : m_rows.size();
}

int SqlResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant SqlResultModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    // value() gives an invalid QVariant, an empty cell, where a row is shorter than the header.
    return m_rows.at(index.row()).value(index.column());
}

QVariant SqlResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    return m_columns.value(section);
}
