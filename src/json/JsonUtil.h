#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// The envelopes around every JSON payload the client sends, and the
// preparation of variant trees for logs and diagnostic files.
//
// MessageEnvelope (application messages over SIP):
//   {"Message":{"Type":...,"Command":...,"Subject":...,"Data":...}}
// WebMessageEnvelope (web requests): {"Message":{"Data":...}}
class JsonUtil
{
public:
    static constexpr char MaskedText[] = "[masked]";

    // `data` is JSON text already and is placed as it is (after Json::escape
    // when `escapeData` is set); an empty text is written as null.
    static QString formatMessage(const QString& type, const QString& command, const QString& subject,
                                 const QString& data, bool escapeData);
    static QString formatMessage(const QString& type, const QString& command, const QString& subject,
                                 const QVariant& data);
    static QString formatMessage(const QVariant& data, bool sortKeys);

    // "yyyy-MM-dd HH:mm:ss" in local time.
    static QDateTime parseDateTime(const QString& text);
    static QString formatDateTime(const QDateTime& dateTime);

    // Every member named "password" in any letter case, at any depth (maps
    // inside lists included), becomes "[masked]". `changed` is only ever set to true.
    static void maskPasswordKeys(QVariantMap& map, bool* changed = nullptr);
    // Masks everything a diagnostic file must not keep: passwords, API keys and
    // private keys by member name, and any text holding a PEM private key.
    static void maskSecretKeys(QVariantMap& map, bool* changed = nullptr);
    static void maskSecretKeys(QVariantList& list, bool* changed = nullptr);
    // JSON text with its secrets masked, for logs and dumps. Text the lenient
    // reader cannot read is replaced by a note of its length.
    static QString maskSecretsInJsonText(const QString& json);

    // Removes null members, empty strings, empty maps and empty lists at every
    // depth. A map emptied by the cleaning itself stays; list items are never removed.
    static void removeEmptyValueKeys(QVariantMap& map, bool* changed = nullptr);

    // Compact sorted JSON of a cleaned and masked copy.
    static QString toDebugString(QVariantMap map);
    static QString toDebugString(const QVariantList& list);
};
