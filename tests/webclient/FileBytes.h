/*
 * Makes repeatable file contents and writes, reads back and digests them, so a test can compare
 * the bytes it sent with the bytes that arrived.
 */
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace kivo::test {

// Bytes that are not all alike, so a shifted or repeated chunk shows.
inline QByteArray patternBytes(int size)
{
    QByteArray bytes(size, '\0');
    quint32 value = 2166136261u;
    for (int i = 0; i < size; ++i) {
        value = (value ^ quint32(i)) * 16777619u;
        bytes[i] = char(value >> 24);
    }
    return bytes;
}

inline QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A file that cannot be opened reads as empty, just like a file without content.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace kivo::test
