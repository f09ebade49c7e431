#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

// The members of one record read from the map a reply or a message gave it
// as, which every desktop reader of outside data goes through. A member of a
// type the reader cannot take reads as empty, 0 or false, and its place is
// noted in the list given: whoever merges the record into a stored row
// refuses it when one was noted, since the empty value would be stored over
// the one there. An absent or null member is no value and is not noted.
//
// The types are kxlib's (kx::json::Fields) for its own JSON: a boolean only
// from a boolean; a count or time only from a whole number within the
// reader's range (no fraction, no -0, no text of digits); a text holding no
// NUL and no unpaired surrogate.
class RecordFields
{
public:
    // `place` names the record in the notes ("parent_group", "shifts[2]").
    explicit RecordFields(const QVariantMap& map, QStringList* misread = nullptr,
                          const QString& place = QString());

    // Whether the member holds a value (null counts as none).
    bool has(const char* key) const;
    // A text, or a whole number (one a double holds exactly) as its decimal
    // text: ids come as either.
    QString text(const char* key) const;
    // A boolean.
    bool flag(const char* key) const;
    // A whole number within [min, max].
    qint64 integer(const char* key, qint64 min = std::numeric_limits<qint64>::min(),
                   qint64 max = std::numeric_limits<qint64>::max()) const;
    QVariantMap object(const char* key) const;
    QVariantList list(const char* key) const;
    // Each text (or number) of a list.
    QStringList texts(const char* key) const;
    // The fields of an object member.
    RecordFields inner(const char* key) const;
    // The fields of each object of a list member, in order.
    QList<RecordFields> items(const char* key) const;

    const QVariantMap& map() const { return m_map; }
    // Where a nested reader notes what it could not take.
    QStringList* misread() const { return m_misread; }
    QString placeOf(const char* key) const;

private:
    const QVariant* member(const char* key) const;
    void note(const QString& place) const;

    QVariantMap m_map;
    QStringList* m_misread;
    QString m_place;
};

// Whether the value is a JSON number as the readers of replies give one.
bool isJsonNumber(const QVariant& value);
// Whether a text from outside may be read as one: no NUL, no unpaired surrogate.
bool isSoundText(const QString& text);
// The whole number `value` holds within [min, max], as RecordFields::integer
// reads it; false for anything else.
bool wholeNumberOf(const QVariant& value, qint64 min, qint64 max, qint64* number);
