/*
 * Turns the status codes of a message's history into text for the reader. A code is looked up in a
 * fixed table and, if it is not there, handed to the delivery status texts. The longer form adds
 * the person concerned, found through the contact lookup, or the text that came with the status.
 * An entry passes its own fields to that longer form.
 */
#include "models/MessageStatusLog.h"

#include "models/ContactLookup.h"
#include "models/DeliveryStatus.h"
#include "models/KivoUser.h"

#include <QHash>

namespace {

const QHash<int, QString>& texts()
{
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even when threads meet here.
    static const QHash<int, QString> table = {
        {MessageStatusLog::Created, QStringLiteral("Created")},
        {MessageStatusLog::Sending, QStringLiteral("Sending...")},
        {MessageStatusLog::ReceivedByThisDevice, QStringLiteral("Received (by this device)")},
        {MessageStatusLog::SendingAck, QStringLiteral("Sending Ack...")},
        {MessageStatusLog::AckReceived, QStringLiteral("Ack Received")},
        {MessageStatusLog::Read, QStringLiteral("Read")},
        {MessageStatusLog::AckSent, QStringLiteral("Ack Sent")},
        {MessageStatusLog::AckDelivered, QStringLiteral("Ack Delivered")},
        {MessageStatusLog::AckSynced, QStringLiteral("Ack Synced")},
        {MessageStatusLog::Sent, QStringLiteral("Sent")},
        {MessageStatusLog::ReceivedByAnotherDevice, QStringLiteral("Received (by another device)")},
        {MessageStatusLog::Recalled, QStringLiteral("Recalled")},
        {MessageStatusLog::SentToKivoStor, QStringLiteral("Sent to KivoSTOR")},
        {MessageStatusLog::PushNotificationSent, QStringLiteral("Push Notification Sent By Server")},
        {MessageStatusLog::PendingForKivoStor, QStringLiteral("Pending for KivoSTOR")},
        {MessageStatusLog::PermanentKivoStorFailure, QStringLiteral("Permanent KivoSTOR Failure")},
        {MessageStatusLog::ResponseReceived, QStringLiteral("Response Received")},
        {MessageStatusLog::Delivered, QStringLiteral("Delivered")},
        {MessageStatusLog::WaitingForRecipient, QStringLiteral("Waiting for Recipient")},
        {MessageStatusLog::UserLoggedOut, QStringLiteral("User Logged Out")},
        {MessageStatusLog::Synced, QStringLiteral("Synced")},
        {MessageStatusLog::TextFromServer, QStringLiteral("Text From Server")},
    };
    return table;
}

// The word between the status and the person it concerns.
QLatin1String joiningWord(int status)
{
    switch (status) {
    case MessageStatusLog::AckReceived:
    case MessageStatusLog::ResponseReceived:
        return QLatin1String(" from ");
    // These texts already contain "to" or "for" with the name of the service, so only a blank goes
    // before the person.
    case MessageStatusLog::SentToKivoStor:
    case MessageStatusLog::PendingForKivoStor:
        return QLatin1String(" ");
    case MessageStatusLog::Read:
    case MessageStatusLog::AckSent:
    case MessageStatusLog::Recalled:
        return QLatin1String(" by ");
    default:
        return QLatin1String(" to ");
    }
}

} // namespace

QString MessageStatusLog::Entry::statusText(int recipientCount, QSqlDatabase connection) const
{
    return MessageStatusLog::statusToText(text, status, kivoId, recipientCount, connection);
}

QString MessageStatusLog::statusToText(int status)
{
    // Both iterators must come from the same table to be comparable, which holds because texts()
    // returns a reference to its one static object.
    const auto found = texts().constFind(status);
    return found != texts().constEnd() ? found.value() : DeliveryStatus::text(status);
}

// The first case that fits decides. With a person and a text the result is like "Doe, Jane: Busy
// (204)", with a person alone "Read by Doe, Jane". Without a person, Delivered with two or more
// recipients gives "Delivered to all", even if a text came along; otherwise the text with its
// code, and last the plain text of the code.
QString MessageStatusLog::statusToText(const QString& statusText, int status, const QString& kivoId,
                                       int recipientCount, QSqlDatabase connection)
{
    const QString code = QString::number(status);
    if (!kivoId.isEmpty()) {
        const KivoUser user = ContactLookup::instance()->userById(kivoId, connection);
        // An empty kivo id in the result means that no user was found; the id asked for is then
        // shown, so the entry can still be traced.
        const QString name = user.kivoId.isEmpty() ? QStringLiteral("unknown user (%1)").arg(kivoId)
                                                   : user.displayNameLastFirst();
        if (!statusText.isEmpty())
            return name + QLatin1String(": ") + statusText + QLatin1String(" (") + code + QLatin1Char(')');
        return statusToText(status) + joiningWord(status) + name;
    }
    if (status == Delivered && recipientCount > 1)
        return statusToText(status) + QLatin1String(" to all");
    if (!statusText.isEmpty())
        return statusText + QLatin1String(" (") + code + QLatin1Char(')');
    return statusToText(status);
}
