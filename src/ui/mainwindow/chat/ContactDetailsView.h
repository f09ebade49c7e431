#pragma once

#include <functional>

namespace fhir {
struct Patient;
}
class KivoGroup;
class KivoUser;
class QWidget;

// The contact details panel the new-conversation hint frame shows above its
// list. The main window's panel provides it, for the same reason as the
// quick messages view: the frame's library cannot make that panel itself.
class ContactDetailsView
{
public:
    // Makes the panel as a child of the frame's holder; closed is called when
    // the panel's close control is clicked.
    using Factory = std::function<ContactDetailsView*(QWidget* holder, std::function<void()> closed)>;

    virtual ~ContactDetailsView() = default;

    virtual QWidget* widget() = 0;
    virtual void setUser(const KivoUser& user) = 0;
    virtual void setGroup(const KivoGroup& group) = 0;
    virtual void setPatient(const fhir::Patient& patient) = 0;
};
