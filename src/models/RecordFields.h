#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The members of one record read from the map a reply or a message gave it
// as, which every desktop record reader goes through. A member of a type
// the reader cannot take reads as empty, 0 or false, and its place is noted
// in the list given: whoever merges the record into a stored row refuses it
// when one was noted, since the empty value would be stored over the one
// there. An absent or null member is no value and is not noted.
class RecordFields
{
public:
    // `place` names the record in the notes ("parent_group", "shifts[2]").
    explicit RecordFields(const QVariantMap& map, QStringList* misread = nullptr,
                          const QString& place = QString());

    // A text, or a number as its decimal text.
    QString text(const char* key) const;
    // A boolean, or a number (true unless 0).
    bool flag(const char* key) const;
    // A number, rounded to an integer, or a text of a whole number.
    qint64 integer(const char* key) const;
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
