/*
 * Scrambles bytes with a 64-bit key and restores them. The output is a version byte, a flags byte
 * and a scrambled block made of one random byte, an optional checksum or hash, and the payload,
 * which may be compressed. The string overloads wrap the byte array ones, with Base64 for the
 * scrambled side. Decrypting takes its steps from the stored flags and not from the modes set on
 * the object, so changing a mode leaves earlier output readable.
 */
#include "util/SimpleCrypt.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>
#include <QtDebug>

namespace {

constexpr char version = 3;
constexpr char flagCompressed = 0x01;
constexpr char flagChecksum = 0x02;
constexpr char flagHash = 0x04;
constexpr int hashLength = 20;

quint16 checksum(const QByteArray& data)
{
    return qChecksum(data.constData(), static_cast<uint>(data.size()));
}

} // namespace

SimpleCrypt::SimpleCrypt(quint64 key) : m_key(key)
{
    splitKey();
}

void SimpleCrypt::setKey(quint64 key)
{
    m_key = key;
    splitKey();
}

void SimpleCrypt::splitKey()
{
    // Cleared first, since setKey may run again and the loop appends. The low byte comes first:
    // key 0x0102 gives 0x02, 0x01 and six zeros.
    m_keyParts.clear();
    for (int i = 0; i < 8; ++i)
        m_keyParts.append(static_cast<char>((m_key >> (8 * i)) & 0xff));
}

QByteArray SimpleCrypt::encryptToByteArray(const QString& plain)
{
    return encryptToByteArray(plain.toUtf8());
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray& plain)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plain;
    char flags = 0;
    if (m_compressionMode == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= flagCompressed;
    } else if (m_compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, 9);
        // qCompress adds a header, so short texts usually grow; those stay as they are and the
        // flag remains unset.
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= flagCompressed;
        }
    }

    // Computed over the payload as stored, after any compression, so that decrypting can check the
    // bytes before it uncompresses them.
    QByteArray integrity;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= flagChecksum;
        QDataStream stream(&integrity, QIODevice::WriteOnly);
        stream << checksum(payload);
    } else if (m_protectionMode == ProtectionHash) {
        flags |= flagHash;
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    // The process-wide generator: reseeding a per-thread one for every object
    // would disturb its other users.
    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    // Leading the chain below, this byte changes every byte after it, so equal texts can give
    // different output.
    block.append(static_cast<char>(QRandomGenerator::global()->generate() & 0xff));
    block.append(integrity);
    block.append(payload);

    char last = 0;
    // Each byte is combined with a key part and the previous output byte. With key parts 0x01,
    // 0x02 and bytes 0x10, 0x41 the output is 0x11, then 0x41 ^ 0x02 ^ 0x11 = 0x52.
    for (int i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(block.at(i) ^ m_keyParts.at(i % 8) ^ last);
        last = block.at(i);
    }

    QByteArray result;
    result.reserve(2 + block.size());
    result.append(version);
    result.append(flags);
    result.append(block);
    m_lastError = ErrorNoError;
    return result;
}

QString SimpleCrypt::encryptToString(const QString& plain)
{
    return encryptToString(plain.toUtf8());
}

QString SimpleCrypt::encryptToString(const QByteArray& plain)
{
    return QString::fromLatin1(encryptToByteArray(plain).toBase64());
}

QByteArray SimpleCrypt::decryptToByteArray(const QString& cypher)
{
    return decryptToByteArray(QByteArray::fromBase64(cypher.toLatin1()));
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray& cypher)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    if (cypher.size() < 3)
        return QByteArray();
    if (cypher.at(0) != version) {
        m_lastError = ErrorUnknownVersion;
        qWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const char flags = cypher.at(1);
    QByteArray block = cypher.mid(2);
    char last = 0;
    for (int i = 0; i < block.size(); ++i) {
        // Kept before the overwrite, because the next byte is chained to the scrambled value, not
        // the restored one: 0x52 ^ 0x11 ^ 0x02 gives 0x41 again.
        const char current = block.at(i);
        block[i] = static_cast<char>(current ^ last ^ m_keyParts.at(i % 8));
        last = current;
    }
    // Drops the random byte, leaving integrity bytes and payload.
    block = block.mid(1);

    if (flags & flagChecksum) {
        if (block.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        quint16 stored = 0;
        QDataStream stream(block.left(2));
        stream >> stored;
        block = block.mid(2);
        if (stored != checksum(block)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & flagHash) {
        if (block.size() < hashLength) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(hashLength);
        block = block.mid(hashLength);
        if (stored != QCryptographicHash::hash(block, QCryptographicHash::Sha1)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    }

    if (flags & flagCompressed)
        block = qUncompress(block);

    m_lastError = ErrorNoError;
    return block;
}

QString SimpleCrypt::decryptToString(const QString& cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}

QString SimpleCrypt::decryptToString(const QByteArray& cypher)
{
    return QString::fromUtf8(decryptToByteArray(cypher));
}
