/*
 * Converts text between QString and std::string, and trees of values between QVariant and Json.
 * Both tree directions recurse, carry their depth along and share one nesting limit, but they fail
 * differently. Going to Json, one unsupported value or too deep a level makes the whole result
 * null; coming back, only a container at the limit is emptied and the rest is kept.
 */
#include "duvoz/duvoz/util/KxQtConversions.h"

#include "duvoz/duvoz/log/KxLog.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace kx {

namespace {

// Server replies nest a few levels; anything far deeper is hostile input and
// must not exhaust the stack of the converting thread.
constexpr int maxDepth = 512;

// Fills *out only on success. A false from any level travels straight up through the callers, so
// the error is logged once, where it arose.
bool variantToJson(const QVariant& value, Json* out, int depth)
{
    // The outermost map has depth 0, so a value at depth 512 still passes and one at 513 fails the
    // whole conversion.
    if (depth > maxDepth) {
        KXLOG_ERROR("kx::toJson() nesting deeper than {} levels", maxDepth);
        return false;
    }
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::UnknownType:
        *out = nullptr;
        return true;
    case QMetaType::Bool:
        *out = value.toBool();
        return true;
    case QMetaType::Int:
        *out = value.toInt();
        return true;
    case QMetaType::UInt:
        *out = value.toUInt();
        return true;
    case QMetaType::LongLong:
        *out = static_cast<int64_t>(value.toLongLong());
        return true;
    case QMetaType::ULongLong:
        *out = static_cast<uint64_t>(value.toULongLong());
        return true;
    case QMetaType::Double: {
        const double number = value.toDouble();
        // JSON has no notation for NaN or infinity; the break leads to the error below the switch.
        if (!std::isfinite(number))
            break;
        *out = number;
        return true;
    }
    case QMetaType::QString:
        *out = toStd(value.toString());
        return true;
    // The time becomes ISO text without milliseconds, and toVariant() gives it back as a string,
    // not as a QDateTime.
    case QMetaType::QDateTime:
        *out = toStd(value.toDateTime().toString(Qt::ISODate));
        return true;
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QString& item : value.toStringList())
            array.push_back(toStd(item));
        *out = std::move(array);
        return true;
    }
    case QMetaType::QVariantList: {
        Json array = Json::array();
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            Json converted;
            if (!variantToJson(item, &converted, depth + 1))
                return false;
            array.push_back(std::move(converted));
        }
        *out = std::move(array);
        return true;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            Json converted;
            if (!variantToJson(it.value(), &converted, depth + 1))
                return false;
            object[toStd(it.key())] = std::move(converted);
        }
        *out = std::move(object);
        return true;
    }
    default:
        break;
    }
    KXLOG_ERROR("kx::toJson() unsupported QVariant type: {}",
                value.typeName() ? value.typeName() : "unknown");
    return false;
}

QVariant jsonToVariant(const Json& value, int depth)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer: {
        const int64_t number = value.get<int64_t>();
        // Picks the narrower type that fits: 2147483647 stays an int, 2147483648 becomes a
        // qlonglong.
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
        return static_cast<qlonglong>(number);
    }
    case Json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        // 3000000000 passes over int to qlonglong; 9223372036854775808, one above that range too,
        // becomes qulonglong.
        if (number <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(number);
        if (number <= static_cast<uint64_t>(std::numeric_limits<qlonglong>::max()))
            return static_cast<qlonglong>(number);
        return static_cast<qulonglong>(number);
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return toQt(value.get_ref<const std::string&>());
    case Json::value_t::array: {
        QVariantList list;
        // Scalars at depth 512 still convert; a container there comes back empty, and its parents
        // keep their other items.
        if (depth >= maxDepth) {
            KXLOG_ERROR("kx::toVariant() nesting deeper than {} levels", maxDepth);
            return list;
        }
        list.reserve(static_cast<int>(value.size()));
        for (const Json& item : value)
            list.append(jsonToVariant(item, depth + 1));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        if (depth >= maxDepth) {
            KXLOG_ERROR("kx::toVariant() nesting deeper than {} levels", maxDepth);
            return map;
        }
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(toQt(it.key()), jsonToVariant(it.value(), depth + 1));
        return map;
    }
    case Json::value_t::binary: {
        // The bytes are copied, so the result does not depend on value. variantToJson() has no
        // case for a byte array, so this cannot make the way back.
        const auto& bytes = value.get_binary();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
        break;
    }
    // variantToJson() turns an invalid variant into null, so null survives both ways.
    return QVariant();
}

} // namespace

QString toQt(const std::string& text)
{
    // The explicit length carries the text past an embedded NUL, where a bare pointer would end
    // it.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string toStd(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::string toStdLocal(const QString& text)
{
    const QByteArray local = text.toLocal8Bit();
    return std::string(local.constData(), static_cast<std::size_t>(local.size()));
}

Json toJson(const QVariantMap& map)
{
    Json result;
    // Wrapped in a QVariant to enter through the map case, so an empty map gives {} and null means
    // failure alone.
    if (!variantToJson(QVariant(map), &result, 0))
        return Json();
    return result;
}

QVariant toVariant(const Json& value)
{
    return jsonToVariant(value, 0);
}

} // namespace kx
