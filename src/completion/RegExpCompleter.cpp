/*
 * Keeps completion settings and a popup view over the given model. popup() builds the default list
 * when it is first asked for outside inline mode, and setPopup() is the one place where a view,
 * default or custom, is given the model, turned into a popup window and connected. The model is
 * borrowed, while the popup belongs to Private, which deletes it.
 */
#include "completion/RegExpCompleter.h"

#include "completion/CompletionPopupList.h"
#include "completion/RegExpCompleterItemDelegate.h"

#include <QAbstractItemView>
#include <QListView>
#include <QPointer>

class RegExpCompleter::Private
{
public:
    Private(RegExpCompleter* owner, QAbstractItemModel* model) : owner(owner), model(model) {}
    // setPopup() leaves the view without a parent, so no parent widget would delete it.
    ~Private() { delete popup; }

    QObject* owner;
    int maxVisibleItems = 8;
    QCompleter::CompletionMode mode = QCompleter::PopupCompletion;
    int column = 0;
    QAbstractItemView* popup = nullptr;
    // No operation binds a widget: the popup never gets a focus proxy.
    QPointer<QWidget> widget;
    QAbstractItemModel* model;
};

RegExpCompleter::RegExpCompleter(QAbstractItemModel* model, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, model))
{
}

RegExpCompleter::~RegExpCompleter() = default;

void RegExpCompleter::setMaxVisibleItems(int count)
{
    d->maxVisibleItems = count <= 0 ? 1 : count;
}

int RegExpCompleter::maxVisibleItems() const
{
    return d->maxVisibleItems;
}

void RegExpCompleter::setCompletionMode(QCompleter::CompletionMode mode)
{
    d->mode = mode;
}

QCompleter::CompletionMode RegExpCompleter::completionMode() const
{
    return d->mode;
}

void RegExpCompleter::setCompletionColumn(int column)
{
    d->column = column;
}

int RegExpCompleter::completionColumn() const
{
    return d->column;
}

QAbstractItemView* RegExpCompleter::popup() const
{
    // Inline mode just keeps a new popup from being made; one that exists already is still
    // returned.
    if (!d->popup && d->mode != QCompleter::InlineCompletion) {
        const_cast<RegExpCompleter*>(this)->setPopup(makeCompletionPopupList(d->column));
    }
    return d->popup;
}

void RegExpCompleter::setPopup(QAbstractItemView* view)
{
    Q_ASSERT(view);
    if (d->popup) {
        disconnect(d->popup->selectionModel(), nullptr, this, nullptr);
        disconnect(d->popup, nullptr, this, nullptr);
    }
    // Passing the current popup again must not delete it, as it is set up afresh below.
    if (d->popup != view)
        delete d->popup;
    // Done before the selection model is connected below, because setModel() gives the view a new
    // one.
    if (view->model() != d->model)
        view->setModel(d->model);
    view->hide();
    view->setParent(nullptr, Qt::Popup);
    view->setFocusPolicy(Qt::NoFocus);
    if (d->widget) {
        d->widget->setFocusPolicy(d->widget->focusPolicy());
        view->setFocusProxy(d->widget);
    } else {
        view->setFocusProxy(nullptr);
    }
    view->installEventFilter(this);
    // A view does not own its delegate, so the delegate is made its child and goes with it.
    view->setItemDelegate(new RegExpCompleterItemDelegate(view));
    if (auto* list = qobject_cast<QListView*>(view))
        list->setModelColumn(d->column);
    connect(view, &QAbstractItemView::clicked, this, &RegExpCompleter::_q_complete);
    connect(view, &QAbstractItemView::clicked, view, &QWidget::hide);
    if (view->selectionModel())
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &RegExpCompleter::_q_completionSelected);
    d->popup = view;
}

void RegExpCompleter::complete(const QRect&)
{
}

void RegExpCompleter::_q_complete(const QModelIndex&)
{
}

void RegExpCompleter::_q_completionSelected(const QItemSelection&)
{
}
