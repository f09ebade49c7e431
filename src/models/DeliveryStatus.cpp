/*
 * Maps a delivery status code to the text shown for it. An exact match in the table wins;
 * otherwise the 500 to 599 range and then a general fallback put the number itself into the text,
 * so a code never gives an empty string.
 */
#include "models/DeliveryStatus.h"

#include <QHash>

namespace {

// Returns a reference, so that the iterators text() compares come from the same table.
const QHash<int, QString>& texts()
{
    // Built on the first call and constant afterwards. The compiler does not check it against the
    // enumeration: a new client code of 1000 or more left out here would show as "Unknown error"
    // with its number.
    static const QHash<int, QString> table = {
        {DeliveryStatus::Sending, QStringLiteral("Sending")},
        {DeliveryStatus::Delivered, QStringLiteral("Delivered")},
        {DeliveryStatus::WaitingForRecipient, QStringLiteral("Waiting for Recipient")},
        {DeliveryStatus::Read, QStringLiteral("Read")},
        {DeliveryStatus::Synced, QStringLiteral("Synced")},
        {DeliveryStatus::RecipientNotFound, QStringLiteral("Recipient not found")},
        {DeliveryStatus::AuthenticationRequired, QStringLiteral("Error. Authentication required")},
        {DeliveryStatus::TimedOut, QStringLiteral("Sending timed out")},
        {DeliveryStatus::NetworkError, QStringLiteral("Pending. Network error")},
        {DeliveryStatus::EncryptionError, QStringLiteral("Pending. Encryption error")},
        {DeliveryStatus::ServiceUnavailable, QStringLiteral("Pending (503)")},
        {DeliveryStatus::CannotGetPublicKey, QStringLiteral("Pending. Cannot get public key")},
        {DeliveryStatus::PublicKeyMismatch, QStringLiteral("Pending. Public key mismatch")},
        {DeliveryStatus::Cancelled, QStringLiteral("Cancelled")},
        {DeliveryStatus::ServerFileNotFound, QStringLiteral("Server error. File not found")},
        {DeliveryStatus::ServerError, QStringLiteral("Server error")},
        {DeliveryStatus::MissingUrl, QStringLiteral("Sender error. Missing URL")},
        {DeliveryStatus::TooManyRetries, QStringLiteral("Error. Too many retries")},
        {DeliveryStatus::ApplicationFileNotFound, QStringLiteral("Application error. File not found")},
        {DeliveryStatus::UnknownRecipientType, QStringLiteral("Error. Cannot determine recipient type")},
        {DeliveryStatus::RecipientNotAContact, QStringLiteral("Error. Recipient not a contact")},
        {DeliveryStatus::NotAGroupMember, QStringLiteral("Error. Not a member of group")},
        {DeliveryStatus::ContactWithoutPublicKey, QStringLiteral("Error. PK not set for contact")},
    };
    return table;
}

} // namespace

QString DeliveryStatus::text(int code)
{
    // The table must be asked before the range: 503 has its own entry and shows "Pending (503)",
    // while 500 has none and shows "Pending. Server error (500)".
    const auto found = texts().constFind(code);
    if (found != texts().constEnd())
        return found.value();
    if (code >= 500 && code <= 599)
        return QStringLiteral("Pending. Server error (%1)").arg(code);
    // For example, 486 gives "Unknown error (486)".
    return QStringLiteral("Unknown error (%1)").arg(code);
}
