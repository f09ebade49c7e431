#pragma once

#include <QAbstractTableModel>
#include <QStringList>

namespace kivo::test {

// A quick message list in memory with the model's three columns and its
// slots: filters by a lower-case part, adds at the top, removes a shown row.
// It records what the popup asked of it.
class FakeQuickMessageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit FakeQuickMessageModel(QStringList messages, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_all(std::move(messages))
    {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : shown().size();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() != 0 || index.row() >= shown().size() || role != Qt::DisplayRole)
            return QVariant();
        return shown().at(index.row());
    }

    QString filter() const { return m_filter; }
    const QStringList& all() const { return m_all; }

    QStringList filters;
    QStringList added;
    QList<int> removed;

public slots:
    void setFilter(const QString& text)
    {
        filters << text;
        beginResetModel();
        m_filter = text;
        endResetModel();
    }
    void addNewQuickMessage(const QString& text)
    {
        added << text;
        beginResetModel();
        m_all.prepend(text);
        endResetModel();
    }
    void remove(int row)
    {
        removed << row;
        beginResetModel();
        m_all.removeOne(shown().at(row));
        endResetModel();
    }

private:
    QStringList shown() const
    {
        if (m_filter.isEmpty())
            return m_all;
        QStringList rows;
        for (const QString& message : m_all) {
            if (message.toLower().contains(m_filter))
                rows << message;
        }
        return rows;
    }

    QStringList m_all;
    QString m_filter;
};

} // namespace kivo::test
