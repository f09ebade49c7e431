#pragma once

#include "debug/dbview/SqlConsole.h"

#include <QAbstractTableModel>

// The rows of the console's last statement, read on a worker into a
// SqlConsole::Result and shown from there: nothing reads the database on the
// GUI thread while the grid paints or scrolls.
class SqlResultModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit SqlResultModel(QObject* parent = nullptr);

    void setResult(const SqlConsole::Result& result);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
};
