#pragma once

// Every member of a record given a value of a type its reader cannot take:
// the rows of the tables that check a reader refuses a record rather than
// read a member as empty. Written for the maps the reader of replies gives
// (json/qt-json), where a text may also be a whole number.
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

// Values a reader of `value`'s type must refuse: another type for each
// (an object for a text, a text for a number or a boolean, an object for a
// list), and the near misses of the same type: a text holding NUL or an
// unpaired surrogate; a fraction, -0, a number past 64 bits and a text of
// digits where a whole number is read; a number and the text "true" where a
// boolean is. (A negative or a value past 32 bits is wrong only for some
// readers; their own tables hold those.)
inline QVariantList wrongShapes(const QVariant& value)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::QString:
        return {QVariantMap{{QStringLiteral("x"), 1}}, QVariantList{QStringLiteral("x")}, true,
                QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
                QString(QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b")),
                QString(QChar(0xdc00)) + QStringLiteral("b")};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return {QStringLiteral("x"), QStringLiteral("12"), 1.5, -0.0, 9223372036854775808.0, true,
                QVariantMap()};
    case QMetaType::Bool:
        return {QStringLiteral("x"), QStringLiteral("true"), 1, 0, QVariantMap()};
    case QMetaType::QVariantList:
        return {QVariantMap(), QStringLiteral("x")};
    case QMetaType::QVariantMap:
        return {QStringLiteral("x"), QVariantList()};
    default:
        return {QStringLiteral("x")};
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
            for (const QVariant& wrong : wrongShapes(member.value()))
                rows->push_back({inner, key, replaced(wrong)});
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
            for (const QVariant& wrong : wrongShapes(list.at(i)))
                rows->push_back({inner, key, replaced(wrong)});
            misshapenBelow(list.at(i), inner, replaced, rows);
        }
    }
}

} // namespace detail

// The record once per member (and item of a list) at every depth and per
// wrong shape of it. Every member of `record` must be one its reader
// takes.
inline std::vector<Misshapen> misshapenVariants(const QVariant& record)
{
    std::vector<Misshapen> rows;
    detail::misshapenBelow(
        record, QString(), [](const QVariant& changed) { return changed; }, &rows);
    return rows;
}

} // namespace kivo::test
