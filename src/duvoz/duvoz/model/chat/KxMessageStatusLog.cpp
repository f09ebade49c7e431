/*
 * Turns the status codes of a message's history into the English lines shown for them. An entry's
 * statusLine() passes its fields to the longer statusToText(), which takes the phrase for the code
 * from the shorter one and then adds a user's name, the server's text or "to all". A line for an
 * entry with a kivo id runs a query on the user table; other lines touch no database.
 */
#include "duvoz/duvoz/model/chat/KxMessageStatusLog.h"

#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/TimeUtil.h"

#include <SQLiteCpp/Database.h>

namespace kx {

std::string MessageStatusLog::statusToText(int status)
{
    // Switches on an int because the history mixes the Status values, which end at 14, with
    // delivery codes from 200 up. A code in neither group, such as 404, reads "Status 404".
    switch (status) {
    case TextFromServer:
        return "Text From Server";
    case Created:
        return "Created";
    case Sending:
        return "Sending...";
    case ReceivedByThisDevice:
        return "Received (by this device)";
    case SendingAck:
        return "Sending Ack...";
    case AckReceived:
        return "Ack Received";
    case Read:
        return "Read";
    case AckSent:
        return "Ack Sent";
    case AckDelivered:
        return "Ack Delivered";
    case AckSynced:
        return "Ack Synced";
    case Sent:
        return "Sent";
    case ReceivedByAnotherDevice:
        return "Received (by another device)";
    case Recalled:
        return "Recalled";
    case SentToKivoStor:
        return "Sent to kivoStor";
    case PushNotificationSent:
        return "Push Notification Sent By Server";
    case 200:
        return "Delivered";
    case 202:
        return "Waiting for Recipient";
    case 204:
        return "User Logged Out";
    case 299:
        return "Synced";
    default:
        return "Status " + std::to_string(status);
    }
}

namespace {

std::string userName(const std::string& kivoId)
{
    const KxDatabase::Connection connection = KxDatabase::database();
    if (connection) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, 0, *connection);
        // Without a connection or a matching row the id itself is shown, so the line still tells
        // users apart.
        if (!user.kivoId.empty())
            return user.displayName();
    }
    return "unknown user (" + kivoId + ")";
}

// The word has to fit the phrase before it: "Recalled by Ann", "Delivered to Ann". "Sent to
// kivoStor" brings its own "to" and gets just a space.
const char* separatorBeforeUser(int status)
{
    switch (status) {
    case MessageStatusLog::Read:
    case MessageStatusLog::AckSent:
    case MessageStatusLog::Recalled:
        return " by ";
    case MessageStatusLog::AckReceived:
        return " from ";
    case MessageStatusLog::SentToKivoStor:
        return " ";
    default:
        return " to ";
    }
}

} // namespace

std::string MessageStatusLog::statusToText(const std::string& statusText, int status,
                                           const std::string& kivoId, int count)
{
    const std::string base = statusToText(status);
    if (!kivoId.empty()) {
        const std::string name = userName(kivoId);
        if (!statusText.empty())
            return name + ": " + statusText + " (" + std::to_string(status) + ")";
        return base + separatorBeforeUser(status) + name;
    }
    // Tested before the server's text, which is therefore dropped here; with a count of 1 the line
    // stays "Delivered" or shows that text.
    if (status == 200 && count > 1)
        return base + " to all";
    if (!statusText.empty())
        return statusText + " (" + std::to_string(status) + ")";
    return base;
}

std::string MessageStatusLog::Entry::timestampText() const
{
    return TimeUtil::toIsoString(timestamp);
}

std::string MessageStatusLog::Entry::statusLine(int count) const
{
    return MessageStatusLog::statusToText(statusText, status, kivoId, count);
}

} // namespace kx
