#pragma once

#include <QListWidget>
#include <QString>

class RecentItemDelegate;

// The list of the roster's recent page: rows painted by a RecentItemDelegate
// that it owns, which takes the search highlight pattern from the list. Mouse
// moves are left to the parent (no drag selection, no drag start).
class RecentListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit RecentListWidget(QWidget* parent = nullptr);

    // Stored in the painter; the caller repaints when it changes the rows.
    void setHighlightPattern(const QString& pattern);
    RecentItemDelegate* recentItemDelegate() const { return m_delegate; }

    static QString delegateBeginHighlightMarker() { return QStringLiteral("<delegate_begin_highlight>"); }
    static QString delegateEndHighlightMarker() { return QStringLiteral("<delegate_end_highlight>"); }

    QModelIndex indexFromItem(const QListWidgetItem* item) const;

public slots:
    // Repaints the rows whose participants include the kivo id (case-sensitive).
    void onAvatarAvailable(const QString& kivoId);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    RecentItemDelegate* m_delegate;
};
