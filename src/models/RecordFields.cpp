#include "models/RecordFields.h"

namespace {

bool isText(const QVariant& value)
{
    return value.type() == QVariant::String || isJsonNumber(value);
}

} // namespace

bool isJsonNumber(const QVariant& value)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

RecordFields::RecordFields(const QVariantMap& map, QStringList* misread, const QString& place)
    : m_map(map), m_misread(misread), m_place(place)
{}

QString RecordFields::placeOf(const char* key) const
{
    return m_place.isEmpty() ? QLatin1String(key) : m_place + QLatin1Char('.') + QLatin1String(key);
}

const QVariant* RecordFields::member(const char* key) const
{
    const auto found = m_map.constFind(QLatin1String(key));
    // The reader of replies gives null as an invalid variant: no value.
    return found == m_map.constEnd() || !found->isValid() ? nullptr : &*found;
}

void RecordFields::note(const QString& place) const
{
    if (m_misread)
        m_misread->append(place);
}

QString RecordFields::text(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return QString();
    if (!isText(*value)) {
        note(placeOf(key));
        return QString();
    }
    return value->toString();
}

bool RecordFields::flag(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return false;
    if (value->type() != QVariant::Bool && !isJsonNumber(*value)) {
        note(placeOf(key));
        return false;
    }
    return value->toBool();
}

qint64 RecordFields::integer(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return 0;
    bool whole = isJsonNumber(*value);
    const qint64 number = whole ? value->toLongLong() : value->toString().toLongLong(&whole);
    if (!whole) {
        note(placeOf(key));
        return 0;
    }
    return number;
}

QVariantMap RecordFields::object(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return QVariantMap();
    if (value->type() != QVariant::Map) {
        note(placeOf(key));
        return QVariantMap();
    }
    return value->toMap();
}

QVariantList RecordFields::list(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return QVariantList();
    if (value->type() != QVariant::List) {
        note(placeOf(key));
        return QVariantList();
    }
    return value->toList();
}

QStringList RecordFields::texts(const char* key) const
{
    QStringList texts;
    const QVariantList values = list(key);
    for (int i = 0; i < values.size(); ++i) {
        if (isText(values.at(i)))
            texts.append(values.at(i).toString());
        else
            note(placeOf(key) + QStringLiteral("[%1]").arg(i));
    }
    return texts;
}

RecordFields RecordFields::inner(const char* key) const
{
    return RecordFields(object(key), m_misread, placeOf(key));
}

QList<RecordFields> RecordFields::items(const char* key) const
{
    QList<RecordFields> records;
    const QVariantList values = list(key);
    for (int i = 0; i < values.size(); ++i) {
        const QString place = placeOf(key) + QStringLiteral("[%1]").arg(i);
        if (values.at(i).type() != QVariant::Map)
            note(place);
        records.append(RecordFields(values.at(i).toMap(), m_misread, place));
    }
    return records;
}
