#include "widget/ModalLoop.h"

#include "util/NestedLoop.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

namespace {

// The folder of the file chosen last in any file dialog of the run.
QString& lastFolder()
{
    static QString folder;
    return folder;
}

QString chooseFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                   QFileDialog::AcceptMode mode)
{
    const QPointer<QFileDialog> dialog(
        new QFileDialog(parent, caption, ModalLoop::fileDialogStart(folder), filter));
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted;
    const QString file = accepted && dialog ? dialog->selectedFiles().value(0) : QString();
    delete dialog.data();
    if (!file.isEmpty())
        lastFolder() = QFileInfo(file).absolutePath();
    return file;
}

// A dialog an ending closed answers "rejected" until it is shown again, even
// should the code under its loop accept it afterwards: the print dialog's
// Print pressed in the same moment, or accept() run after an inner question
// that the ending closed returned.
class RejectedUntilShown : public QObject
{
public:
    explicit RejectedUntilShown(QDialog* dialog) : QObject(dialog)
    {
        setObjectName(QLatin1String(name));
        // finished comes after the result is set and before exec() reads it.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_active)
                dialog->setResult(QDialog::Rejected);
        });
        dialog->installEventFilter(this);
    }

    static void mark(QDialog* dialog)
    {
        // By name: a class without a meta object of its own is any QObject to findChild.
        if (!dialog->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            new RejectedUntilShown(dialog);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_active) {
            // A later ending marks the dialog anew.
            m_active = false;
            setObjectName(QString());
            deleteLater();
        }
        return false;
    }

private:
    static constexpr const char* name = "rejectedUntilShown";
    bool m_active = true;
};

// Every modal dialog shown, innermost first. A box closes as its window's
// close button closes it, with its escape answer (a "No" stays a "No": Qt's
// file dialog deletes a file on any other answer to its question); a box
// without one, and every other dialog, is rejected.
void closeModalDialogs()
{
    QSet<QWidget*> tried;
    for (int i = 0; i < 64; ++i) {
        QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || tried.contains(dialog) || !dialog->isVisible()) {
            // Over it a modal window of another kind (a sheet, which its own
            // loop closes), or it would not close: any other shown.
            dialog = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* candidate = qobject_cast<QDialog*>(window);
                if (candidate && candidate->isVisible() && candidate->isModal() && !tried.contains(candidate)) {
                    dialog = candidate;
                    break;
                }
            }
        }
        if (!dialog)
            return;
        tried.insert(dialog);
        RejectedUntilShown::mark(dialog);
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            box->close();
            if (!box->isVisible())
                continue;
        }
        dialog->reject();
    }
}

void closePopups()
{
    // Bounded should a close open another, or a popup refuse to close.
    for (int i = 0; i < 32; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            popup->hide();
    }
}

} // namespace

int ModalLoop::exec(QDialog* dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    const QPointer<QDialog> guard(dialog);
    // Closed is cancelled, whatever the dialog's own code made of it after.
    bool closed = false;
    const NestedLoop loop([guard, &closed] {
        closed = true;
        if (guard)
            guard->reject();
    });
    const int result = dialog->exec();
    return guard && !closed ? result : int(QDialog::Rejected);
}

QAction* ModalLoop::exec(QMenu* menu, const QPoint& globalPosition)
{
    if (!menu)
        return nullptr;
    const QPointer<QMenu> guard(menu);
    bool closed = false;
    const NestedLoop loop([guard, &closed] {
        closed = true;
        if (guard)
            guard->close();
    });
    QAction* chosen = menu->exec(globalPosition);
    return guard && !closed ? chosen : nullptr;
}

QMessageBox::StandardButton ModalLoop::message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                               const QString& text, QMessageBox::StandardButtons buttons)
{
    const QPointer<QMessageBox> box(new QMessageBox(icon, title, text, buttons, parent));
    // Its text often holds a name, a path or a server's error: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    exec(box);
    const QMessageBox::StandardButton answer =
        box && box->clickedButton() ? box->standardButton(box->clickedButton()) : QMessageBox::NoButton;
    delete box.data();
    return answer;
}

QString ModalLoop::fileDialogStart(const QString& folder)
{
    // The working folder is wherever the program was started from (often
    // "/" or the installation): never a place to begin looking for a file.
    const QString last = lastFolder();
    const QString base = !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
    if (folder.isEmpty())
        return base;
    if (QFileInfo(folder).isAbsolute())
        return folder;
    // A bare suggested name goes into the folder the dialog starts in.
    return QDir(base).filePath(folder);
}

QString ModalLoop::getOpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                   const QString& filter)
{
    return chooseFile(parent, caption, folder, filter, QFileDialog::AcceptOpen);
}

QString ModalLoop::getSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                   const QString& filter)
{
    return chooseFile(parent, caption, folder, filter, QFileDialog::AcceptSave);
}

QString ModalLoop::getText(QWidget* parent, const QString& title, const QString& label, bool* ok,
                           QLineEdit::EchoMode echo)
{
    const QPointer<QInputDialog> dialog(new QInputDialog(parent));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(echo);
    const bool accepted = exec(dialog) == QDialog::Accepted && dialog;
    const QString text = accepted ? dialog->textValue() : QString();
    delete dialog.data();
    if (ok)
        *ok = accepted;
    return text;
}

bool ModalLoop::mayRunQtsOwnMenu(const QObject* receiver, const QEvent* event)
{
    switch (event->type()) {
    case QEvent::ContextMenu:
        return receiver->isWidgetType();
    // A button's menu opens on its press, by mouse or key; a tool button's
    // delayed menu from its timer.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Timer:
        break;
    default:
        return false;
    }
    if (const auto* button = qobject_cast<const QPushButton*>(receiver))
        return button->menu() != nullptr;
    if (const auto* button = qobject_cast<const QToolButton*>(receiver))
        return button->menu() || (button->defaultAction() && button->defaultAction()->menu());
    return false;
}

void ModalLoop::closeMenus()
{
    // Each close ends the innermost menu; bounded should a close open another.
    for (int i = 0; i < 32; ++i) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menu->close();
    }
}

void ModalLoop::closeQtsOwnLoops()
{
    // A drag runs inside whatever started it (a text field of a dialog):
    // the innermost, then the popups and dialogs over the windows.
    QDrag::cancel();
    closePopups();
    closeModalDialogs();
}
