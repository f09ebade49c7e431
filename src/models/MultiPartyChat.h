#pragma once

#include "duvoz/duvoz/model/KxMultiparty.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// The desktop's view of a multiparty chat, with what the chat view asks of
// its participants.
class MultiPartyChat : public kx::Multiparty
{
public:
    MultiPartyChat() = default;
    explicit MultiPartyChat(const kx::Multiparty& multiparty) : kx::Multiparty(multiparty) {}

    // Display names of the participants found in the user table, in
    // participant order; reads through the main connection, so only on the
    // GUI thread.
    QStringList displayNames(bool includeSelf) const;
    QSet<QString> participantIds() const;
    // Participant kivo id to role (possibly empty).
    QMap<QString, QString> userRoles() const;
};
