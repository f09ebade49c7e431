/*
 * Builds a fax contact's list text, where an empty organisation or name adds no line at all.
 */
#include "duvoz/duvoz/model/KxFaxContact.h"

namespace kx {

std::string FaxContact::toMultiLineString() const
{
    std::string text = "Fax: " + fax_number;
    if (!organization.empty())
        text += "\nOrganization: " + organization;
    if (!contact_name.empty())
        text += "\nContact Name: " + contact_name;
    return text;
}

} // namespace kx
