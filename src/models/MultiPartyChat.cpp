/*
 * Answers questions about a chat's participants in Qt types, converting the strings of the kx
 * model on the way. Ids and roles come from the participant list itself, while names take one user
 * lookup for each participant.
 */
#include "models/MultiPartyChat.h"

#include "duvoz/duvoz/util/KxQtConversions.h"
#include "models/ContactLookup.h"
#include "models/KivoUser.h"

#include <QCoreApplication>
#include <QThread>

QStringList MultiPartyChat::displayNames(bool includeSelf) const
{
    // Without an application object there is no GUI thread to compare with, so the check passes.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    const auto lookup = ContactLookup::instance();
    const QSqlDatabase connection = ContactLookup::mainConnection();
    const QString myKivoId = lookup->myKivoId();
    QStringList names;
    for (const Participant& participant : participants) {
        const KivoUser user = lookup->userById(kx::toQt(participant.kivoId), connection);
        if (user.kivoId.isEmpty())
            continue;
        // While no own id is known, nobody is left out as self.
        if (!includeSelf && !myKivoId.isEmpty() && user.kivoId == myKivoId)
            continue;
        names << user.displayNameLastFirst();
    }
    return names;
}

QSet<QString> MultiPartyChat::participantIds() const
{
    QSet<QString> ids;
    for (const Participant& participant : participants)
        ids.insert(kx::toQt(participant.kivoId));
    return ids;
}

QMap<QString, QString> MultiPartyChat::userRoles() const
{
    QMap<QString, QString> roles;
    // If a kivo id occurs twice, the later role replaces the earlier.
    for (const Participant& participant : participants)
        roles.insert(kx::toQt(participant.kivoId), kx::toQt(participant.role));
    return roles;
}
