/*
 * Links a dialog to a window through the transient parent of their QWindows: placeOver() sets the
 * link, ownerWindow() follows it back to a widget.
 */
#include "widget/WindowPlacement.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace WindowPlacement {

void placeOver(QWidget* dialog, QWidget* owner)
{
    if (!dialog || !owner)
        return;
    QWidget* window = owner->window();
    // The size has to be final before the centring below uses it.
    dialog->adjustSize();
    QRect placed(QPoint(0, 0), dialog->size());
    placed.moveCenter(window->geometry().center());
    // Set before it is shown, so Qt keeps this place rather than its own.
    dialog->move(placed.topLeft());
    // Forces the native window into being; until then windowHandle() can be null and the link
    // could not be set.
    dialog->winId();
    if (QWindow* handle = dialog->windowHandle())
        handle->setTransientParent(window->windowHandle());
}

QWidget* ownerWindow(const QWidget* dialog)
{
    if (!dialog)
        return nullptr;
    if (QWidget* parent = dialog->parentWidget())
        return parent->window();
    const QWindow* handle = dialog->windowHandle();
    const QWindow* owner = handle ? handle->transientParent() : nullptr;
    if (!owner)
        return nullptr;
    // Searches the top-level widgets because a QWindow offers no public way back to its widget.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != dialog && top->windowHandle() == owner)
            return top;
    }
    return nullptr;
}

} // namespace WindowPlacement
