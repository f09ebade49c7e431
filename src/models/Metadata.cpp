/*
 * Makes, reads and writes the revision data of a record, and holds the signed-in user's kivo id
 * for the whole process. The id has to be set before a record is created or marked dirty, since
 * both take the author from it; a record created earlier has an empty author and is not valid.
 */
#include "models/Metadata.h"

#include "models/RecordFields.h"

#include <limits>

#include <QUuid>
#include <mutex>

namespace core {

namespace {

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_kivoIdMutex;

// Hands out a reference without locking, so callers must hold s_kivoIdMutex for as long as they
// use it.
QString& storedKivoId()
{
    static QString kivoId;
    return kivoId;
}

} // namespace

void Metadata::setKivoId(const QString& kivoId)
{
    std::lock_guard<std::mutex> lock(s_kivoIdMutex);
    storedKivoId() = kivoId;
}

QString Metadata::kivoId()
{
    std::lock_guard<std::mutex> lock(s_kivoIdMutex);
    // The returned copy is made before the guard is destroyed, so it is still taken under the
    // lock.
    return storedKivoId();
}

void Metadata::setRevisionDirty(bool dirty)
{
    // Clearing the flag leaves the author as it is.
    if (dirty)
        author = kivoId();
    revisionDirty = dirty;
}

QString Metadata::generateUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Metadata Metadata::createNew()
{
    Metadata metadata;
    metadata.uuid = generateUuid();
    // isValid() asks for a sequence number above zero, so counting starts at 1.
    metadata.seq = 1;
    metadata.author = kivoId();
    return metadata;
}

Metadata Metadata::fromMap(const QVariantMap& map, QStringList* misread)
{
    Metadata metadata;
    const RecordFields fields(map, misread, QStringLiteral("metadata"));
    metadata.uuid = fields.text("uuid");
    metadata.author = fields.text("author");
    metadata.rev = fields.text("rev");
    // Held to int: a value past 32 bits would otherwise be cut into another.
    const qint64 intMin = std::numeric_limits<int>::min();
    const qint64 intMax = std::numeric_limits<int>::max();
    metadata.seq = static_cast<int>(fields.integer("seq", intMin, intMax));
    metadata.version = static_cast<int>(fields.integer("version", intMin, intMax));
    return metadata;
}

QVariantMap Metadata::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("uuid"), uuid);
    map.insert(QStringLiteral("author"), author);
    map.insert(QStringLiteral("seq"), seq);
    if (!rev.isEmpty())
        map.insert(QStringLiteral("rev"), rev);
    if (version > 0)
        map.insert(QStringLiteral("version"), version);
    return map;
}

} // namespace core
