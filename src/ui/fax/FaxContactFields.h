#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"

class QBoxLayout;
class QLineEdit;
class QWidget;

// The four rows of a typed fax contact (number, organisation, contact, voice
// number), as the dialog and the embeddable chooser both show them.
struct FaxContactFields
{
    QLineEdit* faxNumberLineEdit = nullptr;
    QLineEdit* organizationLineEdit = nullptr;
    QLineEdit* contactLineEdit = nullptr;
    QLineEdit* voiceNumberLineEdit = nullptr;

    // Adds the rows, in a form layout without margins, to `layout` of `page`.
    static FaxContactFields addTo(QBoxLayout* layout, QWidget* page);
    // The contact typed: the texts trimmed, made by the user.
    kx::FaxContact typed() const;
};
