/*
 * Picks the window for a dialog's warnings, shows them and switches the dialog's OK button.
 */
#include "ui/invite/DialogSheets.h"

#include "widget/PopupSheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>

namespace DialogSheets {

QWidget* parentFor(const QDialog* dialog, QWidget* chosen)
{
    if (chosen)
        return chosen;
    if (QWidget* parent = dialog->parentWidget())
        return parent->window();
    // The dialog is only read here; the cast serves callers that need a parent widget.
    return const_cast<QDialog*>(dialog);
}

bool warn(const QDialog* dialog, QWidget* parent, const QString& title, const QString& text,
          const QString& logDescription)
{
    // The warning runs an event loop in which the dialog may be deleted.
    const QPointer<const QDialog> alive(dialog);
    PopupSheet::execWarning(parent, title, text, logDescription);
    return !alive.isNull();
}

void setOkEnabled(const QDialog* dialog, bool enabled)
{
    // Looked up by object name; without such a box or an OK button nothing happens.
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (QPushButton* ok = box ? box->button(QDialogButtonBox::Ok) : nullptr)
        ok->setEnabled(enabled);
}

} // namespace DialogSheets
