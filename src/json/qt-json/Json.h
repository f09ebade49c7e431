#pragma once

#include <QString>
#include <QVariant>

// JSON text <-> a tree of Qt variants, for all desktop code.
//
// The reader is lenient on purpose: text after the first value is ignored,
// commas may be missing, doubled or trailing, and malformed numbers read as 0.
// Objects become QVariantMap, arrays QVariantList, strings QString, null an
// invalid QVariant; numbers with a point or an exponent become double, other
// numbers int, or qlonglong when they do not fit 32 bits.
//
// The writer is compact (no whitespace), writes map keys in ascending order and
// escapes every string, keys included, to pure ASCII.
namespace Json {

enum KeyOrder { MapOrder = 0, SortedOrder = 1 };

// Objects and arrays nested deeper than this make the parse fail, so hostile
// input cannot exhaust the stack.
constexpr int MaxNestingDepth = 512;

// `success` is set to true first and cleared by a failure. A null QString gives
// an invalid variant and success; an empty one gives an invalid variant and failure.
QVariant parse(const QString& json, bool& success);
QVariant parse(const QString& json);

QString toJson(const QVariant& data, KeyOrder order = MapOrder);

// For use between the quotation marks of a JSON string (none are added).
QString escape(const QString& text);
// Reverses the eight two-character escapes; \u sequences stay.
QString unescape(const QString& text);

} // namespace Json
