#include "sip/SipHeaderMap.h"

#include "sip/SipHeaderRules.h"

#include <QSet>

namespace {

// The headers of the SIP layer's own reading besides SipHeaderRules' "X-"
// headers: the addresses and what the stack and the hooks read.
const char* const kActedOn[] = {"From", "To", "Call-ID", "CSeq", "Content-Type", "Event"};
// Names read without acting on them, spelled as the program names them.
const char* const kKnown[] = {"Via",           "Contact", "Max-Forwards",       "Content-Length",
                              "User-Agent",    "Route",   "Record-Route",       "Expires",
                              "Authorization", "Allow",   "Subscription-State", "Proxy-Authorization"};
// The compact forms of those names (RFC 3261 7.3.3, RFC 6665 for "o").
const char* const kCompact[][2] = {{"i", "Call-ID"},      {"f", "From"},   {"t", "To"},
                                   {"c", "Content-Type"}, {"o", "Event"},  {"l", "Content-Length"},
                                   {"v", "Via"},          {"m", "Contact"}};

struct Names
{
    QHash<QByteArray, QByteArray> spelling; // by lower-case name
    QSet<QByteArray> actedOn;               // spellings
};

const Names& names()
{
    static const Names table = [] {
        Names t;
        for (const SipHeaderRules::Rule& rule : SipHeaderRules::allowList()) {
            t.spelling.insert(QByteArray(rule.name).toLower(), rule.name);
            t.actedOn.insert(rule.name);
        }
        for (const QString& name : SipHeaderRules::sentOnly())
            t.spelling.insert(name.toLatin1().toLower(), name.toLatin1());
        for (const char* name : kActedOn) {
            t.spelling.insert(QByteArray(name).toLower(), name);
            t.actedOn.insert(name);
        }
        for (const char* name : kKnown)
            t.spelling.insert(QByteArray(name).toLower(), name);
        for (const auto& compact : kCompact)
            t.spelling.insert(compact[0], compact[1]);
        return t;
    }();
    return table;
}

// The value up to its parameters.
QByteArray withoutParameters(const QByteArray& value)
{
    const int semicolon = value.indexOf(';');
    return (semicolon < 0 ? value : value.left(semicolon)).trimmed();
}

} // namespace

QByteArray SipHeaderMap::spelling(const QByteArray& name)
{
    const QByteArray bare = name.trimmed();
    const QByteArray lower = bare.toLower();
    const auto known = names().spelling.constFind(lower);
    if (known != names().spelling.constEnd())
        return *known;
    // The "X-" of a header nobody names is spelled as the program spells
    // its own, so that no reader takes "x-..." for a header of another kind.
    if (lower.startsWith("x-"))
        return "X-" + bare.mid(2);
    return bare;
}

bool SipHeaderMap::isActedOn(const QByteArray& name)
{
    return names().actedOn.contains(spelling(name));
}

SipHeaderMap::SipHeaderMap(const SipHeaderList& arrived)
{
    for (const auto& header : arrived) {
        const QByteArray name = spelling(header.first);
        const QByteArray key = name.toLower();
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            it = m_entries.insert(key, Entry{name, header.second.trimmed(), 0});
            m_order.append(key);
        }
        ++it->count;
    }
}

QByteArray SipHeaderMap::value(const char* name) const
{
    return m_entries.value(spelling(name).toLower()).value;
}

bool SipHeaderMap::contains(const char* name) const
{
    return m_entries.contains(spelling(name).toLower());
}

QByteArray SipHeaderMap::contentType() const
{
    return withoutParameters(value("Content-Type"));
}

int SipHeaderMap::cseq() const
{
    // The number before the method.
    const QByteArray text = value("CSeq");
    int digits = 0;
    while (digits < text.size() && text.at(digits) >= '0' && text.at(digits) <= '9')
        ++digits;
    return text.left(digits).toInt();
}

void SipHeaderMap::set(const char* name, const QByteArray& value)
{
    const QByteArray spelled = spelling(name);
    const QByteArray key = spelled.toLower();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        m_entries.insert(key, Entry{spelled, value.trimmed(), 1});
        m_order.append(key);
        return;
    }
    it->value = value.trimmed();
}

QList<QByteArray> SipHeaderMap::repeated() const
{
    QList<QByteArray> names;
    for (const QByteArray& key : m_order) {
        const Entry& entry = m_entries[key];
        if (entry.count > 1 && isActedOn(entry.name))
            names.append(entry.name);
    }
    return names;
}

QVariantMap SipHeaderMap::toVariantMap() const
{
    QVariantMap headers;
    for (const QByteArray& key : m_order) {
        const Entry& entry = m_entries[key];
        if (entry.name.startsWith("X-"))
            headers.insert(QString::fromLatin1(entry.name), QString::fromUtf8(entry.value));
    }
    if (contains("Call-ID"))
        headers.insert(QStringLiteral("Call-ID"), QString::fromUtf8(value("Call-ID")));
    const QByteArray type = contentType();
    if (!type.isEmpty())
        headers.insert(QStringLiteral("Content-Type"), QString::fromLatin1(type));
    headers.insert(QStringLiteral("CSeq"), cseq());
    return headers;
}

QString SipHeaderMap::value(const QVariantMap& headers, const char* name)
{
    return headers.value(QString::fromLatin1(spelling(name))).toString().trimmed();
}

QString SipHeaderMap::value(const QVariantMap& headers, const QString& name)
{
    return value(headers, name.toLatin1().constData());
}

bool SipHeaderMap::contains(const QVariantMap& headers, const char* name)
{
    return headers.contains(QString::fromLatin1(spelling(name)));
}
