#pragma once

#include "models/SipContact.h"

#include <QHash>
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

// A recipient is the same recipient by kivo id, or by e-mail while it has none.
inline bool operator==(const KivoContact& a, const KivoContact& b)
{
    return a.kivoId == b.kivoId && a.contactType == b.contactType && a.email == b.email;
}

inline uint qHash(const KivoContact& contact, uint seed = 0)
{
    return qHash(contact.kivoId, seed) ^ qHash(contact.email, seed) ^ uint(contact.contactType);
}
