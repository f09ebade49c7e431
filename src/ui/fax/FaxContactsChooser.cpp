#include "ui/fax/FaxContactsChooser.h"

#include "ui/fax/FaxContactsDialog.h"
#include "widget/ModalLoop.h"

#include <QPointer>

FaxContactsChooser::FaxContactsChooser(QWidget* parent, FaxContactPrompts prompts)
    : m_parent(parent), m_prompts(std::move(prompts))
{
}

bool FaxContactsChooser::choose(FaxContactChoice* choice)
{
    const QPointer<FaxContactsDialog> dialog(new FaxContactsDialog(m_parent, m_prompts));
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

void FaxContactsChooser::install(std::function<QWidget*()> host)
{
    UploadTargetChoosers::setFaxContactChooserFactory([host](QWidget* parent) {
        return std::unique_ptr<FaxContactChooser>(
            new FaxContactsChooser(parent, FaxContactPrompts::sheetsOver(host)));
    });
}
