/*
 * Keeps the order to wipe a user's data across restarts, as a JSON object that is sealed, turned
 * into base64 and stored in the settings. keep writes it, read returns it as often as asked, and
 * it stays until forget removes it; only an order that cannot be read is removed by read itself. A
 * record left by an earlier version is handled apart: it is removed as it is taken.
 */
#include "session/KeptWipeOrder.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/Settings.h"
#include "util/platform/UserDataProtection.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace KeptWipeOrder {

namespace {

// The group, the keys and the entropies must stay as they are: with another key a stored record is
// not found, with another entropy it cannot be unsealed.
const char group[] = "KivoApplication";
const char orderKey[] = "pendingWipeOrder";
const QByteArray orderEntropy = QByteArrayLiteral("kivoDesktop wipe order");
// Written by earlier versions once the files had gone; it held the password.
const char earlierKey[] = "pendingWipeAcknowledgement";
const QByteArray earlierEntropy = QByteArrayLiteral("kivoDesktop wipe acknowledgement");

// The settings file removes by one joined name, such as "KivoApplication/pendingWipeOrder", while
// Settings takes group and key separately.
QString fullKey(const char* key)
{
    return QLatin1String(group) + QLatin1Char('/') + QLatin1String(key);
}

// The sealed JSON object under the key; empty when nothing is kept or it
// cannot be opened (`kept` tells which).
QJsonObject readSealed(const char* key, const QByteArray& entropy, bool* kept, QString* error)
{
    const QString value = Settings::valueInGroup(QLatin1String(group), QLatin1String(key), QVariant(), kept).toString();
    *kept = *kept && !value.isEmpty();
    if (!*kept)
        return QJsonObject();
    // A failure at any step, be it base64, unsealing or JSON, ends in an empty object while kept
    // stays true, so callers detect damage by an empty kivo id.
    return QJsonDocument::fromJson(platform::UserDataProtection::unprotect(QByteArray::fromBase64(value.toLatin1()),
                                                                           entropy, error))
        .object();
}

// A key that is not there counts as removed, so calling this again does no harm.
[[nodiscard]] bool removeKey(const char* key)
{
    bool kept = false;
    Settings::valueInGroup(QLatin1String(group), QLatin1String(key), QVariant(), &kept);
    if (!kept)
        return true;
    QString why;
    if (kx::SettingsFile::remove(fullKey(key), &why))
        return true;
    QLOG_ERROR() << "The settings file did not let go of" << key << ":" << why;
    return false;
}

} // namespace

// There is one slot: a new order replaces the one kept before. False means this order will not be
// found at the next start.
bool keep(const Order& order)
{
    const QByteArray record = QJsonDocument(QJsonObject{{QStringLiteral("kivo_id"), order.kivoId},
                                                        {QStringLiteral("email"), order.email},
                                                        {QStringLiteral("locked"), order.locked}})
                                  .toJson(QJsonDocument::Compact);
    QString error;
    const QByteArray sealed = platform::UserDataProtection::protect(record, orderEntropy, &error);
    // An empty result means sealing failed. It must not be written, because readSealed takes an
    // empty value as nothing kept.
    if (sealed.isEmpty() || !Settings::writeValueInGroup(QLatin1String(group), QLatin1String(orderKey),
                                                         QString::fromLatin1(sealed.toBase64()))) {
        QLOG_ERROR() << "The wipe order cannot be kept for a later start:" << error;
        return false;
    }
    return true;
}

std::optional<Order> read()
{
    bool kept = false;
    QString error;
    const QJsonObject record = readSealed(orderKey, orderEntropy, &kept, &error);
    if (!kept)
        return std::nullopt;
    Order order;
    order.kivoId = record.value(QStringLiteral("kivo_id")).toString();
    order.email = record.value(QStringLiteral("email")).toString();
    order.locked = record.value(QStringLiteral("locked")).toBool();
    // Only the kivo id is required; an order with an empty email is still returned.
    if (order.kivoId.isEmpty()) {
        // Sealed under another secret, or damaged: nothing can carry it out.
        QLOG_ERROR() << "The kept wipe order cannot be read:" << error;
        if (!forget())
            QLOG_ERROR() << "The unreadable wipe order stays in the settings";
        return std::nullopt;
    }
    return order;
}

bool forget()
{
    return removeKey(orderKey);
}

// Unlike read, this hands the record out once: after a successful removal the next call returns
// nothing.
std::optional<EarlierAcknowledgement> takeEarlierAcknowledgement()
{
    bool kept = false;
    QString error;
    const QJsonObject record = readSealed(earlierKey, earlierEntropy, &kept, &error);
    if (!kept)
        return std::nullopt;
    // Gone before anything is sent: the password stays in memory only.
    if (!removeKey(earlierKey))
        QLOG_ERROR() << "The acknowledgement an earlier version kept stays in the settings";
    EarlierAcknowledgement acknowledgement;
    acknowledgement.kivoId = record.value(QStringLiteral("kivo_id")).toString();
    acknowledgement.email = record.value(QStringLiteral("email")).toString();
    acknowledgement.password = record.value(QStringLiteral("password")).toString();
    acknowledgement.locked = record.value(QStringLiteral("locked")).toBool();
    // Both id and email are needed, while an empty password is let through. The key was removed
    // above, so an unreadable record is not tried again at each start.
    if (acknowledgement.kivoId.isEmpty() || acknowledgement.email.isEmpty()) {
        QLOG_ERROR() << "The acknowledgement an earlier version kept cannot be read:" << error;
        return std::nullopt;
    }
    return acknowledgement;
}

} // namespace KeptWipeOrder
