/*
 * Converts between JSON text and QVariant trees. Parsing is recursive descent: parseValue looks at
 * the next token and hands over to the parser for that kind, which calls back into parseValue for
 * nested values, all sharing one index into the text. The success flag is only ever cleared on the
 * way, so parse sets it to true before starting. Writing mirrors this, with writeValue choosing by
 * the variant's type and recursing through writeMap and writeList. Both directions use the same
 * escape table.
 */
#include "json/qt-json/Json.h"

#include "qslog/QsLog.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <limits>

namespace Json {
namespace {

// TokenNone stands for the end of the text as well as for a character that starts no token; the
// parsers treat both as failure.
enum Token {
    TokenNone = 0,
    TokenCurlyOpen,
    TokenCurlyClose,
    TokenSquaredOpen,
    TokenSquaredClose,
    TokenColon,
    TokenComma,
    TokenString,
    TokenNumber,
    TokenTrue,
    TokenFalse,
    TokenNull
};

// Escape sequences are a backslash and one of these characters.
struct EscapePair
{
    // The character as it stands in decoded text; letter is what follows the backslash in JSON.
    char16_t character;
    char16_t letter;
};
// Searched in both directions: parseString looks up the letter, escape looks up the character.
constexpr EscapePair escapeTable[] = {{u'"', u'"'},   {u'\\', u'\\'}, {u'/', u'/'},  {u'\b', u'b'},
                                      {u'\f', u'f'}, {u'\n', u'n'},  {u'\r', u'r'}, {u'\t', u't'}};

// Holds the state of one parse. Methods taking index by reference move it past what they consume,
// and a failed parse leaves it where it stopped. An instance serves a single parse, since the
// depth is not wound back after a failure.
class Parser
{
public:
    explicit Parser(const QString& json)
        : m_text(json.constData()), m_length(json.size())
    {
    }

    QVariant parseValue(int& index, bool& success);

private:
    QVariant parseObject(int& index, bool& success);
    QVariant parseArray(int& index, bool& success);
    QVariant parseString(int& index, bool& success);
    QVariant parseNumber(int& index);
    int lastIndexOfNumber(int index) const;
    void eatWhitespace(int& index) const;
    Token nextToken(int& index) const;
    // Takes the index by value, so the caller's position stays before the token, white space
    // included. The chosen parser then consumes the token itself.
    Token lookAhead(int index) const { return nextToken(index); }
    bool literalAt(int index, const char* word, int length) const;

    // Borrowed from the QString given to the constructor, which must stay alive and unchanged
    // while parsing.
    const QChar* m_text;
    int m_length;
    // Containers open at this moment: raised on entry to an object or array and lowered at its
    // closing bracket, which bounds the recursion.
    int m_depth = 0;
};

bool isWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r';
}

// Accepts the characters a number may contain, in any order; whether they form a number is left to
// the conversions in parseNumber.
bool isNumberChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.' || u == u'e' || u == u'E';
}

void Parser::eatWhitespace(int& index) const
{
    while (index < m_length && isWhitespace(m_text[index]))
        ++index;
}

bool Parser::literalAt(int index, const char* word, int length) const
{
    // Checking the remaining length first keeps the loop inside the text, which is reached through
    // a bare pointer.
    if (m_length - index < length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (m_text[index + i].unicode() != char16_t(word[i]))
            return false;
    }
    return true;
}

Token Parser::nextToken(int& index) const
{
    eatWhitespace(index);
    if (index >= m_length)
        return TokenNone;
    const char16_t c = m_text[index].unicode();
    switch (c) {
    case u'{': ++index; return TokenCurlyOpen;
    case u'}': ++index; return TokenCurlyClose;
    case u'[': ++index; return TokenSquaredOpen;
    case u']': ++index; return TokenSquaredClose;
    case u':': ++index; return TokenColon;
    case u',': ++index; return TokenComma;
    case u'"': ++index; return TokenString;
    default: break;
    }
    if ((c >= u'0' && c <= u'9') || c == u'-') {
        // For strings and numbers only the first character is passed, which is enough to tell the
        // kind; parseString and parseNumber start again from the token's beginning.
        ++index;
        return TokenNumber;
    }
    // No check that the word ends here: "truex" reads as true followed by an unknown "x".
    if (literalAt(index, "false", 5)) {
        index += 5;
        return TokenFalse;
    }
    if (literalAt(index, "true", 4)) {
        index += 4;
        return TokenTrue;
    }
    if (literalAt(index, "null", 4)) {
        index += 4;
        return TokenNull;
    }
    return TokenNone;
}

QVariant Parser::parseValue(int& index, bool& success)
{
    // Looking ahead without moving matters here, because each parser called below expects to find
    // its own opening character.
    switch (lookAhead(index)) {
    case TokenString: return parseString(index, success);
    case TokenNumber: return parseNumber(index);
    case TokenCurlyOpen: return parseObject(index, success);
    case TokenSquaredOpen: return parseArray(index, success);
    case TokenTrue: nextToken(index); return QVariant(true);
    case TokenFalse: nextToken(index); return QVariant(false);
    // JSON null gives an invalid QVariant, the same as a failure returns, so only the success flag
    // tells them apart.
    case TokenNull: nextToken(index); return QVariant();
    default: break;
    }
    success = false;
    return QVariant();
}

QVariant Parser::parseObject(int& index, bool& success)
{
    nextToken(index);
    // An object nested deeper than the limit is refused before its content is read, so the input
    // cannot drive the recursion any further. Arrays share the same counter.
    if (++m_depth > MaxNestingDepth) {
        success = false;
        return QVariantMap();
    }
    QVariantMap map;
    for (;;) {
        const Token token = lookAhead(index);
        if (token == TokenNone) {
            success = false;
            return QVariantMap();
        }
        // Commas are skipped wherever an entry could start, so they separate entries without being
        // counted.
        if (token == TokenComma) {
            nextToken(index);
            continue;
        }
        if (token == TokenCurlyClose) {
            nextToken(index);
            --m_depth;
            return map;
        }
        // Whatever token stands here, its first character is taken as the opening quote.
        const QString key = parseString(index, success).toString();
        if (!success)
            return QVariantMap();
        if (nextToken(index) != TokenColon) {
            success = false;
            return QVariantMap();
        }
        QVariant value = parseValue(index, success);
        if (!success)
            return QVariantMap();
        // Inserting replaces an earlier entry, so the last of several equal keys wins:
        // {"a":1,"a":2} gives 2.
        map.insert(key, value);
    }
}

QVariant Parser::parseArray(int& index, bool& success)
{
    nextToken(index);
    if (++m_depth > MaxNestingDepth) {
        success = false;
        return QVariantList();
    }
    QVariantList list;
    for (;;) {
        const Token token = lookAhead(index);
        if (token == TokenNone) {
            success = false;
            return QVariantList();
        }
        // As in objects, commas are just passed over: [1,,2] and [1,2] give the same list.
        if (token == TokenComma) {
            nextToken(index);
            continue;
        }
        if (token == TokenSquaredClose) {
            nextToken(index);
            --m_depth;
            return list;
        }
        // A null element also comes back as an invalid QVariant, so the flag must be tested rather
        // than the value.
        QVariant value = parseValue(index, success);
        if (!success)
            return QVariantList();
        list.append(value);
    }
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Decodes a string up to its closing quote and leaves the index just after it. Text that ends
// before that quote, even in the middle of an escape, leaves the loop and fails below.
QVariant Parser::parseString(int& index, bool& success)
{
    // The callers only looked ahead, so white space may still stand before the quote.
    eatWhitespace(index);
    ++index; // the opening quotation mark, unchecked
    QString s;
    while (index < m_length) {
        // Copy plain runs in one go; only quotes and backslashes need a look.
        int runEnd = index;
        while (runEnd < m_length && m_text[runEnd] != QLatin1Char('"') && m_text[runEnd] != QLatin1Char('\\'))
            ++runEnd;
        s.append(m_text + index, runEnd - index);
        index = runEnd;
        if (index >= m_length)
            break;
        const QChar c = m_text[index++];
        if (c == QLatin1Char('"'))
            return QVariant(s);
        // A backslash.
        if (index >= m_length)
            break;
        const char16_t e = m_text[index++].unicode();
        if (e == u'u') {
            // Four units must remain before any is read; a shorter tail counts as an unterminated
            // string.
            if (m_length - index < 4)
                break;
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(m_text[index + i].unicode());
                if (digit < 0) {
                    code = 0; // not hexadecimal: U+0000, as older writers relied on
                    break;
                }
                code = code * 16 + digit;
            }
            // One escape gives one UTF-16 unit. A character outside the basic plane arrives as two
            // escapes, whose surrogates become a pair by standing next to each other.
            s.append(QChar(char16_t(code)));
            // All four units are skipped even when one was not hexadecimal.
            index += 4;
            continue;
        }
        for (const EscapePair& pair : escapeTable) {
            if (pair.letter == e) {
                s.append(QChar(pair.character));
                break;
            }
        }
        // Any other escaped character is dropped together with its backslash.
    }
    success = false;
    return QVariant();
}

int Parser::lastIndexOfNumber(int index) const
{
    int last = index;
    while (last < m_length && isNumberChar(m_text[last]))
        ++last;
    // The loop stops one past the number, so for "12," starting at 0 this gives 1. The caller adds
    // the one back for both the length and the new index.
    return last - 1;
}

// Picks the narrowest type that holds the number: int, then 64-bit integer, then double. A
// fraction or exponent goes straight to double, so 1.0 does not become an integer. Text that no
// conversion accepts gives NaN and leaves the success flag alone, since this method does not
// receive it.
QVariant Parser::parseNumber(int& index)
{
    eatWhitespace(index);
    const int last = lastIndexOfNumber(index);
    const QString number(m_text + index, last - index + 1);
    index = last + 1;

    bool ok = false;
    if (number.contains(QLatin1Char('.')) || number.contains(QLatin1Char('e'))
        || number.contains(QLatin1Char('E'))) {
        const double d = number.toDouble(&ok);
        // Past what a double holds (1e400): no number a reader can take, and
        // never the 0 it would otherwise be stored as.
        return QVariant(ok ? d : std::numeric_limits<double>::quiet_NaN());
    }
    // A failed conversion signals the next wider type: 2147483648 does not fit an int and is
    // stored as a 64-bit integer.
    const int i = number.toInt(&ok);
    // "-0" is kept apart from 0, so that a reader of whole numbers can refuse
    // it as the typed readers of kxlib do.
    if (ok && i == 0 && number.startsWith(QLatin1Char('-')))
        return QVariant(-0.0);
    if (ok)
        return QVariant(i);
    // Ids and times from the server exceed 32 bits; they must survive a round trip.
    const qlonglong ll = number.toLongLong(&ok);
    if (ok)
        return QVariant(ll);
    // Well-formed but beyond 64 bits: keep the magnitude rather than invent 0.
    const double d = number.toDouble(&ok);
    return QVariant(ok ? d : std::numeric_limits<double>::quiet_NaN());
}

// Declared ahead because maps and lists write their members through it, while it calls them for
// nested containers.
void writeValue(QString& out, const QVariant& data);

void writeString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    out += escape(text);
    out += QLatin1Char('"');
}

void writeMap(QString& out, const QVariantMap& map)
{
    out += QLatin1Char('{');
    bool first = true;
    // The map iterates in key order, so equal maps give the same text whatever order they were
    // filled in.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        writeString(out, it.key());
        out += QLatin1Char(':');
        writeValue(out, it.value());
    }
    out += QLatin1Char('}');
}

// Serves both QVariantList and QStringList. Wrapping the item in a QVariant turns a QString into a
// variant and merely copies one that already is a variant.
template <typename List>
void writeList(QString& out, const List& list)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto& item : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        writeValue(out, QVariant(item));
    }
    out += QLatin1Char(']');
}

void writeValue(QString& out, const QVariant& data)
{
    // The switch runs on the metatype number because data.type() has a different enum type from
    // the QMetaType labels.
    switch (int(data.type())) {
    case QMetaType::UnknownType: out += QLatin1String("null"); return;
    case QMetaType::Bool: out += data.toBool() ? QLatin1String("true") : QLatin1String("false"); return;
    case QMetaType::Int: out += QString::number(data.toInt()); return;
    case QMetaType::UInt: out += QString::number(data.toUInt()); return;
    case QMetaType::LongLong: out += QString::number(data.toLongLong()); return;
    case QMetaType::ULongLong: out += QString::number(data.toULongLong()); return;
    case QMetaType::Double: {
        const double d = data.toDouble();
        // JSON has no spelling for infinities or NaN.
        if (d == 0 && std::signbit(d))
            out += QLatin1String("-0.0"); // read back as the float it is, not as 0
        else
            out += std::isfinite(d) ? data.toString() : QStringLiteral("null");
        return;
    }
    case QMetaType::QString: writeString(out, data.toString()); return;
    case QMetaType::QVariantMap: writeMap(out, data.toMap()); return;
    case QMetaType::QVariantList: writeList(out, data.toList()); return;
    case QMetaType::QStringList: writeList(out, data.toStringList()); return;
    case QMetaType::QDateTime:
        // ISO date text contains nothing that needs escaping, so it skips writeString. Parsing it
        // again gives a string, not a date.
        out += QLatin1Char('"') + data.toDateTime().toString(Qt::ISODate) + QLatin1Char('"');
        return;
    default: break;
    }
    QString typeText;
    QDebug(&typeText).nospace() << data.type();
    QLOG_ERROR() << "Json::toJson() unsupported QVariant type: " << typeText.toUtf8().constData();
}

} // namespace

QVariant parse(const QString& json, bool& success)
{
    // Must come before parsing, because the parser only ever clears the flag.
    success = true;
    // A null QString succeeds with an invalid variant, whereas an empty but non-null one reaches
    // the parser, finds no token and fails.
    if (json.isNull())
        return QVariant();
    int index = 0;
    Parser parser(json);
    return parser.parseValue(index, success);
}

// For callers that need no error report: a failure and a JSON null both come back as an invalid
// QVariant.
QVariant parse(const QString& json)
{
    bool success = true;
    return parse(json, success);
}

QString toJson(const QVariant& data, KeyOrder order)
{
    // QVariantMap iterates its keys in ascending UTF-16 order already, so both
    // orders write the same text.
    Q_UNUSED(order)
    QString out;
    writeValue(out, data);
    return out;
}

QString escape(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    QString result;
    result.reserve(text.size() * 6);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Printable characters outside the table are copied directly. The slash is excluded
        // because it has an entry of its own and is written as \/.
        if (c >= 0x20 && c <= 0x7f && c != u'"' && c != u'\\' && c != u'/') {
            result += qc;
            continue;
        }
        bool done = false;
        for (const EscapePair& pair : escapeTable) {
            if (pair.character == c) {
                result += QLatin1Char('\\');
                result += QChar(pair.letter);
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (c < 0x20 || c > 0x7f) {
            // Each hex digit is four bits, highest first: 0x20ac gives 2, 0, a and c. The two
            // halves of a surrogate pair are written as separate escapes, which parseString joins
            // again.
            const char sequence[] = {'\\', 'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf],
                                     hex[c & 0xf]};
            // The length is passed because the array has no terminating NUL.
            result += QLatin1String(sequence, 6);
        } else {
            result += qc;
        }
    }
    return result;
}

QString unescape(const QString& text)
{
    // Replacing the backslash pair before the letters is the established order.
    static const char* const order[][2] = {{"\\\"", "\""}, {"\\/", "/"},  {"\\\\", "\\"}, {"\\b", "\b"},
                                           {"\\f", "\f"},  {"\\n", "\n"}, {"\\r", "\r"},  {"\\t", "\t"}};
    QString result = text;
    for (const auto& pair : order)
        result.replace(QLatin1String(pair[0]), QLatin1String(pair[1]));
    return result;
}

} // namespace Json
