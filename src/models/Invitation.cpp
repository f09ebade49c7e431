/*
 * Gives invitation statuses their text, tells received from sent, and checks stored numbers. Sent
 * and received variants share one text, so the direction has to come from isReceived().
 */
#include "models/Invitation.h"

#include "util/EnumFromNumber.h"

QString Invitation::statusToString(Status status)
{
    switch (status) {
    case SentPending:
    case ReceivedPending:
        return QStringLiteral("Pending");
    case SentAccepted:
    case ReceivedAccepted:
        return QStringLiteral("Accepted");
    case SentRejected:
    case ReceivedRejected:
        return QStringLiteral("Rejected");
    case NoStatus:
        break;
    }
    // NoStatus and values outside the enumeration end here.
    return {};
}

QSet<Invitation::Status> Invitation::receivedStatuses()
{
    // isReceived() relies on this set, so a new received status must be added here too.
    static const QSet<Status> received = {ReceivedPending, ReceivedAccepted, ReceivedRejected};
    return received;
}

bool Invitation::isReceived() const
{
    return receivedStatuses().contains(status);
}

std::optional<Invitation::Status> Invitation::statusFromNumber(qint64 number)
{
    return enumFromNumber(number,
                          {NoStatus, SentPending, SentAccepted, SentRejected, ReceivedPending, ReceivedAccepted,
                           ReceivedRejected},
                          "invitation status");
}
