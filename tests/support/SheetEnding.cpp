/*
 * Ends sheets and dialogs in one pass over the application's widgets.
 */
#include "SheetEnding.h"

#include "widget/Sheet.h"

#include <QApplication>
#include <QDialog>

namespace kivo::test {

void endEverySheet()
{
    Sheet::cancel();
    for (QWidget* widget : QApplication::allWidgets()) {
        // A Sheet is finished even when hidden; only dialogs must be visible.
        if (auto* sheet = qobject_cast<Sheet*>(widget))
            sheet->finish(0);
        else if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
}

} // namespace kivo::test
