// The completer's popup: showing and placing it, and the keys and clicks it
// takes from the user.
#include "completion/KexiCompleter.h"
#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiCompletionEngine.h"
#include "completion/KexiCompletionModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDirModel>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

// Inline mode reports the current match as highlighted; the popup modes open the list, or hide it
// when there is nothing to list. An invalid rect places the popup at the widget's own bottom edge.
void KexiCompleter::complete(const QRect& rect)
{
    const QModelIndex index = d->proxy->currentIndex(false);
    d->hiddenBecauseNoMatch = false;
    if (d->mode == InlineCompletion) {
        if (index.isValid())
            d->complete(index, true);
        return;
    }
    if (!d->widget)
        return;
    // In filtered mode no current index means nothing matched. The unfiltered list is shown even
    // without a match, as long as it has rows.
    if ((d->mode == PopupCompletion && !index.isValid())
        || (d->mode == UnfilteredPopupCompletion && d->proxy->rowCount() == 0)) {
        if (d->popup)
            d->popup->hide();
        // Lets fileSystemModelDirectoryLoaded() try again once the folder's rows have arrived.
        d->hiddenBecauseNoMatch = true;
        return;
    }
    popup();
    // The match becomes current but is not selected, so the first Up or Down selects it instead of
    // moving past it.
    if (d->mode == UnfilteredPopupCompletion)
        d->setCurrentIndex(index, false);
    d->showPopup(rect);
    d->popupRect = rect;
}

// With select false only the current row moves and the selection stays as it is. An invalid index
// with select true clears both.
void KexiCompleterPrivate::setCurrentIndex(QModelIndex index, bool select)
{
    if (!q->popup())
        return;
    QItemSelectionModel* selection = popup->selectionModel();
    if (!select) {
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else if (!index.isValid()) {
        // No row current either: the next Down starts again at the first row.
        selection->clear();
    } else {
        selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    index = selection->currentIndex();
    if (!index.isValid())
        popup->scrollToTop();
    else
        popup->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void KexiCompleterPrivate::showPopup(const QRect& rect)
{
    QWidget* bound = widget;
    if (!bound || !popup)
        return;
    const QScreen* screen = bound->screen() ? bound->screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const Qt::LayoutDirection dir = bound->layoutDirection();

    const int contentWidth = popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width() + 6;
    // With a row hint of 20 and a limit of 7, three rows give 20 * 3 + 6 = 66 and a hundred rows
    // give 20 * 7 + 6 = 146.
    int height = popup->sizeHintForRow(0) * std::min(maxVisibleItems, popup->model()->rowCount()) + 6;
    if (popup->horizontalScrollBar()->isVisible())
        height += popup->horizontalScrollBar()->sizeHint().height();

    QPoint pos;
    int rowHeight = 0;
    int width = 0;
    if (rect.isValid()) {
        rowHeight = rect.height();
        width = rect.width();
        pos = bound->mapToGlobal(dir == Qt::RightToLeft ? rect.bottomRight() : rect.bottomLeft());
    } else {
        rowHeight = bound->height();
        width = bound->width();
        pos = bound->mapToGlobal(QPoint(0, bound->height() - 2));
    }

    // The width is capped to the screen first, so that after the shift to the left neither edge
    // lies outside it.
    width = std::min(std::max(width, contentWidth), screenRect.width());
    if (pos.x() + width > screenRect.x() + screenRect.width())
        pos.setX(screenRect.x() + screenRect.width() - width);
    if (pos.x() < screenRect.x())
        pos.setX(screenRect.x());

    // Room above and below the anchor. On a screen 600 high with pos.y() 500 and a row height of
    // 20, top is 482 and bottom is 99. A popup 146 high does not fit below, so it moves up to 500
    // - 146 - 20 + 2 = 336. One that fits below stays there, even with more room above.
    const int top = pos.y() - rowHeight - screenRect.top() + 2;
    const int bottom = screenRect.bottom() - pos.y();
    height = std::max(height, popup->minimumHeight());
    if (height > bottom) {
        height = std::min(std::max(top, bottom), height);
        if (top > bottom)
            pos.setY(pos.y() - height - rowHeight + 2);
    }

    popup->setGeometry(pos.x(), pos.y(), width, height);
    if (!popup->isVisible())
        popup->show();
}

// Places a visible popup again at the rectangle of the last complete(), so its height follows the
// present row count.
void KexiCompleterPrivate::autoResizePopup()
{
    if (popup && popup->isVisible())
        showPopup(popupRect);
}

// Reports a proxy index as highlighted or activated, each time first as the index and then as
// text.
void KexiCompleterPrivate::complete(QModelIndex index, bool highlighted)
{
    QString completion;
    const QAbstractItemModel* source = proxy->sourceModel();
    // No row, or one past the matches, stands for the typed text itself: a cleared selection
    // reports the prefix again.
    if (!index.isValid() || (proxy->isFiltered() && index.row() >= proxy->completionEngine()->matchCount())) {
        completion = prefix;
    } else {
        // A disabled row is not reported at all.
        if (!(index.flags() & Qt::ItemIsEnabled))
            return;
        QModelIndex sourceIndex = proxy->mapToSource(index);
        // A click may land on another column than the one completed.
        sourceIndex = sourceIndex.sibling(sourceIndex.row(), column);
        completion = q->pathFromIndex(sourceIndex);
        // Inline, a folder gets a trailing separator.
        if (mode == KexiCompleter::InlineCompletion && source && isFileSystemModel()) {
            const auto* files = qobject_cast<const QFileSystemModel*>(source);
            const auto* dirs = qobject_cast<const QDirModel*>(source);
            const bool isDir = files ? files->isDir(sourceIndex) : dirs && dirs->isDir(sourceIndex);
            if (isDir)
                completion += QDir::separator();
        }
    }
    if (highlighted) {
        emit q->highlighted(index);
        emit q->highlighted(completion);
    } else {
        emit q->activated(index);
        emit q->activated(completion);
    }
}

void KexiCompleterPrivate::completionSelected(const QItemSelection& selection)
{
    const QModelIndexList indexes = selection.indexes();
    complete(indexes.isEmpty() ? QModelIndex() : indexes.first(), true);
}

// Only a complete() that found nothing is repeated. For the path "/home" the prefix "/home/us"
// tries again, while "/home/" does not.
void KexiCompleterPrivate::fileSystemModelDirectoryLoaded(const QString& path)
{
    if (hiddenBecauseNoMatch && prefix.startsWith(path) && prefix != path + QLatin1Char('/') && widget)
        q->complete();
}

bool KexiCompleter::eventFilter(QObject* watched, QEvent* event)
{
    // The widget does not learn of a lost focus while the popup is visible. Once focus leaves it,
    // a later folder load no longer opens the popup.
    if (d->eatFocusOut && watched == d->widget && event->type() == QEvent::FocusOut) {
        d->hiddenBecauseNoMatch = false;
        if (d->popup && d->popup->isVisible())
            return true;
    }
    if (!d->popup || watched != d->popup)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = d->popup->currentIndex();
        const QModelIndexList selected = d->popup->selectionModel()->selectedIndexes();
        const int code = key->key();

        // Selects the row that complete() only made current.
        if ((code == Qt::Key_Up || code == Qt::Key_Down) && selected.isEmpty() && current.isValid()
            && d->mode == UnfilteredPopupCompletion) {
            d->setCurrentIndex(current);
            return true;
        }

        // Returning false leaves the key to the list. Home and End go there only with Ctrl;
        // without it they go on to the widget.
        switch (code) {
        case Qt::Key_End:
        case Qt::Key_Home:
            if (key->modifiers() & Qt::ControlModifier)
                return false;
            break;
        case Qt::Key_Up:
            if (!current.isValid()) {
                // With no rows this asks for row -1, which gives an invalid index and leaves
                // nothing current.
                d->setCurrentIndex(d->proxy->index(d->proxy->rowCount() - 1, d->column));
                return true;
            }
            // Wrapping passes through a state with no current row: Up on row 0 clears it, and the
            // next Up lands on the last row. Without wrapping the key is consumed and the row
            // stays.
            if (current.row() == 0) {
                if (d->wrap)
                    d->setCurrentIndex(QModelIndex());
                return true;
            }
            return false;
        case Qt::Key_Down:
            if (!current.isValid()) {
                d->setCurrentIndex(d->proxy->index(0, d->column));
                return true;
            }
            if (current.row() == d->proxy->rowCount() - 1) {
                if (d->wrap)
                    d->setCurrentIndex(QModelIndex());
                return true;
            }
            return false;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return false;
        default:
            break;
        }

        // The widget has the first say: what it accepts is done.
        if (d->widget) {
            // Calling event() directly skips the widget's event filters. The flag is off
            // meanwhile, so a focus change caused by this key reaches the widget.
            d->eatFocusOut = false;
            static_cast<QObject*>(d->widget)->event(key);
            d->eatFocusOut = true;
        }
        // The widget is tested again because handling the key may have destroyed it.
        if (!d->widget || key->isAccepted() || !d->popup->isVisible()) {
            if (d->widget && !d->widget->hasFocus())
                d->popup->hide();
            if (key->isAccepted())
                return true;
        }

        // What arrives here was not accepted by the widget.
        switch (code) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            // Hidden before the choice is reported, so receivers of activated() find the popup
            // closed.
            d->popup->hide();
            if (current.isValid())
                d->complete(current);
            break;
        case Qt::Key_F4:
            if (key->modifiers() & Qt::AltModifier)
                d->popup->hide();
            break;
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            d->popup->hide();
            break;
        default:
            break;
        }
        return true;
    }
    // A press outside closes the popup and goes no further; one inside is left to the list.
    case QEvent::MouseButtonPress:
        if (!d->popup->underMouse()) {
            d->popup->hide();
            return true;
        }
        return false;
    // The widget gets these as well, and the list still handles them afterwards.
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
        if (d->widget)
            QApplication::sendEvent(d->widget, event);
        break;
    default:
        return false;
    }
    return false;
}
