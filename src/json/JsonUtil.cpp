/*
 * Builds the text of outgoing message envelopes and prepares variant trees for logs and dumps.
 * Masking runs one recursive walker over maps and lists; the public masking methods differ only in
 * the two predicates they hand it, one judging member names and one judging values. Cleaning is a
 * separate recursion that drops empty members. The debug strings chain both on a copy and then
 * serialise it, while the JSON text variant parses first, masks the tree and writes it out again.
 */
#include "json/JsonUtil.h"

#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include "json/qt-json/Json.h"

#include <functional>

namespace {

using KeyPredicate = std::function<bool(const QString& key)>;
using ValuePredicate = std::function<bool(const QVariant& value)>;

// Declared ahead because the walker is mutually recursive: maskValue enters containers through
// these two, and they call it back for each element.
bool maskMap(QVariantMap& map, const KeyPredicate& secretKey, const ValuePredicate& secretValue);
bool maskList(QVariantList& list, const KeyPredicate& secretKey, const ValuePredicate& secretValue);

// Masks the value when it is a secret itself, else what it holds; true when anything changed.
// One walker for every kind of masking, so logs and dumps cannot drift apart.
bool maskValue(QVariant& value, bool secret, const KeyPredicate& secretKey, const ValuePredicate& secretValue)
{
    // A secret name masks the whole value, so a map or list under it is replaced by the text
    // without being entered. The secretValue test for null comes first because calling an empty
    // std::function throws.
    if (secret || (secretValue && secretValue(value))) {
        value = QString::fromLatin1(JsonUtil::MaskedText);
        return true;
    }
    if (value.type() == QVariant::Map) {
        // toMap returns a copy, so changes made inside it reach the tree only through the
        // assignment back, which is skipped when nothing was masked.
        QVariantMap inner = value.toMap();
        if (!maskMap(inner, secretKey, secretValue))
            return false;
        value = inner;
        return true;
    }
    if (value.type() == QVariant::List) {
        QVariantList inner = value.toList();
        if (!maskList(inner, secretKey, secretValue))
            return false;
        value = inner;
        return true;
    }
    return false;
}

bool maskMap(QVariantMap& map, const KeyPredicate& secretKey, const ValuePredicate& secretValue)
{
    bool changed = false;
    // The |= operator evaluates its right side each time. A short-circuiting || would stop masking
    // after the first hit and leave later secrets readable.
    for (auto it = map.begin(); it != map.end(); ++it)
        changed |= maskValue(it.value(), secretKey(it.key()), secretKey, secretValue);
    return changed;
}

bool maskList(QVariantList& list, const KeyPredicate& secretKey, const ValuePredicate& secretValue)
{
    bool changed = false;
    // List items have no name of their own, so they are judged by value alone, but names inside
    // them are still checked.
    for (QVariant& item : list)
        changed |= maskValue(item, false, secretKey, secretValue);
    return changed;
}

bool isPasswordKey(const QString& key)
{
    return key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

// One rule for what names a secret, shared with the web request log.
bool isSecretKey(const QString& key)
{
    return kx::WebLogMasking::isSecretName(key.toStdString());
}

// The two markers are searched separately because PEM headers may name an algorithm between them,
// as in "BEGIN RSA PRIVATE KEY". A public key block has only the first marker and passes.
bool isPrivateKeyPem(const QVariant& value)
{
    if (value.type() != QVariant::String)
        return false;
    const QString text = value.toString();
    return text.contains(QLatin1String("-----BEGIN")) && text.contains(QLatin1String("PRIVATE KEY"));
}

// Accepts a null flag, and never resets it, so one flag can collect the result of several calls.
void setChanged(bool* changed, bool value)
{
    if (changed && value)
        *changed = true;
}

void removeEmptyInList(QVariantList& list, bool* changed);

void removeEmptyInMap(QVariantMap& map, bool* changed)
{
    // The loop runs over a copy of the keys, so removing or inserting members cannot invalidate
    // the iteration.
    const QStringList keys = map.keys();
    for (const QString& key : keys) {
        const QVariant value = map.value(key);
        switch (int(value.type())) {
        case QMetaType::UnknownType:
            map.remove(key);
            setChanged(changed, true);
            break;
        case QMetaType::QString:
            if (value.toString().isEmpty()) {
                map.remove(key);
                setChanged(changed, true);
            }
            break;
        case QMetaType::QVariantMap: {
            QVariantMap inner = value.toMap();
            // Emptiness is tested before the recursion and not after it, so {"a":{"b":""}} becomes
            // {"a":{}} and the emptied map stays.
            if (inner.isEmpty()) {
                map.remove(key);
                setChanged(changed, true);
                break;
            }
            // A local flag tells whether this inner copy must be written back; the caller's flag
            // may already be true from an earlier member.
            bool innerChanged = false;
            removeEmptyInMap(inner, &innerChanged);
            if (innerChanged) {
                map.insert(key, inner);
                setChanged(changed, true);
            }
            break;
        }
        case QMetaType::QVariantList: {
            QVariantList inner = value.toList();
            if (inner.isEmpty()) {
                map.remove(key);
                setChanged(changed, true);
                break;
            }
            bool innerChanged = false;
            removeEmptyInList(inner, &innerChanged);
            if (innerChanged) {
                map.insert(key, inner);
                setChanged(changed, true);
            }
            break;
        }
        default: break;
        }
    }
}

void removeEmptyInList(QVariantList& list, bool* changed)
{
    for (QVariant& item : list) {
        if (item.type() != QVariant::Map)
            continue;
        QVariantMap inner = item.toMap();
        bool innerChanged = false;
        removeEmptyInMap(inner, &innerChanged);
        if (innerChanged) {
            item = inner;
            setChanged(changed, true);
        }
    }
}

QString quoted(const QString& word)
{
    return QLatin1Char('"') + Json::escape(word) + QLatin1Char('"');
}

} // namespace

QString JsonUtil::formatMessage(const QString& type, const QString& command, const QString& subject,
                                const QString& data, bool escapeData)
{
    // The words are written as JSON strings, so a quote or a "%1" in them cannot
    // break the envelope.
    QString dataText = escapeData ? Json::escape(data) : data;
    if (dataText.isEmpty())
        dataText = QStringLiteral("null");
    return QLatin1String("{\"Message\":{\"Type\":") + quoted(type) + QLatin1String(",\"Command\":")
           + quoted(command) + QLatin1String(",\"Subject\":") + quoted(subject) + QLatin1String(",\"Data\":")
           + dataText + QLatin1String("}}");
}

QString JsonUtil::formatMessage(const QString& type, const QString& command, const QString& subject,
                                const QVariant& data)
{
    return formatMessage(type, command, subject, Json::toJson(data, Json::MapOrder), false);
}

// The web envelope carries no Type, Command or Subject, and the data is serialised here, so it
// needs no escaping by the caller.
QString JsonUtil::formatMessage(const QVariant& data, bool sortKeys)
{
    return QLatin1String("{\"Message\":{\"Data\":")
           + Json::toJson(data, sortKeys ? Json::SortedOrder : Json::MapOrder) + QLatin1String("}}");
}

// Text that does not match the pattern gives an invalid QDateTime, so callers should test
// isValid().
QDateTime JsonUtil::parseDateTime(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// An invalid date gives an empty string.
QString JsonUtil::formatDateTime(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void JsonUtil::maskPasswordKeys(QVariantMap& map, bool* changed)
{
    // The empty value predicate means that only names decide here; a PEM key under another name
    // stays as it is.
    setChanged(changed, maskMap(map, isPasswordKey, ValuePredicate()));
}

void JsonUtil::maskSecretKeys(QVariantMap& map, bool* changed)
{
    setChanged(changed, maskMap(map, isSecretKey, isPrivateKeyPem));
}

void JsonUtil::maskSecretKeys(QVariantList& list, bool* changed)
{
    setChanged(changed, maskList(list, isSecretKey, isPrivateKeyPem));
}

QString JsonUtil::maskSecretsInJsonText(const QString& json)
{
    bool ok = false;
    QVariant tree = Json::parse(json, ok);
    // The note keeps only the length, because text that cannot be parsed cannot be searched for
    // secrets either.
    if (!ok)
        return QStringLiteral("[unreadable JSON text of %1 characters]").arg(json.size());
    if (tree.type() == QVariant::Map) {
        QVariantMap map = tree.toMap();
        maskSecretKeys(map);
        tree = map;
    } else if (tree.type() == QVariant::List) {
        QVariantList list = tree.toList();
        maskSecretKeys(list);
        tree = list;
    } else if (isPrivateKeyPem(tree)) {
        // A bare JSON string has no member name, so only its content can mark it as secret.
        tree = QString::fromLatin1(MaskedText);
    }
    return Json::toJson(tree, Json::SortedOrder);
}

void JsonUtil::removeEmptyValueKeys(QVariantMap& map, bool* changed)
{
    removeEmptyInMap(map, changed);
}

QString JsonUtil::toDebugString(QVariantMap map)
{
    // Cleaning comes before masking, so an empty password disappears. In the other order it would
    // first become "[masked]" and look like a password that had been set.
    removeEmptyValueKeys(map);
    maskPasswordKeys(map);
    return Json::toJson(map, Json::SortedOrder);
}

QString JsonUtil::toDebugString(const QVariantList& list)
{
    // Needed before wrapping: the cleaning would remove an empty list together with its member
    // "x", leaving nothing to cut out.
    if (list.isEmpty())
        return QStringLiteral("[]");
    // The list borrows the map version through a one-member wrapper. For [1,2] the text is
    // {"x":[1,2]}, 11 characters; skipping 5 and taking 11 - 6 = 5 gives [1,2]. This relies on the
    // serialiser writing no spaces.
    QVariantMap wrapper;
    wrapper.insert(QStringLiteral("x"), list);
    const QString text = toDebugString(wrapper);
    // Strip {"x": and the closing brace.
    return text.mid(5, text.size() - 6);
}
