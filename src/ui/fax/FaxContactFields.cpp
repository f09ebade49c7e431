/*
 * Creates the four line edits of a fax contact in a labelled form and turns their texts into a
 * contact. The struct holds plain pointers and can be copied, while the page owns the widgets, so
 * a copy is usable only as long as the page lives.
 */
#include "ui/fax/FaxContactFields.h"

#include "ui/fax/FaxContactList.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLineEdit>

namespace {

QLineEdit* field(QWidget* parent, const char* name, bool optional)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(name));
    if (optional)
        line->setPlaceholderText(QStringLiteral("(optional)"));
    return line;
}

} // namespace

FaxContactFields FaxContactFields::addTo(QBoxLayout* layout, QWidget* page)
{
    FaxContactFields fields;
    fields.faxNumberLineEdit = field(page, "faxNumberLineEdit", false);
    fields.organizationLineEdit = field(page, "organizationLineEdit", true);
    fields.contactLineEdit = field(page, "contactLineEdit", true);
    fields.voiceNumberLineEdit = field(page, "voiceNumberLineEdit", true);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("Fax Number:"), fields.faxNumberLineEdit);
    form->addRow(QStringLiteral("Organization:"), fields.organizationLineEdit);
    form->addRow(QStringLiteral("Contact:"), fields.contactLineEdit);
    form->addRow(QStringLiteral("Voice Number:"), fields.voiceNumberLineEdit);
    // The given layout takes ownership of the form.
    layout->addLayout(form);
    return fields;
}

kx::FaxContact FaxContactFields::typed() const
{
    // Needs fields made by addTo; in a default-constructed value the pointers are null.
    return FaxContactList::typedContact(faxNumberLineEdit->text(), organizationLineEdit->text(),
                                        contactLineEdit->text(), voiceNumberLineEdit->text());
}
