#include "sip/SipExtraHeaders.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"

const QString SIP_HEADER_X_REDIRECT = QStringLiteral("X-redirect");
const QString SIP_HEADER_X_FROM_ROLE = QStringLiteral("X-sourceuser");
const QString DEFAULT_GROUP_KEY_PASSWORD = QString::fromStdString(kx::Crypto::defaultGroupKeyPassword());

bool SipExtraHeaders::isGroupMessage(const QMap<QString, QVariant>& extraHeaders)
{
    return extraHeaders.value(QStringLiteral("X-groupmessage")).toString() == QLatin1String("yes");
}

bool SipExtraHeaders::atSeconds(const QByteArray& value, qint64* seconds)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("at="))
        return false;
    const int end = text.indexOf(';');
    const QByteArray digits = (end < 0 ? text.mid(3) : text.mid(3, end - 3)).trimmed();
    if (digits.isEmpty())
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    *seconds = digits.toLongLong(&ok);
    return ok;
}
