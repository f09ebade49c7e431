#include "sip/SipHeaderMap.h"

#include "sip/SipHeaderRules.h"

#include <QSet>

namespace {

// The headers of the SIP layer's own reading besides SipHeaderRules' "X-"
// headers: the addresses, what the stack and the hooks read, and what the
// SIP stack underneath acts on before any rule of ours (the length it reads
// a body by, the encoding it would undo).
const char* const kActedOn[] = {"From",         "To",             "Call-ID",         "CSeq",
                                "Content-Type", "Event",          "Content-Length", "Content-Encoding"};
// Names read without acting on them, spelled as the program names them.
const char* const kKnown[] = {"Via",           "Contact", "Max-Forwards",       "User-Agent",
                              "Route",         "Record-Route", "Expires",       "Authorization",
                              "Allow",         "Subscription-State", "Proxy-Authorization",
                              "WWW-Authenticate", "Proxy-Authenticate"};
// The compact forms (RFC 3261 7.3.3 and the IANA list): those of the names
// above, and those the SIP stack files under a full name of its own (it
// reads "e" as "Content-Encoding", "k" as "Supported").
const char* const kCompact[][2] = {
    {"i", "Call-ID"},        {"f", "From"},           {"t", "To"},
    {"c", "Content-Type"},   {"o", "Event"},          {"l", "Content-Length"},
    {"v", "Via"},            {"m", "Contact"},        {"e", "Content-Encoding"},
    {"a", "Accept-Contact"}, {"u", "Allow-Events"},   {"y", "Identity"},
    {"n", "Identity-Info"},  {"r", "Refer-To"},       {"b", "Referred-By"},
    {"j", "Reject-Contact"}, {"d", "Request-Disposition"}, {"x", "Session-Expires"},
    {"s", "Subject"},        {"k", "Supported"}};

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

int SipHeaderMap::bodyRefusal(const SipHeaderList& headers)
{
    for (const auto& header : headers) {
        const QByteArray name = spelling(header.first);
        // The program never compresses what it sends: an encoded body is
        // one the SIP stack would inflate, however large, before any bound.
        if (name == "Content-Encoding")
            return 415;
        // Nor does it send parts: the stack splits and parses them as soon as
        // they are in, and reads through null on a boundary it lacks.
        if (name == "Content-Type") {
            QByteArray type = withoutParameters(header.second);
            const int slash = type.indexOf('/');
            if (slash >= 0)
                type = type.left(slash);
            if (type.trimmed().toLower() == "multipart")
                return 415;
        }
    }
    return 0;
}

namespace {

// The parameters of a challenge ("Digest realm=\"x\", nonce=...") by
// lower-case name, unquoted; false when the text is not of that form.
bool challengeParameters(const QByteArray& text, QHash<QByteArray, QByteArray>* parameters)
{
    int at = 0;
    const int size = text.size();
    while (at < size) {
        while (at < size && (text.at(at) == ' ' || text.at(at) == '\t' || text.at(at) == ','))
            ++at;
        if (at >= size)
            break;
        const int equals = text.indexOf('=', at);
        if (equals < 0)
            return false;
        const QByteArray name = text.mid(at, equals - at).trimmed().toLower();
        if (name.isEmpty() || parameters->contains(name))
            return false;
        at = equals + 1;
        while (at < size && (text.at(at) == ' ' || text.at(at) == '\t'))
            ++at;
        QByteArray value;
        if (at < size && text.at(at) == '"') {
            const int close = text.indexOf('"', at + 1);
            if (close < 0)
                return false;
            value = text.mid(at + 1, close - at - 1);
            at = close + 1;
        } else {
            int end = text.indexOf(',', at);
            if (end < 0)
                end = size;
            value = text.mid(at, end - at).trimmed();
            at = end;
        }
        parameters->insert(name, value);
        while (at < size && (text.at(at) == ' ' || text.at(at) == '\t'))
            ++at;
        if (at < size && text.at(at) != ',')
            return false;
    }
    return true;
}

} // namespace

QByteArray SipHeaderMap::challengeProblem(const QByteArray& value, const QByteArray& realm)
{
    const QByteArray text = value.trimmed();
    const int space = text.indexOf(' ');
    if (space <= 0 || text.left(space).toLower() != "digest")
        return "not a Digest challenge";
    QHash<QByteArray, QByteArray> parameters;
    if (!challengeParameters(text.mid(space + 1), &parameters))
        return "malformed";
    if (parameters.value("realm").isEmpty())
        return "no realm";
    // An account without a realm of its own answers any.
    if (!realm.isEmpty() && parameters.value("realm") != realm)
        return "a realm other than the account's";
    if (parameters.value("nonce").isEmpty())
        return "no nonce";
    if (parameters.contains("algorithm") && parameters.value("algorithm").toLower() != "md5")
        return "an algorithm other than MD5";
    if (parameters.contains("qop")) {
        for (const QByteArray& option : parameters.value("qop").split(','))
            if (option.trimmed().toLower() != "auth")
                return "a quality of protection other than auth";
    }
    return QByteArray();
}
