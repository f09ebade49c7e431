#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVector>

#include <array>

namespace msgtest {

// One test message: its call id and the four moments of its life, null
// until seen.
struct ChatMessage
{
    QString callId;
    QDateTime sentAt;
    QDateTime wfrAt;
    QDateTime receivedAt;
    QDateTime deliveredAt;
};

// The stress test's table: one row per test message, in the order they were
// sent, and how many rows have reached each moment.
//
// A moment is counted once per message, whoever reports it how often, and
// keeps the time first reported. A moment reported before its message's row
// exists (the receipt can overtake the datagram that announces the message)
// is kept and filled in when the row comes, up to MaxWaiting messages.
class ChatMessageModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column : int {
        SentColumn = 0,
        WfrColumn = 1,
        ReceivedColumn = 2,
        DeliveredColumn = 3,
        CallIdColumn = 4
    };
    // A moment waits only while the datagram that announces its message is
    // on its way over the loopback interface; at the burst's pace this is
    // most of a minute of messages. Reports of ids beyond it, which no test
    // makes, are dropped rather than kept without end.
    static constexpr int MaxWaiting = 1000;

    explicit ChatMessageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // False, and nothing changes, when a row of that call id is there already.
    bool append(const ChatMessage& message);
    // Columns 0 to 3; true when the moment was new to the message (and,
    // for a message without a row, there was room for it to wait).
    bool update(const QString& callId, int column, const QDateTime& time);
    void clear();

    // -1 when none.
    int row(const QString& callId) const;
    const ChatMessage& message(int row) const { return m_rows.at(row); }

    int sentCount() const { return m_counts[SentColumn]; }
    int wfrCount() const { return m_counts[WfrColumn]; }
    int receivedCount() const { return m_counts[ReceivedColumn]; }
    int deliveredCount() const { return m_counts[DeliveredColumn]; }
    // Messages with moments waiting for their rows.
    int waitingCount() const { return m_early.size(); }

private:
    static QDateTime& moment(ChatMessage& message, int column);

    QVector<ChatMessage> m_rows;
    QHash<QString, int> m_rowOf;
    // Moments reported for messages without a row yet.
    QHash<QString, ChatMessage> m_early;
    std::array<int, 4> m_counts{};
};

} // namespace msgtest
