#include "util/platform/MachineGuid.h"

#include <QFile>
#include <QMessageAuthenticationCode>

#include <mutex>

namespace platform {

namespace {

// This application's id in the derivation. It never changes: every device
// uuid the servers know was made with it.
constexpr unsigned char ApplicationId[16] = {0x19, 0xf7, 0x7d, 0x9e, 0xc5, 0xf1, 0x48, 0x44,
                                             0xa2, 0xd4, 0xc9, 0x60, 0xc7, 0x6d, 0xa7, 0x3a};

// A machine id file is 33 bytes; anything far larger is not one.
constexpr qint64 MaxMachineIdFileSize = 4096;

std::mutex pathMutex;

QString& configuredPath()
{
    static QString path = QStringLiteral("/etc/machine-id");
    return path;
}

} // namespace

QString machineIdPath()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return configuredPath();
}

void setMachineIdPath(const QString& path)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    configuredPath() = path;
}

QString machineGuid()
{
    QFile file(machineIdPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return machineGuidFromMachineId(file.read(MaxMachineIdFileSize));
}

QString machineGuidFromMachineId(const QByteArray& machineId)
{
    const QByteArray digits = machineId.trimmed();
    if (digits.size() != 32)
        return QString();
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return QString();
    }
    const QByteArray key = QByteArray::fromHex(digits);
    if (key.count('\0') == key.size())
        return QString();

    // Qt's HMAC, not OpenSSL's: the uuid is read at every start, and the
    // login window needs nothing else of OpenSSL (its set-up costs the
    // process about 2 MB before anybody signs in).
    QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(ApplicationId), sizeof ApplicationId), key,
        QCryptographicHash::Sha256);
    // Version 4 and the RFC 4122 variant, as a random uuid has them.
    mac[6] = static_cast<char>((mac[6] & 0x0f) | 0x40);
    mac[8] = static_cast<char>((mac[8] & 0x3f) | 0x80);

    const QByteArray hex = mac.left(16).toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}

} // namespace platform
