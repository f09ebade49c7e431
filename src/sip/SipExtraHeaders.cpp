#include "sip/SipExtraHeaders.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "sip/SipHeaderMap.h"

const QString SIP_HEADER_X_REDIRECT = QStringLiteral("X-redirect");
const QString SIP_HEADER_X_FROM_ROLE = QStringLiteral("X-sourceuser");
const QString DEFAULT_GROUP_KEY_PASSWORD = QString::fromStdString(kx::Crypto::defaultGroupKeyPassword());

bool SipExtraHeaders::isGroupMessage(const QMap<QString, QVariant>& extraHeaders)
{
    return SipHeaderMap::value(extraHeaders, "X-groupmessage") == QLatin1String("yes");
}

namespace {

// The digits from `from` up to the ";" or the end; false when that is not
// one or more decimal digits.
bool digitsUpToSemicolon(const QByteArray& text, int from, qint64* seconds)
{
    const int end = text.indexOf(';', from);
    const QByteArray digits = (end < 0 ? text.mid(from) : text.mid(from, end - from)).trimmed();
    if (digits.isEmpty())
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    *seconds = digits.toLongLong(&ok);
    return ok;
}

} // namespace

bool SipExtraHeaders::firstAtSeconds(const QByteArray& value, qint64* seconds)
{
    const QByteArray text = value.trimmed();
    for (int at = text.indexOf("at="); at >= 0; at = text.indexOf("at=", at + 1)) {
        if (digitsUpToSemicolon(text, at + 3, seconds))
            return true;
    }
    return false;
}
