/*
 * Reads members of a variant map under strict type rules, where a wrong type yields an empty value
 * and a noted place. Each typed reader fetches through member(), tests the stored type itself
 * rather than trusting QVariant's conversions, and reports through note(). Nested readers share
 * the caller's list and extend the place, so one list gathers the notes of a whole record tree.
 * The free functions hold the text and number rules.
 */
#include "models/RecordFields.h"

#include "duvoz/duvoz/util/KxJsonFields.h"

#include <cmath>

namespace {

bool isText(const QVariant& value)
{
    if (value.type() == QVariant::String)
        return isSoundText(value.toString());
    if (value.type() == QVariant::Double || value.type() == QVariant::Type(QMetaType::Float)) {
        // Past 2^53 a double is not the number that was sent, and a fraction
        // or -0 is no id.
        const double number = value.toDouble();
        int64_t whole = 0;
        // The limit is 2^53, which itself still passes. NaN fails this comparison and infinity
        // exceeds it, so neither reaches the conversion.
        return std::fabs(number) <= 9007199254740992.0 &&
               kx::json::wholeNumber(number, std::numeric_limits<qint64>::min(),
                                     std::numeric_limits<qint64>::max(), &whole);
    }
    return isJsonNumber(value);
}

// The text of a value isText() took: a whole number in decimal, not in the
// exponent form a double would be written in.
QString textOf(const QVariant& value)
{
    // The cast relies on isText() having bounded the value and refused fractions, so call this
    // only after that test.
    if (value.type() == QVariant::Double || value.type() == QVariant::Type(QMetaType::Float))
        return QString::number(static_cast<qint64>(value.toDouble()));
    return value.toString();
}

} // namespace

bool isSoundText(const QString& text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.unicode() == 0)
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !text.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half of a pair, so a low surrogate met at the top of the loop has
            // no partner: D83D DE00 passes, DE00 alone fails.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Writes *number only on success; on false the caller's value is untouched.
bool wholeNumberOf(const QVariant& value, qint64 min, qint64 max, qint64* number)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        if (n < min || n > max)
            return false;
        *number = n;
        return true;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const quint64 n = value.toULongLong();
        // The signs are tested before the casts: a max of -1 cast to unsigned would become the
        // largest value and admit everything, and a min of -5 would become huge and refuse every
        // small number.
        if (max < 0 || n > quint64(max) || (min > 0 && n < quint64(min)))
            return false;
        *number = qint64(n);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // int64_t and qint64 can be different types of the same width, so the result passes
        // through a local.
        int64_t whole = 0;
        if (!kx::json::wholeNumber(value.toDouble(), min, max, &whole))
            return false;
        *number = whole;
        return true;
    }
    // Booleans end here too, though QVariant would convert them to 0 or 1.
    default:
        return false;
    }
}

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

// The map is held by value, but the list is only pointed to and must outlive this reader and those
// made from it.
RecordFields::RecordFields(const QVariantMap& map, QStringList* misread, const QString& place)
    : m_map(map), m_misread(misread), m_place(place)
{}

QString RecordFields::placeOf(const char* key) const
{
    // With the place "shifts[2]", the key "start" gives "shifts[2].start"; at the top level it is
    // just "start".
    return m_place.isEmpty() ? QLatin1String(key) : m_place + QLatin1Char('.') + QLatin1String(key);
}

// The pointer leads into m_map, so it is good only while this reader lives.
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
    return textOf(*value);
}

bool RecordFields::has(const char* key) const
{
    return member(key) != nullptr;
}

bool RecordFields::flag(const char* key) const
{
    const QVariant* value = member(key);
    if (!value)
        return false;
    // The type is compared first because toBool() would turn a text such as "no" into true.
    if (value->type() != QVariant::Bool) {
        note(placeOf(key));
        return false;
    }
    return value->toBool();
}

qint64 RecordFields::integer(const char* key, qint64 min, qint64 max) const
{
    const QVariant* value = member(key);
    if (!value)
        return 0;
    qint64 number = 0;
    if (!wholeNumberOf(*value, min, max, &number)) {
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
        // A refused entry is left out, so later texts move up, while the note keeps the original
        // index: "a", true, "b" gives two texts and a note ending in [1]. A null entry is noted
        // here, unlike a null member.
        if (isText(values.at(i)))
            texts.append(textOf(values.at(i)));
        else
            note(placeOf(key) + QStringLiteral("[%1]").arg(i));
    }
    return texts;
}

RecordFields RecordFields::inner(const char* key) const
{
    // An absent object gives a reader over an empty map, whose members then read as empty without
    // notes.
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
        // An entry of the wrong type still gets a record after being noted, so record i stays
        // matched to list entry i.
        records.append(RecordFields(values.at(i).toMap(), m_misread, place));
    }
    return records;
}
