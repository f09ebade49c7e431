// Screens of the dialogs that reach people who are not contacts yet: the
// invitation's form, its "Sending..." page and a warning of its own, and the
// secure text to an address or a number with its form and a warning.

#include "Screenshots.h"

#include "ui/invite/InviteDialog.h"
#include "ui/invite/SendToNonKivoContactDialog.h"
#include "widget/PlaceHolderTextEdit.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

using kivo::screenshots::Stage;

namespace {

// Finds the field by its object name, so a field renamed in the dialog's form must be renamed here
// too; the name has to belong to a QLineEdit inside the dialog.
void setText(QWidget* dialog, const char* field, const QString& text)
{
    dialog->findChild<QLineEdit*>(QLatin1String(field))->setText(text);
}

// OK pressed once the dialog runs.
void pressOkWhenRunning(QDialog& dialog)
{
    // A zero timer fires only once an event loop runs, so this is called before exec() and the
    // click lands inside the dialog's own loop. With the dialog as context, the timer is dropped
    // if the dialog goes first.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    });
}

void fillInvitation(InviteDialog& dialog)
{
    setText(&dialog, "emailLineEdit", QStringLiteral("nina.ng@stmarys.example"));
    setText(&dialog, "mobileLineEdit", QStringLiteral("+1 555 0142"));
    setText(&dialog, "firstNameLineEdit", QStringLiteral("Nina"));
}

void fillText(SendToNonKivoContactDialog& dialog, const QString& recipient)
{
    setText(&dialog, "emailOrMobileLineEdit", recipient);
    setText(&dialog, "subjectLineEdit", QStringLiteral("Discharge summary"));
    // The message is not a QLineEdit, so setText() cannot reach it.
    dialog.findChild<PlaceHolderTextEdit*>(QStringLiteral("messagePlainTextEdit"))
        ->setPlainText(QStringLiteral("Please call the ward about the follow-up appointment."));
}

} // namespace

KIVO_SCREENSHOT("invite-dialog")
{
    QWidget* window = stage.window();
    InviteDialog dialog(nullptr, nullptr, window);
    fillInvitation(dialog);
    // exec() blocks until the dialog ends, so the picture is taken from within it, as soon as the
    // second function returns true.
    return stage.grabWhileModal(window, [&] { dialog.exec(); }, [&] { return dialog.isVisible(); });
}

// What the dialog shows while the server is asked (the lookup, then the creation).
KIVO_SCREENSHOT("invite-dialog-sending")
{
    QWidget* window = stage.window();
    InviteDialog dialog(nullptr, nullptr, window);
    fillInvitation(dialog);
    // No request is started here: the page and the disabled OK button are set by hand, which keeps
    // the picture independent of any server.
    dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->setEnabled(false);
    return stage.grabWhileModal(window, [&] { dialog.exec(); }, [&] { return dialog.isVisible(); });
}

KIVO_SCREENSHOT("invite-dialog-missing-values")
{
    QWidget* window = stage.window();
    InviteDialog dialog(nullptr, nullptr, window);
    // Spaces alone, with the other fields left untouched, so that pressing OK brings up the
    // warning.
    setText(&dialog, "emailLineEdit", QStringLiteral("   "));
    pressOkWhenRunning(dialog);
    // Waits for the warning's sheet over the window; the dialog's own visibility would already
    // hold before OK is pressed.
    return stage.grabWhileModal(window, [&] { dialog.exec(); },
                                [&] { return kivo::screenshots::shownPopupSheet(window) != nullptr; });
}

KIVO_SCREENSHOT("send-to-non-kivo-contact-dialog")
{
    QWidget* window = stage.window();
    SendToNonKivoContactDialog dialog(nullptr, nullptr, window);
    fillText(dialog, QStringLiteral("pat.doe@example.org"));
    return stage.grabWhileModal(window, [&] { dialog.exec(); }, [&] { return dialog.isVisible(); });
}

// Nothing is filled in, so the form appears just as its constructor leaves it.
KIVO_SCREENSHOT("send-to-non-kivo-contact-dialog-empty")
{
    QWidget* window = stage.window();
    SendToNonKivoContactDialog dialog(nullptr, nullptr, window);
    return stage.grabWhileModal(window, [&] { dialog.exec(); }, [&] { return dialog.isVisible(); });
}

KIVO_SCREENSHOT("send-to-non-kivo-contact-invalid-recipient")
{
    QWidget* window = stage.window();
    SendToNonKivoContactDialog dialog(nullptr, nullptr, window);
    // Subject and message are the same as in the filled form above; the recipient alone differs,
    // and it is what the warning is about.
    fillText(dialog, QStringLiteral("555-0142"));
    pressOkWhenRunning(dialog);
    return stage.grabWhileModal(window, [&] { dialog.exec(); },
                                [&] { return kivo::screenshots::shownPopupSheet(window) != nullptr; });
}
