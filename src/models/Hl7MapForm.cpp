#include "models/Hl7MapForm.h"

#include <QDebug>

namespace hl7 {

QString text(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    // A nested object or array would otherwise read as whatever Qt makes of it.
    if (value.type() == QVariant::Map || value.type() == QVariant::List)
        return QString();
    return value.toString();
}

QVariantMap object(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toMap();
}

QDateTime dateTime(const QVariantMap& map, const char* key, const char* reader)
{
    const QString value = text(map, key);
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODate);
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
