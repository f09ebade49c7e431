#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <utility>

// The map form shared by the HL7 census records: how they read a text, a
// nested record or a date from the JSON object of a census list, and how they
// write them back. They read through RecordFields: a member of a type they
// cannot take reads as empty and is noted in `misread` when given.
namespace hl7 {

// The value of the key as text: a JSON number as its decimal text; an absent
// key as the empty text.
QString text(const QVariantMap& map, const char* key, QStringList* misread = nullptr);
// The value of the key as an object.
QVariantMap object(const QVariantMap& map, const char* key, QStringList* misread = nullptr);
// ISO 8601 text: a date, optionally with a time and a zone ("Z" or an
// offset). Invalid when the key is absent or the text does not parse; then,
// when `reader` is given, a debug line names the reader and the length of the
// text, never the text: a date of a stay is health data.
QDateTime dateTime(const QVariantMap& map, const char* key, const char* reader = nullptr,
                   QStringList* misread = nullptr);
// Whole seconds, "Z" for UTC, the offset for a value that carried one,
// nothing for a local value; the empty text for an invalid value.
QString isoText(const QDateTime& value);

void insertIfNotEmpty(QVariantMap* map, const char* key, const QString& value);

// A record's texts under their keys, in the order they are read and written.
template <typename Record> using TextField = std::pair<const char*, QString Record::*>;

template <typename Record, std::size_t N>
void readTexts(Record* record, const QVariantMap& map, const TextField<Record> (&fields)[N],
               QStringList* misread = nullptr)
{
    for (const auto& [key, field] : fields)
        record->*field = text(map, key, misread);
}

// The first `always` fields are written even when empty, the rest only when set.
template <typename Record, std::size_t N>
void writeTexts(QVariantMap* map, const Record& record, const TextField<Record> (&fields)[N],
                std::size_t always)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (i < always)
            map->insert(QLatin1String(fields[i].first), record.*fields[i].second);
        else
            insertIfNotEmpty(map, fields[i].first, record.*fields[i].second);
    }
}

} // namespace hl7
