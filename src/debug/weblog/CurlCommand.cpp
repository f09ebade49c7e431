/*
 * Assembles a curl command from the parts of a logged request. build drops unsuitable headers,
 * flattens line breaks in header values and the body with oneLine, and quotes last, so that no
 * later change can disturb the quoting.
 */
#include "debug/weblog/CurlCommand.h"

namespace {

// RFC 9110's token characters.
bool isToken(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Compared by code unit, since QChar's own letter test would also accept letters outside
    // ASCII, such as "é".
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && !QStringLiteral("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

QString oneLine(QString text)
{
    // The pair goes first, so "a\r\nb" becomes "a b" with one blank; replacing the single
    // characters first would leave two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

QString CurlCommand::shellQuoted(const QString& text)
{
    QString quoted = text;
    // For example, it's becomes 'it'\''s' once the outer quotes are added.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString CurlCommand::build(const QString& method, const QList<Header>& headers, const QString& body,
                           const QString& url)
{
    QString command = QStringLiteral("curl");
    for (const Header& header : headers) {
        const QString name = header.first.trimmed();
        // The name is already trimmed, so " Accept " passes, while a name with a blank inside is
        // dropped.
        if (!isToken(name) || header.second.isEmpty() ||
            name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0)
            continue;
        command += QStringLiteral(" -H ") + shellQuoted(name + QStringLiteral(": ") + oneLine(header.second));
    }
    if (!method.isEmpty())
        command += QStringLiteral(" -X ") + shellQuoted(method);
    if (!body.isEmpty())
        command += QStringLiteral(" --data-raw ") + shellQuoted(oneLine(body));
    if (!url.isEmpty())
        command += QLatin1Char(' ') + shellQuoted(url);
    return command;
}
