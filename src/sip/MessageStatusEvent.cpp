/*
 * Parses the event text once, in the constructor, into a hash of values and one bare status code,
 * which the lookups then read.
 */
#include "sip/MessageStatusEvent.h"

#include <QStringList>

MessageStatusEvent::MessageStatusEvent(const QString& text)
{
    const QStringList parameters = text.split(QLatin1Char(';'));
    for (const QString& parameter : parameters) {
        const int equals = parameter.indexOf(QLatin1Char('='));
        if (equals < 0) {
            bool ok = false;
            const int code = parameter.trimmed().toInt(&ok);
            if (ok && code > 0 && m_bareStatusCode == 0)
                m_bareStatusCode = code;
            continue;
        }
        const QString key = parameter.left(equals).trimmed();
        if (key.isEmpty() || m_values.contains(key))
            continue;
        // The first "=" ends the key, so "a=b=c" stores "b=c" under "a". In "200;id=x;id=y" the
        // bare code is 200 and "id" stays "x".
        m_values.insert(key, parameter.mid(equals + 1).trimmed());
    }
}

bool MessageStatusEvent::number(const QString& key, qint64* value) const
{
    *value = 0;
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return false;
    bool ok = false;
    const qint64 parsed = it->toLongLong(&ok);
    if (!ok)
        return false;
    *value = parsed;
    return true;
}
