/*
 * Implements the shared reading and writing helpers; dateTime() builds on text(), so a member of
 * the wrong type is noted there and then fails to parse as an empty text.
 */
#include "models/Hl7MapForm.h"

#include "models/RecordFields.h"

#include <QDebug>

namespace hl7 {

QString text(const QVariantMap& map, const char* key, QStringList* misread)
{
    return RecordFields(map, misread).text(key);
}

QVariantMap object(const QVariantMap& map, const char* key, QStringList* misread)
{
    return RecordFields(map, misread).object(key);
}

QDateTime dateTime(const QVariantMap& map, const char* key, const char* reader, QStringList* misread)
{
    const QString value = text(map, key, misread);
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODate);
    // Text that is present but no date is not added to `misread`; only this debug line tells of
    // it.
    if (!parsed.isValid() && reader)
        qDebug() << reader << "Cannot parse date:" << key << "of" << value.size() << "characters";
    return parsed;
}

QString isoText(const QDateTime& value)
{
    return value.isValid() ? value.toString(Qt::ISODate) : QString();
}

void insertIfNotEmpty(QVariantMap* map, const char* key, const QString& value)
{
    if (!value.isEmpty())
        map->insert(QLatin1String(key), value);
}

} // namespace hl7
