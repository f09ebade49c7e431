#pragma once

#include <QString>

class QDialog;
class QWidget;

// What the two dialogs share about their messages and their OK button.
namespace DialogSheets {

// Where a dialog's sheets show: `chosen` when set, else the main window (the
// top window of the dialog's parent), else the dialog itself.
QWidget* parentFor(const QDialog* dialog, QWidget* chosen);

// A modal warning over `parent`; false when the dialog went during it. The
// log quotes `logDescription`, never the text.
bool warn(const QDialog* dialog, QWidget* parent, const QString& title, const QString& text,
          const QString& logDescription);

// The OK of the dialog's "buttonBox".
void setOkEnabled(const QDialog* dialog, bool enabled);

} // namespace DialogSheets
