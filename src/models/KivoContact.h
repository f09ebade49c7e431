#pragma once

#include "models/SipContact.h"

#include <QString>

class KivoUser;

// A light reference to a user or a group by kivo id; the e-mail stands for a
// person who has no kivo id yet.
class KivoContact : public SipContact
{
public:
    KivoContact() = default;
    explicit KivoContact(const KivoUser& user);

    // Reads the user or group through the main connection, so only on the GUI thread.
    QString displayName() const;

    QString email;
};
