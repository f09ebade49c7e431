/*
 * Computes the web and SIP forms of the clear password afresh on each call, and carries the three
 * fields to a map and back.
 */
#include "webclient/UserCredentials.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/util/UtfConversion.h"

QString UserCredentials::passwordWeb() const
{
    const std::string bytes = kx::webPasswordBytes(kx::toStd(password));
    return QString::fromLatin1(QByteArray(bytes.data(), int(bytes.size())).toBase64());
}

QString UserCredentials::passwordSip() const
{
    const QByteArray utf8 = password.toUtf8();
    // The size counts bytes, not characters: "é" gives 2. Of the 32 hexadecimal digits the last 7
    // are dropped.
    return QString::fromStdString(core::Crypto::md5(utf8.constData(), unsigned(utf8.size()))).left(25);
}

QVariantMap UserCredentials::toMap() const
{
    QVariantMap map;
    // The user name goes under "email", the key fromMap reads.
    map.insert(QStringLiteral("email"), userName);
    map.insert(QStringLiteral("password"), password);
    map.insert(QStringLiteral("kivoId"), kivoId);
    return map;
}

UserCredentials UserCredentials::fromMap(const QVariantMap& map)
{
    UserCredentials credentials;
    // A missing key gives an empty string, not an error.
    credentials.userName = map.value(QStringLiteral("email")).toString();
    credentials.password = map.value(QStringLiteral("password")).toString();
    credentials.kivoId = map.value(QStringLiteral("kivoId")).toString();
    return credentials;
}
