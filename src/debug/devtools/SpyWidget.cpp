/*
 * Polls the pointer and the Shift key on a timer and describes the application widget under the
 * pointer. Each tick of onTimerTimedOut() asks m_input for both, and only when the widget differs
 * from the last one does it refresh the labels and have populateTree() rebuild the branch of
 * parents. The static helpers make tree items that belong to nobody until they are added to a tree
 * or to another item.
 */
#include "debug/devtools/SpyWidget.h"

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

QPoint SpyWidget::Input::cursorPosition() const
{
    return QCursor::pos();
}

Qt::KeyboardModifiers SpyWidget::Input::keyboardModifiers() const
{
    // Asked of the window system: Shift is held over other windows too,
    // whose key events this application never sees.
    return QGuiApplication::queryKeyboardModifiers();
}

SpyWidget::SpyWidget(QWidget* parent)
    : QWidget(parent)
    , m_input(std::make_unique<Input>())
    , m_timer(new QTimer(this))
    , m_classNameLabel(new QLabel(QStringLiteral("--"), this))
    , m_objectNameLabel(new QLabel(QStringLiteral("--"), this))
    , m_treeWidget(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("SpyWidget"));
    setWindowTitle(tr("Widget Spy"));
    resize(420, 360);

    auto* hint = new QLabel(tr("Press SHIFT and move mouse over a widget to inspect it"), this);
    hint->setObjectName(QStringLiteral("label_2"));
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);
    auto* classCaption = new QLabel(tr("class:"), this);
    classCaption->setObjectName(QStringLiteral("label"));
    classCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* nameCaption = new QLabel(tr("objectName:"), this);
    nameCaption->setObjectName(QStringLiteral("label_3"));
    nameCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_classNameLabel->setObjectName(QStringLiteral("classNameLabel"));
    m_classNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_objectNameLabel->setObjectName(QStringLiteral("objectNameLabel"));
    m_objectNameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_treeWidget->setObjectName(QStringLiteral("treeWidget"));
    m_treeWidget->setIndentation(5);
    // Two columns, in the order in which widgetToTreeItem() fills its items.
    m_treeWidget->setHeaderLabels({tr("class"), tr("objectName")});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    auto* grid = new QGridLayout;
    grid->addWidget(classCaption, 0, 0);
    grid->addWidget(m_classNameLabel, 0, 1);
    grid->addWidget(nameCaption, 1, 0);
    grid->addWidget(m_objectNameLabel, 1, 1);
    layout->addLayout(grid);
    layout->addWidget(m_treeWidget);

    // Four looks a second. The timer keeps running while the window is hidden; the slot then
    // returns at once.
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &SpyWidget::onTimerTimedOut);
    m_timer->start();
}

SpyWidget::~SpyWidget() = default;

void SpyWidget::setInput(std::unique_ptr<Input> input)
{
    // The former input is destroyed here. The new one must not be null, as each tick with the
    // window visible calls it unchecked.
    m_input = std::move(input);
}

void SpyWidget::onTimerTimedOut()
{
    // Leaving here without Shift keeps the last result, so the pointer can move to the spy's own
    // tree without replacing what it shows.
    if (!isVisible() || !(m_input->keyboardModifiers() & Qt::ShiftModifier))
        return;
    QWidget* widget = QApplication::widgetAt(m_input->cursorPosition());
    // An unchanged widget ends the tick, so the tree is not rebuilt, and a scroll position or
    // selection in it not lost, four times a second.
    if (widget == m_lastWidget)
        return;
    QString className;
    QString objectName;
    if (widget) {
        className = QString::fromLatin1(widget->metaObject()->className());
        objectName = widget->objectName();
        populateTree(widget);
    } else {
        // The pointer has left the application's widgets: the tree is emptied and both labels get
        // empty texts instead of the initial dashes.
        m_treeWidget->clear();
    }
    m_classNameLabel->setText(className);
    m_objectNameLabel->setText(objectName);
    m_lastWidget = widget;
}

void SpyWidget::populateTree(QWidget* widget)
{
    // clear() deletes the items of the former branch, so no pointer to them may be kept from one
    // call to the next.
    m_treeWidget->clear();
    const auto [own, outermost] = widgetToItemTreeBackward(widget);
    // Hands the whole chain to the tree; expanding, selecting and scrolling work only on items
    // that are already in it.
    m_treeWidget->addTopLevelItem(outermost);
    m_treeWidget->expandAll();
    m_treeWidget->setCurrentItem(own);
    m_treeWidget->scrollToItem(own);
}

QTreeWidgetItem* SpyWidget::widgetToTreeItem(QWidget* widget)
{
    return new QTreeWidgetItem(
        QStringList{QString::fromLatin1(widget->metaObject()->className()), widget->objectName()});
}

// Builds the chain from the inside out, with outermost always holding what is built so far. For a
// button in a panel in a window, the panel's item takes the button's, the window's takes the
// panel's, and the result is {button, window}. For a widget without a parent both pointers are the
// same item. The widget must not be null.
std::pair<QTreeWidgetItem*, QTreeWidgetItem*> SpyWidget::widgetToItemTreeBackward(QWidget* widget)
{
    QTreeWidgetItem* own = widgetToTreeItem(widget);
    QTreeWidgetItem* outermost = own;
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        QTreeWidgetItem* item = widgetToTreeItem(parent);
        item->addChild(outermost);
        outermost = item;
    }
    return {own, outermost};
}

QTreeWidgetItem* SpyWidget::widgetToTreeItem(QWidget* widget, bool expand, QWidget* target,
                                             QTreeWidgetItem** targetItem)
{
    QTreeWidgetItem* item = widgetToTreeItem(widget);
    if (expand) {
        const QList<QWidget*> descendants = widget->findChildren<QWidget*>();
        // One test for the whole level: with the target among the descendants each gets a plain
        // item, otherwise each is expanded by the same rule.
        const bool expandBelow = !descendants.contains(target);
        for (QWidget* descendant : descendants)
            item->addChild(widgetToTreeItem(descendant, expandBelow, target, nullptr));
    }
    if (widget == target && targetItem)
        *targetItem = item;
    return item;
}
