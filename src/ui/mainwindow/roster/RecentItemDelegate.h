#pragma once

#include <QString>
#include <QStyledItemDelegate>

// The painter of the recent list's rows. It holds the search highlight
// pattern that the list hands it. The row layout (avatar, title, subject,
// preview, time, unread and muted marks, highlights) comes with the roster;
// until then rows are painted as a styled item delegate paints them.
class RecentItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit RecentItemDelegate(QObject* parent = nullptr);

    QString highlightPattern() const { return m_highlightPattern; }
    void setHighlightPattern(const QString& pattern) { m_highlightPattern = pattern; }

private:
    QString m_highlightPattern;
};
