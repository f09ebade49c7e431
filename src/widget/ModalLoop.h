#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QPoint>
#include <QString>

class QAction;
class QDialog;
class QEvent;
class QMenu;
class QObject;
class QWidget;

// A dialog or menu run modally as one nested loop that a logout, lock or quit
// can close (util/NestedLoop.h): the dialog is rejected, the menu closed. The
// dialog or menu may go during the loop (its parent was deleted): the answer
// is then "cancelled". A caller whose object may have gone meanwhile checks a
// guard (QPointer to itself) before it touches its members again.
namespace ModalLoop {

// The dialog's result; QDialog::Rejected when it was closed or went.
int exec(QDialog* dialog);
// The chosen action; null when nothing was chosen, the menu was closed or went.
QAction* exec(QMenu* menu, const QPoint& globalPosition);

// In place of the static helpers of QMessageBox, QFileDialog and QInputDialog,
// whose loops nothing could close. A box closed gives NoButton; a file or
// text dialog closed gives an empty text (and `ok` false); a secret is typed
// with `echo` QLineEdit::Password. A message's text is plain text.
QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// The file dialogs start in `folder` when it is a full path; otherwise in the
// folder of the file chosen last in any of them, or the user's home, with
// `folder` (a suggested file name) inside it.
QString fileDialogStart(const QString& folder);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder = QString(),
                        const QString& filter = QString());
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& folder = QString(),
                        const QString& filter = QString());
QString getText(QWidget* parent, const QString& title, const QString& label, bool* ok,
                QLineEdit::EchoMode echo = QLineEdit::Normal);

// Qt's own widgets run a menu's loop inside the event that opens it: the
// context menu of a text field, spin box, scroll bar or web view, the menu of
// a push or tool button. True for an event that may do so; the application
// delivers it inside a loop of ours whose close is closeMenus, so the widget
// sees no choice and nothing is deleted under its menu.
bool mayRunQtsOwnMenu(const QObject* receiver, const QEvent* event);
// Closes every menu shown now, innermost first.
void closeMenus();
// Ends the loops Qt runs in its own widgets, as a cancel would: a drag is
// cancelled, every popup closed, every modal dialog closed innermost first
// (a message box with its escape answer), and a dialog so closed answers
// "rejected" even should the code under it accept it afterwards (the print
// dialog of the print preview prints nothing).
void closeQtsOwnLoops();

} // namespace ModalLoop
