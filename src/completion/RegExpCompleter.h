#pragma once

#include <QCompleter>
#include <QObject>
#include <QRect>

#include <memory>

class QAbstractItemModel;
class QAbstractItemView;
class QItemSelection;
class QModelIndex;

// A lightweight completer facade with a popup of its own. It only keeps its
// settings and its popup: completing and choosing do nothing, so its signals
// never fire. Nothing in the client creates one; the recipient field uses
// KexiCompleter.
class RegExpCompleter : public QObject
{
    Q_OBJECT

public:
    RegExpCompleter(QAbstractItemModel* model, QObject* parent = nullptr);
    ~RegExpCompleter() override;

    // A count of 0 or less is kept as 1.
    void setMaxVisibleItems(int count);
    int maxVisibleItems() const;
    void setCompletionMode(QCompleter::CompletionMode mode);
    QCompleter::CompletionMode completionMode() const;
    // An existing popup keeps its model column.
    void setCompletionColumn(int column);
    int completionColumn() const;

    // Made on first need; null in inline mode.
    QAbstractItemView* popup() const;
    // The facade owns the view from now on; a click on a row hides it.
    void setPopup(QAbstractItemView* view);

public slots:
    void complete(const QRect& rect = QRect());

signals:
    void activated(const QString& text);
    void highlighted(const QString& text);
    void activated(const QModelIndex& index);
    void highlighted(const QModelIndex& index);

private slots:
    void _q_complete(const QModelIndex& index);
    void _q_completionSelected(const QItemSelection& selected);

private:
    class Private;
    std::unique_ptr<Private> d;
};
