#pragma once

#include <QString>

// The key row of a party that messages are addressed to (table sip_contact),
// and the first base of the user, group, role and contact records, so that any
// of them is passed wherever a key row is expected.
class SipContact
{
public:
    enum ContactType {
        Unknown = 0,
        User = 1,
        Group = 2,
        Multiparty = 3,
        Role = 4,
    };

    SipContact() = default;
    explicit SipContact(int contactType) : contactType(contactType) {}

    // Empty when no row was found.
    QString kivoId;
    QString privateKey;
    QString publicKey;
    int contactType = Unknown;
};
