#pragma once

#include <QDateTime>
#include <QStyledItemDelegate>

#include <functional>

class QListWidget;

// Paints a row of the urgent messages popup: the sender's picture, name and
// the start of the text, and how long ago the message arrived, as of the
// paint. Every row is 66 pixels high.
class UrgentItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // The row height.
    static constexpr int rowHeight = 66;

    // `list` is the list it paints, whose width the rows take.
    UrgentItemDelegate(QListWidget* list, QObject* parent = nullptr);

    // The time the ages are measured to; the system's clock unless a test sets another.
    void setClock(Clock clock);
    QDateTime now() const;

    // "just now", "1 minute ago", "2 hours ago", ... "1 year ago".
    static QString ageText(qint64 seconds);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QListWidget* m_list;
    Clock m_clock;
};
