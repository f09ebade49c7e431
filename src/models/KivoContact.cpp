/*
 * Makes a contact from a user and finds the name to show for it, reading the user or group table
 * at each call.
 */
#include "models/KivoContact.h"

#include "models/ContactLookup.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"

#include <QCoreApplication>
#include <QThread>

KivoContact::KivoContact(const KivoUser& user) : SipContact(user)
{
    // Only a user without a kivo id is identified by email here; displayName() then shows that
    // email without a lookup.
    if (user.kivoId.isEmpty() && !user.email.isEmpty())
        email = user.email;
}

QString KivoContact::displayName() const
{
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    // Held for the whole call, so the lookup outlives a replacement made meanwhile.
    const auto lookup = ContactLookup::instance();
    switch (contactType) {
    case SipContact::User: {
        if (kivoId.isEmpty() && !email.isEmpty())
            return email;
        KivoUser user = lookup->userById(kivoId, ContactLookup::mainConnection());
        // A user missing from the table still shows by the id asked for.
        if (user.kivoId.isEmpty())
            user.kivoId = kivoId;
        return user.displayNameLastFirst();
    }
    case SipContact::Group:
        return lookup->groupById(kivoId, ContactLookup::mainConnection())
            .displayName(ContactLookup::mainConnection());
    default:
        return {};
    }
}
