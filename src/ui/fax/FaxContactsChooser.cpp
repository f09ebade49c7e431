#include "ui/fax/FaxContactsChooser.h"

#include "ui/fax/FaxContactsDialog.h"
#include "widget/ModalLoop.h"

#include <QPointer>

#include <memory>

FaxContactsChooser::FaxContactsChooser(QWidget* parent, std::optional<FaxContactPrompts> prompts)
    : m_parent(parent), m_prompts(std::move(prompts))
{
}

bool FaxContactsChooser::choose(FaxContactChoice* choice)
{
    // A question about a row of the dialog belongs on the dialog: over the
    // main window it would hide the main window and leave the list in view.
    const auto host = std::make_shared<QPointer<QWidget>>();
    const FaxContactPrompts prompts =
        m_prompts ? *m_prompts : FaxContactPrompts::sheetsOver([host] { return host->data(); });
    const QPointer<FaxContactsDialog> dialog(new FaxContactsDialog(m_parent, prompts));
    *host = dialog.data();
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted && dialog;
    const kx::FaxContact contact = accepted ? dialog->faxContact() : kx::FaxContact();
    // Deleted at the top of the loop, never inside the caller's.
    if (dialog)
        dialog->deleteLater();
    if (!accepted || contact.isEmpty())
        return false;
    *choice = toChoice(contact);
    return true;
}

FaxContactChoice FaxContactsChooser::toChoice(const kx::FaxContact& contact)
{
    return {contact.fax_number, contact.voice_number, contact.organization, contact.contact_name,
            contact.group_kivo_id};
}

void FaxContactsChooser::install()
{
    UploadTargetChoosers::setFaxContactChooserFactory(
        [](QWidget* parent) { return std::unique_ptr<FaxContactChooser>(new FaxContactsChooser(parent)); });
}
