#include "sip/SipExtraHeaders.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"

const QString SIP_HEADER_X_REDIRECT = QStringLiteral("X-redirect");
const QString SIP_HEADER_X_FROM_ROLE = QStringLiteral("X-sourceuser");
const QString DEFAULT_GROUP_KEY_PASSWORD = QString::fromStdString(kx::Crypto::defaultGroupKeyPassword());

bool SipExtraHeaders::isGroupMessage(const QMap<QString, QVariant>& extraHeaders)
{
    return extraHeaders.value(QStringLiteral("X-groupmessage")).toString() == QLatin1String("yes");
}
