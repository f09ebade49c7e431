#pragma once

#include "models/KivoUser.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

// An invitation sent to, or received from, a person.
class Invitation
{
public:
    enum Status : int {
        NoStatus = 0,
        SentPending = 1,
        SentAccepted = 2,
        SentRejected = 3,
        ReceivedPending = 4,
        ReceivedAccepted = 5,
        ReceivedRejected = 6,
    };

    // Empty for a value outside the table.
    static QString statusToString(Status status);
    static QSet<Status> receivedStatuses();
    // The one way from a stored number to a status; nothing for a number no
    // version writes (logged).
    static std::optional<Status> statusFromNumber(qint64 number);
    bool isReceived() const;

    QString uuid;
    QString url;
    QDateTime invitedAt;
    Status status = NoStatus;
    // The invited person, or the person who invited this user.
    KivoUser contact;
};

inline uint qHash(Invitation::Status status, uint seed = 0)
{
    return ::qHash(static_cast<int>(status), seed);
}
