/*
 * Parses multipart bodies into parts and writes responses as HTTP/1.1 bytes. parseFormParts splits
 * a body at its boundary and reads each part's names from its Content-Disposition through
 * dispositionParameter. On the way out, envelope() and error() build a JSON body and go through
 * raw(), and serialize() puts the head from serializeHead(), which follows the response's
 * delivery, in front of the body.
 */
#include "HttpMessage.h"

#include "json/qt-json/Json.h"

namespace kivo::test {

QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (qstricmp(header.first.constData(), name.constData()) == 0)
            return header.second.isNull() ? QByteArray("") : header.second;
    }
    return QByteArray();
}

namespace {

// The value of `key="..."` (or an unquoted one) in a Content-Disposition.
QByteArray dispositionParameter(const QByteArray& disposition, const QByteArray& key)
{
    int at = 0;
    while ((at = disposition.indexOf(key + '=', at)) >= 0) {
        // The key must start the text or follow a space or semicolon. Without this, a search for
        // "name" would also match inside "filename=" and give the file's name as the part's.
        const bool atBoundary = at == 0 || disposition.at(at - 1) == ' ' || disposition.at(at - 1) == ';';
        at += key.size() + 1;
        if (!atBoundary)
            continue;
        if (at < disposition.size() && disposition.at(at) == '"') {
            // Starts empty but not null, so that filename="" can be told from a disposition
            // without a file name.
            QByteArray value("");
            for (int i = at + 1; i < disposition.size(); ++i) {
                const char c = disposition.at(i);
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value.
                if (c == '\\' && i + 1 < disposition.size())
                    value += disposition.at(++i);
                else if (c == '"')
                    return value;
                else
                    value += c;
            }
            return value;
        }
        const int end = disposition.indexOf(';', at);
        return disposition.mid(at, end < 0 ? -1 : end - at).trimmed();
    }
    return QByteArray();
}

} // namespace

QList<FormPart> parseFormParts(const QByteArray& contentType, const QByteArray& body)
{
    if (!contentType.trimmed().startsWith("multipart/form-data"))
        return {};
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    QByteArray boundary = contentType.mid(at + 9);
    const int end = boundary.indexOf(';');
    if (end >= 0)
        boundary.truncate(end);
    boundary = boundary.trimmed();
    // The quotes around a boundary are not part of it and do not appear in the body's delimiters.
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);

    QList<FormPart> parts;
    const QByteArray delimiter = "--" + boundary;
    int from = body.indexOf(delimiter);
    while (from >= 0) {
        from += delimiter.size();
        // Two dashes right behind the delimiter mark the last one, after which no part follows.
        if (body.mid(from, 2) == "--")
            break;
        // The line break before a delimiter belongs to the delimiter and not to the part's body,
        // so both are searched for together. A part with no delimiter after it is dropped.
        const int next = body.indexOf("\r\n" + delimiter, from);
        if (next < 0)
            break;
        // Skips the line break that ends the delimiter's line. If the delimiter ends at 10 and
        // `next` is 50, the part is the 38 bytes from 12 on.
        const QByteArray whole = body.mid(from + 2, next - from - 2);
        const int split = whole.indexOf("\r\n\r\n");
        FormPart part;
        // Without a blank line the whole part is read as headers and its body stays null.
        const QByteArray head = split < 0 ? whole : whole.left(split);
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                part.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        part.body = split < 0 ? QByteArray() : whole.mid(split + 4);
        const QByteArray disposition = part.header("Content-Disposition");
        part.name = dispositionParameter(disposition, "name");
        part.fileName = dispositionParameter(disposition, "filename");
        parts.append(part);
        // Steps over the line break onto the next delimiter itself, which is where the loop
        // expects `from`.
        from = next + 2;
    }
    return parts;
}

HttpResponse HttpResponse::envelope(const QVariantMap& data, int status)
{
    QVariantMap message;
    message.insert(QStringLiteral("Data"), data);
    QVariantMap root;
    root.insert(QStringLiteral("Message"), message);
    return raw(status, "application/json; charset=UTF-8", Json::toJson(root).toUtf8());
}

HttpResponse HttpResponse::error(int code, const QString& message, int status)
{
    QVariantMap error;
    // The service sends its error codes as strings.
    error.insert(QStringLiteral("error_code"), QString::number(code));
    error.insert(QStringLiteral("error_msg"), message);
    QVariantMap envelope;
    envelope.insert(QStringLiteral("Error"), error);
    QVariantMap root;
    root.insert(QStringLiteral("Message"), envelope);
    return raw(status, "application/json; charset=UTF-8", Json::toJson(root).toUtf8());
}

HttpResponse HttpResponse::raw(int status, const QByteArray& contentType, const QByteArray& body)
{
    HttpResponse response;
    response.status = status;
    if (!contentType.isEmpty())
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    response.body = body;
    return response;
}

QByteArray HttpResponse::serialize() const
{
    return serializeHead(body.size()) + body;
}

QByteArray HttpResponse::serializeHead(qint64 bodyBytes) const
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& header : headers)
        text += header.first + ": " + header.second + "\r\n";
    switch (delivery.length) {
    case Delivery::TrueLength:
        text += "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n";
        break;
    case Delivery::NoLength:
        // With no length given, the client can only tell the end of the body by the end of the
        // connection.
        text += "Connection: close\r\n";
        break;
    case Delivery::ClaimedLength:
        text += "Content-Length: " + QByteArray::number(delivery.claimedLength) + "\r\n";
        break;
    }
    text += "\r\n";
    return text;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status not listed still gets a phrase, so the status line keeps its usual form.
    default:
        return "Status";
    }
}

} // namespace kivo::test
