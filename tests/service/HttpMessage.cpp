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
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& header : headers)
        text += header.first + ": " + header.second + "\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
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
    default:
        return "Status";
    }
}

} // namespace kivo::test
