#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

namespace kivo::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The value of the first header of that name, in any letter case; null when absent.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name);

// One part of a multipart/form-data body.
struct FormPart
{
    QByteArray name;     // of its Content-Disposition
    QByteArray fileName; // null when the disposition names none
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray& headerName) const { return headerValue(headers, headerName); }
};

// The parts of a multipart/form-data body with the boundary of the
// Content-Type; empty for any other body. Quoted names are read with their
// backslash escapes undone.
QList<FormPart> parseFormParts(const QByteArray& contentType, const QByteArray& body);

// One request as the test service received it.
struct HttpRequest
{
    QByteArray method;
    QString path;  // percent-decoded, without the query
    QString query; // as sent, without the "?"
    HeaderList headers;
    QByteArray body;
    // "login" for "/services/login"; for any other path the path itself.
    QString operation;
    // "Message"."Data" of an enveloped JSON body, or of the "json" part of a
    // multipart upload; empty when there is none.
    QVariantMap data;
    // The parts of a multipart/form-data body.
    QList<FormPart> parts;
    bool envelopeValid = false;
    // Which connection it came in on, counting from 1, and where it came from.
    int connection = 0;
    QString host; // the Host header

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
    bool hasHeader(const QByteArray& name) const { return !header(name).isNull(); }
};

// How a response goes on the wire; by default all at once.
struct Delivery
{
    // What the head says of the body's length: the truth, nothing (the body
    // ends when the connection closes), or `claimedLength`.
    enum Length { TrueLength, NoLength, ClaimedLength };

    // Body bytes sent with the head and at every tick after it; 0: the whole
    // body at once.
    int chunkBytes = 0;
    int intervalMs = 0;
    // Body bytes after which sending stops; negative: the whole body. The
    // connection then stays open and silent, or is closed.
    qint64 cutAfterBodyBytes = -1;
    bool closeAfterCut = false;
    // A body of this many bytes, the response's body repeated, written only
    // as fast as the client takes it, so that a body of gigabytes never sits
    // in the server's memory; negative: the body as it is.
    qint64 repeatedBodyBytes = -1;
    Length length = TrueLength;
    qint64 claimedLength = 0;
    // When set, counts the body bytes the server handed to the connection of
    // a repeated body: what the client made it send before it went away.
    std::shared_ptr<std::atomic<qint64>> bodyBytesSent;

    bool isShaped() const
    {
        return chunkBytes > 0 || cutAfterBodyBytes >= 0 || repeatedBodyBytes >= 0 || length != TrueLength;
    }
};

struct HttpResponse
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    Delivery delivery;

    // {"Message":{"Data":data}} as application/json.
    static HttpResponse envelope(const QVariantMap& data, int status = 200);
    // {"Message":{"Error":{"error_code":"<code>","error_msg":message}}}.
    static HttpResponse error(int code, const QString& message, int status = 200);
    static HttpResponse raw(int status, const QByteArray& contentType, const QByteArray& body);

    QByteArray serialize() const;
    // The status line and headers, the length as `delivery` says for a body of `bodyBytes`.
    QByteArray serializeHead(qint64 bodyBytes) const;
};

QByteArray reasonPhrase(int status);

} // namespace kivo::test
