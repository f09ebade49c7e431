/*
 * Offers completions for typed text from a model, in a popup or inline. The settings live in the
 * private object, which the proxy model also reads. A prefix is split into parts and filtered by
 * the proxy's engine, and the popup shows the proxy's rows. Settings that change the matching
 * rebuild the engine, then filter or invalidate again, so a new setting of that kind must do the
 * same. The popup is created on first demand and belongs to the completer.
 */
#include "completion/KexiCompleter.h"

#include "completion/CompletionPopupList.h"
#include "completion/KexiCompleterItemDelegate.h"
#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiCompletionEngine.h"
#include "completion/KexiCompletionModel.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDirModel>
#include <QRegularExpression>
#include <QFileSystemModel>
#include <QListView>
#include <QStringListModel>
#include <QtDebug>

// setPopup strips the view of its parent, so nothing else deletes it. The proxy is a child of the
// completer and goes later, in QObject's destructor, so the view never outlives its model here.
KexiCompleterPrivate::~KexiCompleterPrivate()
{
    delete popup;
}

// Replaces each "%1" with the typed text taken literally: ".*%1.*" and "a.b" give ".*a\.b.*",
// where the typed dot matches only a dot.
QString KexiCompleterPrivate::patternFor(const QString& typed) const
{
    QString text = regExpPattern;
    return text.replace(QLatin1String("%1"), QRegularExpression::escape(typed));
}

// Anchoring makes the pattern cover the whole candidate: "ab" does not match "cab", while ".*ab.*"
// does. An empty text matches only an empty candidate.
void KexiCompleterPrivate::setPatternText(const QString& text)
{
    pattern.setPattern(QRegularExpression::anchoredPattern(text));
    applyCaseSensitivity();
}

// Sets the options as a whole, so the dot option has to be repeated each time.
void KexiCompleterPrivate::applyCaseSensitivity()
{
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (cs == Qt::CaseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    pattern.setPatternOptions(options);
    pattern.optimize();
}

bool KexiCompleterPrivate::isFileSystemModel() const
{
    const QAbstractItemModel* source = proxy->sourceModel();
    return qobject_cast<const QFileSystemModel*>(source) || qobject_cast<const QDirModel*>(source);
}

KexiCompleter::KexiCompleter(QObject* parent) : QObject(parent), d(std::make_unique<KexiCompleterPrivate>(this))
{
    init(nullptr);
}

KexiCompleter::KexiCompleter(QAbstractItemModel* model, QObject* parent)
    : QObject(parent), d(std::make_unique<KexiCompleterPrivate>(this))
{
    init(model);
}

KexiCompleter::KexiCompleter(const QStringList& list, QObject* parent)
    : QObject(parent), d(std::make_unique<KexiCompleterPrivate>(this))
{
    init(new QStringListModel(list, this));
}

KexiCompleter::~KexiCompleter() = default;

void KexiCompleter::init(QAbstractItemModel* model)
{
    // The proxy must exist first, since both setModel and setCompletionMode work through it.
    d->proxy = new KexiCompletionModel(d.get(), this);
    connect(d->proxy, &KexiCompletionModel::rowsAdded, this, &KexiCompleter::_q_autoResizePopup);
    setModel(model);
    setCompletionMode(PopupCompletion);
}

void KexiCompleter::setWidget(QWidget* widget)
{
    // A null widget does not return early, even when none was set, so that clearing the widget
    // still hides the popup.
    if (d->widget == widget && widget)
        return;
    if (d->widget)
        d->widget->removeEventFilter(this);
    d->widget = widget;
    if (widget)
        widget->installEventFilter(this);
    if (d->popup) {
        d->popup->hide();
        d->popup->setFocusProxy(widget);
    }
}

QWidget* KexiCompleter::widget() const
{
    return d->widget;
}

void KexiCompleter::setModel(QAbstractItemModel* model)
{
    QAbstractItemModel* old = d->proxy->sourceModel();
    d->proxy->setSourceModel(model);
    // Runs the wiring again on the same view; setPopup is written to allow this.
    if (d->popup)
        setPopup(d->popup);
    // Deletes only a model the completer owns, such as the one made from a string list, and only
    // after the proxy has let go of it. The parent call is qualified because the model's own
    // parent(index) hides QObject's.
    if (old && old != model && old->QObject::parent() == this)
        delete old;
    if (qobject_cast<QDirModel*>(model)) {
        setCaseSensitivity(Qt::CaseInsensitive);
    } else if (auto* files = qobject_cast<QFileSystemModel*>(model)) {
        setCaseSensitivity(Qt::CaseInsensitive);
        setCompletionRole(QFileSystemModel::FileNameRole);
        connect(files, &QFileSystemModel::directoryLoaded, this, &KexiCompleter::_q_fileSystemModelDirectoryLoaded);
    }
}

QAbstractItemModel* KexiCompleter::model() const
{
    return d->proxy->sourceModel();
}

QAbstractItemModel* KexiCompleter::completionModel() const
{
    return d->proxy;
}

void KexiCompleter::setCompletionMode(CompletionMode mode)
{
    d->mode = mode;
    d->proxy->setFiltered(mode != UnfilteredPopupCompletion);
    if (mode == InlineCompletion) {
        if (d->widget)
            d->widget->removeEventFilter(this);
        if (d->popup) {
            // Deleted later because the mode may be changed from within one of the popup's own
            // events. Clearing the pointer lets popup() make a new view when a popup mode returns.
            d->popup->deleteLater();
            d->popup = nullptr;
        }
    } else if (d->widget) {
        d->widget->installEventFilter(this);
    }
}

KexiCompleter::CompletionMode KexiCompleter::completionMode() const
{
    return d->mode;
}

// Null in inline mode. Otherwise the first call creates the view, which is why this const getter
// has to cast.
QAbstractItemView* KexiCompleter::popup() const
{
    if (!d->popup && d->mode != InlineCompletion) {
        QListView* list = makeCompletionPopupList(d->column);
        list->setStyleSheet(list->styleSheet() + QStringLiteral("background-color: white;"));
        const_cast<KexiCompleter*>(this)->setPopup(list);
    }
    return d->popup;
}

void KexiCompleter::setPopup(QAbstractItemView* view)
{
    Q_ASSERT(view);
    // The same view may come in again from setModel; without disconnecting, a click would then
    // complete twice.
    if (d->popup) {
        disconnect(d->popup->selectionModel(), nullptr, this, nullptr);
        disconnect(d->popup, nullptr, this, nullptr);
        disconnect(this, nullptr, d->popup, nullptr);
    }
    if (d->popup != view)
        delete d->popup;
    // Setting a model gives the view a new selection model, so the selectionChanged connection
    // below must come after this.
    if (view->model() != d->proxy)
        view->setModel(d->proxy);
    view->hide();

    // A view that already has the widget as its focus proxy passes setFocusPolicy on to it.
    // Without saving and restoring the policy, NoFocus would stick to the input widget and it
    // could no longer take the focus.
    const Qt::FocusPolicy origPolicy = d->widget ? d->widget->focusPolicy() : Qt::NoFocus;
    view->setParent(nullptr, Qt::Popup);
    view->setFocusPolicy(Qt::NoFocus);
    if (d->widget)
        d->widget->setFocusPolicy(origPolicy);
    view->setFocusProxy(d->widget);
    view->installEventFilter(this);
    view->setItemDelegate(new KexiCompleterItemDelegate(view));
    // A view supplied by the caller does not know the completion column yet.
    if (auto* list = qobject_cast<QListView*>(view))
        list->setModelColumn(d->column);

    connect(view, &QAbstractItemView::clicked, this, &KexiCompleter::_q_complete);
    connect(this, qOverload<const QModelIndex&>(&KexiCompleter::activated), view, &QWidget::hide);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KexiCompleter::_q_completionSelected);
    d->popup = view;
}

void KexiCompleter::setMaxVisibleItems(int count)
{
    if (count < 0) {
        qWarning("KexiCompleter::setMaxVisibleItems: Invalid max visible items (%d) must be >= 0", count);
        return;
    }
    d->maxVisibleItems = count;
}

int KexiCompleter::maxVisibleItems() const
{
    return d->maxVisibleItems;
}

void KexiCompleter::setWrapAround(bool wrap)
{
    d->wrap = wrap;
}

bool KexiCompleter::wrapAround() const
{
    return d->wrap;
}

QString KexiCompleter::completionPrefix() const
{
    return d->prefix;
}

void KexiCompleter::setCompletionPrefix(const QString& prefix)
{
    d->prefix = prefix;
    if (d->regExpCompletion) {
        // The pattern has to be ready before the filter call below uses it. It is built from the
        // trimmed text, while the prefix and the parts keep their spaces.
        d->setPatternText(d->patternFor(prefix.trimmed()));
        // setRegExpCompletion may have built the pattern from a prefix with outer spaces; matches
        // cached under that pattern no longer hold.
        if (d->patternUntrimmed)
            d->proxy->completionEngine()->clearCache();
        d->patternUntrimmed = false;
    }
    d->proxy->filter(splitPath(prefix));
}

void KexiCompleter::setRegExpPattern(const QString& pattern)
{
    if (pattern == d->regExpPattern)
        return;
    d->regExpPattern = pattern;
    // The stored prefix loses its outer spaces here: " ab " becomes "ab". With regular expressions
    // off, the new pattern is only kept for later.
    setCompletionPrefix(d->prefix.trimmed());
    d->proxy->invalidate();
}

QString KexiCompleter::regExpPattern() const
{
    return d->regExpPattern;
}

void KexiCompleter::setRegExpCompletion(bool on)
{
    if (on == d->regExpCompletion)
        return;
    d->regExpCompletion = on;
    if (on) {
        d->setPatternText(d->regExpPattern.isEmpty() ? QString() : d->patternFor(d->prefix));
        d->patternUntrimmed = d->prefix != d->prefix.trimmed();
    }
    // The rule decides the engine; the typed parts stay.
    const QStringList parts = d->proxy->completionEngine()->currentParts;
    d->proxy->createEngine();
    d->proxy->filter(parts);
}

bool KexiCompleter::regExpCompletion() const
{
    return d->regExpCompletion;
}

void KexiCompleter::setSubstringCompletion(bool on)
{
    if (on == d->substringCompletion)
        return;
    d->substringCompletion = on;
    // Copied out first, because createEngine replaces the engine that holds the parts.
    const QStringList parts = d->proxy->completionEngine()->currentParts;
    d->proxy->createEngine();
    d->proxy->filter(parts);
}

bool KexiCompleter::substringCompletion() const
{
    return d->substringCompletion;
}

void KexiCompleter::setCaseSensitivity(Qt::CaseSensitivity sensitivity)
{
    if (sensitivity == d->cs)
        return;
    d->cs = sensitivity;
    // The compiled pattern carries its own case option, so it has to change along with the engine.
    d->applyCaseSensitivity();
    d->proxy->createEngine();
    d->proxy->invalidate();
}

Qt::CaseSensitivity KexiCompleter::caseSensitivity() const
{
    return d->cs;
}

// Records how the rows are ordered and rebuilds the engine; the model itself is not sorted here.
void KexiCompleter::setModelSorting(ModelSorting sorting)
{
    if (sorting == d->sorting)
        return;
    d->sorting = sorting;
    d->proxy->createEngine();
    d->proxy->invalidate();
}

KexiCompleter::ModelSorting KexiCompleter::modelSorting() const
{
    return d->sorting;
}

void KexiCompleter::setCompletionColumn(int column)
{
    if (column == d->column)
        return;
    // The cast of a null popup gives null; a view created later picks up the column from the
    // private object.
    if (auto* list = qobject_cast<QListView*>(d->popup))
        list->setModelColumn(column);
    d->column = column;
    d->proxy->invalidate();
}

int KexiCompleter::completionColumn() const
{
    return d->column;
}

void KexiCompleter::setCompletionRole(int role)
{
    if (role == d->role)
        return;
    d->role = role;
    d->proxy->invalidate();
}

int KexiCompleter::completionRole() const
{
    return d->role;
}

bool KexiCompleter::setCurrentRow(int row)
{
    return row >= 0 && d->proxy->setCurrentRow(row);
}

int KexiCompleter::currentRow() const
{
    return d->proxy->currentRow();
}

int KexiCompleter::completionCount() const
{
    return d->proxy->completionCount();
}

QModelIndex KexiCompleter::currentIndex() const
{
    return d->proxy->currentIndex(false);
}

QString KexiCompleter::currentCompletion() const
{
    // True asks for the index in the source model, which pathFromIndex reads from; currentIndex()
    // hands out the proxy's own index.
    return pathFromIndex(d->proxy->currentIndex(true));
}

QString KexiCompleter::pathFromIndex(const QModelIndex& index) const
{
    const QAbstractItemModel* source = d->proxy->sourceModel();
    if (!index.isValid() || !source)
        return QString();
    const bool dirModel = qobject_cast<const QDirModel*>(source) != nullptr;
    if (!dirModel && !qobject_cast<const QFileSystemModel*>(source))
        return source->data(index, d->role).toString();

    QStringList list;
    QModelIndex idx = index;
    do {
        list.prepend(source->data(idx, dirModel ? int(Qt::EditRole) : int(QFileSystemModel::FileNameRole)).toString());
        const QModelIndex parent = idx.parent();
        // Climbs one level but stays in the column asked for. Above a top-level item the parent is
        // invalid, and so is its sibling, which ends the loop.
        idx = parent.sibling(parent.row(), index.column());
    } while (idx.isValid());
    // The root's name is the separator itself, which the join puts back.
    if (list.count() == 1)
        return list.first();
    // On Unix "/", "usr", "lib" becomes "", "usr", "lib" and joins to "/usr/lib"; joining with the
    // root's name kept would double the first separator.
    list.first().clear();
    return list.join(QDir::separator());
}

QStringList KexiCompleter::splitPath(const QString& path) const
{
    // Returns the stored prefix, not the argument, so setCompletionPrefix must store the prefix
    // before it calls this.
    if (!d->isFileSystemModel() || path.isEmpty())
        return QStringList(completionPrefix());
    const QString native = QDir::toNativeSeparators(path);
    const QString separator = QDir::separator();
    // Splitting a bare root would give nothing but empty parts, so it stays whole.
    if (native == separator || native == separator + separator)
        return QStringList(native);
    // "/usr/li" splits into "", "usr", "li", and the empty first part then becomes "/". A trailing
    // separator leaves an empty last part.
    QStringList parts = native.split(separator);
    // Splitting took the root away.
    if (native.startsWith(separator))
        parts[0] = separator;
    return parts;
}

bool KexiCompleter::event(QEvent* event)
{
    return QObject::event(event);
}

// The popup shows the proxy, so a clicked index belongs to the proxy and not to the source model.
void KexiCompleter::_q_complete(const QModelIndex& index)
{
    d->complete(index);
}

void KexiCompleter::_q_completionSelected(const QItemSelection& selection)
{
    d->completionSelected(selection);
}

void KexiCompleter::_q_autoResizePopup()
{
    d->autoResizePopup();
}

// QFileSystemModel reads folders in the background, so this can arrive after the prefix has
// already been filtered.
void KexiCompleter::_q_fileSystemModelDirectoryLoaded(const QString& path)
{
    d->fileSystemModelDirectoryLoaded(path);
}
