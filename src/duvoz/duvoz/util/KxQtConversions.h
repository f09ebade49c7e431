#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <string>

// The boundary between the desktop (QString, QVariant) and kxlib (UTF-8
// std::string, kx::Json).
namespace kx {

// All bytes, embedded NULs included.
QString toQt(const std::string& text);
std::string toStd(const QString& text);
// The system's local 8-bit encoding.
std::string toStdLocal(const QString& text);

// The map as a JSON object. A map holding a value JSON cannot carry (a byte
// array, a date, a non-finite number, ...) gives a null value as a whole and
// an error line in the log, so no half-converted object goes out.
Json toJson(const QVariantMap& map);

// null -> invalid variant, bool -> bool, string -> QString, array ->
// QVariantList, object -> QVariantMap; integers -> int when they fit 32 bits,
// otherwise qlonglong (qulonglong above its range); fractions -> double.
QVariant toVariant(const Json& value);

} // namespace kx
