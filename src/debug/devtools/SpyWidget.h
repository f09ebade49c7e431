#pragma once

#include <QPoint>
#include <QWidget>

#include <memory>
#include <utility>

class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// "Widget Spy": while it is shown and Shift is held, names the class and
// object name of the application widget under the pointer and shows its
// parent chain as one branch from the top-level window down to it.
class SpyWidget : public QWidget
{
    Q_OBJECT

public:
    // Where the pointer is and which modifier keys are held. The default asks
    // the window system; tests drive the spy through one of their own.
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual QPoint cursorPosition() const;
        virtual Qt::KeyboardModifiers keyboardModifiers() const;
    };

    explicit SpyWidget(QWidget* parent = nullptr);
    ~SpyWidget() override;

    void setInput(std::unique_ptr<Input> input);
    QTimer* timer() const { return m_timer; }

    void populateTree(QWidget* widget);
    // A new item (class name, object name), owned by the caller.
    static QTreeWidgetItem* widgetToTreeItem(QWidget* widget);
    // The widget's own item and the outermost parent's, which holds the chain.
    static std::pair<QTreeWidgetItem*, QTreeWidgetItem*> widgetToItemTreeBackward(QWidget* widget);
    // The widget's item with, when `expand` is set, an item per descendant;
    // the descendants' own items are expanded no further once the target is
    // among them. The target's item is stored in `targetItem` when given.
    static QTreeWidgetItem* widgetToTreeItem(QWidget* widget, bool expand, QWidget* target,
                                             QTreeWidgetItem** targetItem);

public slots:
    void onTimerTimedOut();

private:
    std::unique_ptr<Input> m_input;
    // Only compared with the next widget found, never used.
    const QWidget* m_lastWidget = nullptr;
    QTimer* m_timer;
    QLabel* m_classNameLabel;
    QLabel* m_objectNameLabel;
    QTreeWidget* m_treeWidget;
};
