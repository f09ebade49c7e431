#pragma once

// Every member of a record given a value of a type its reader cannot take:
// the rows of the tables that check a reader refuses a record rather than
// read a member as empty. Written for the maps the reader of replies gives
// (json/qt-json), where a text may also be a number and a boolean a number.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace kivo::test {

struct Misshapen
{
    QString place; // "shifts[0].schedules[1].enabled"
    QString key;   // the member's key, or "[1]" for an item of a list
    QVariant record;
};

// A value of another type than `value`: an object for a text, a text for a
// number, a boolean, an object, and an object for a list.
inline QVariant anotherType(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::String:
        return QVariantMap{{QStringLiteral("x"), 1}};
    case QVariant::List:
        return QVariantMap();
    default:
        return QStringLiteral("x");
    }
}

namespace detail {

inline void misshapenBelow(const QVariant& value, const QString& place,
                           const std::function<QVariant(const QVariant&)>& rebuild,
                           std::vector<Misshapen>* rows)
{
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        for (auto member = map.constBegin(); member != map.constEnd(); ++member) {
            const QString key = member.key();
            const QString inner = place.isEmpty() ? key : place + QLatin1Char('.') + key;
            const auto replaced = [map, key, rebuild](const QVariant& changed) {
                QVariantMap copy = map;
                copy.insert(key, changed);
                return rebuild(copy);
            };
            rows->push_back({inner, key, replaced(anotherType(member.value()))});
            misshapenBelow(member.value(), inner, replaced, rows);
        }
    } else if (value.type() == QVariant::List) {
        const QVariantList list = value.toList();
        for (int i = 0; i < list.size(); ++i) {
            const QString key = QStringLiteral("[%1]").arg(i);
            const QString inner = place + key;
            const auto replaced = [list, i, rebuild](const QVariant& changed) {
                QVariantList copy = list;
                copy[i] = changed;
                return rebuild(copy);
            };
            rows->push_back({inner, key, replaced(anotherType(list.at(i)))});
            misshapenBelow(list.at(i), inner, replaced, rows);
        }
    }
}

} // namespace detail

// The record once per member (and item of a list) at every depth, that
// member of another type. Every member of `record` must be one its reader
// takes.
inline std::vector<Misshapen> misshapenVariants(const QVariant& record)
{
    std::vector<Misshapen> rows;
    detail::misshapenBelow(
        record, QString(), [](const QVariant& changed) { return changed; }, &rows);
    return rows;
}

} // namespace kivo::test
