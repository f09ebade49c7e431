#pragma once

#include <QHash>
#include <QString>

// The text of a message-status event the service sends in a NOTIFY's
// "X-Event" header, or the paged status download hands over:
// "id=kind; key=value; key=value;". Parameters are split on ";" and matched
// by their exact key, so neither their order nor a longer key that ends in
// a shorter one ("recipient-id" and "id", "rcount" and "count") changes what
// is read; the final ";" may be missing. The first parameter of a key wins.
// Numbers are 64-bit, so server times after 2038 read as they are.
class MessageStatusEvent
{
public:
    explicit MessageStatusEvent(const QString& text);

    // The value of the "id" parameter; empty when there is none.
    QString kind() const { return text(QStringLiteral("id")); }
    bool has(const QString& key) const { return m_values.contains(key); }
    // The value without surrounding blanks; empty when the key is missing.
    QString text(const QString& key) const { return m_values.value(key); }
    // The value as a decimal number; false when the key is missing or its
    // value is not a whole number (then *value is 0).
    bool number(const QString& key, qint64* value) const;
    // A parameter without "=" that is a number (the leading "200;" some
    // events carry): the event's status code when the NOTIFY has no Event
    // header; 0 when there is none.
    int bareStatusCode() const { return m_bareStatusCode; }

private:
    QHash<QString, QString> m_values;
    int m_bareStatusCode = 0;
};
