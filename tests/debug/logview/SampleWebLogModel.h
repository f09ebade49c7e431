#pragma once

#include "debug/logview/BaseLogTableModel.h"

#include <QCache>
#include <QList>
#include <QString>

// A small concrete log model over web_log (time, URL, code, with a URL
// filter), as the log viewers' own models are built: for the frame's tests,
// its screens and its benchmark.
class SampleWebLogModel : public BaseLogTableModel
{
    Q_OBJECT

public:
    enum Column { Time = 0, Url = 1, Code = 2, ColumnCount = 3 };

    explicit SampleWebLogModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void init() override;
    SessionCounts sessionsWithCount() const override;

    // Rows whose URL contains the text; reloads only on a change.
    void setUrlFilter(const QString& text);

    // What the tests look at.
    int windowsRead() const { return m_windowsRead; }
    const QList<bool>& autoReloadCalls() const { return m_autoReloadCalls; }
    using BaseLogTableModel::boundValues;
    using BaseLogTableModel::countStatement;
    using BaseLogTableModel::selectStatement;
    using BaseLogTableModel::whereClause;

protected:
    void onAutoReloadChanged(bool on) override { m_autoReloadCalls.append(on); }

private:
    struct Row
    {
        qint64 id = 0;
        uint timestamp = 0;
        QString url;
        int responseCode = 0;
    };

    mutable QCache<int, Row> m_cache;
    mutable int m_windowsRead = 0;
    QString m_urlFilter;
    QList<bool> m_autoReloadCalls;
};
