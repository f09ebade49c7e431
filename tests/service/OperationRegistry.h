#pragma once

#include "HttpMessage.h"
#include "ServiceState.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kivo::test {

// Error codes of the test service's error envelopes.
enum ServiceError {
    InvalidCredentials = 100,
    NotAuthorized = 102,
    MissingMember = 105,
    NoSuchFile = 106,
    UnknownOperation = 404,
};

// What an operation answers: the "Data" of a good reply, an error envelope,
// or the bytes of a file.
struct OperationReply
{
    static OperationReply success(const QVariantMap& data = QVariantMap());
    static OperationReply error(int code, const QString& message);
    // application/octet-stream with a Content-Disposition naming the file.
    static OperationReply file(const QByteArray& bytes, const QString& fileName);

    bool ok = true;
    QVariantMap data;
    int errorCode = 0;
    QString errorMessage;
    std::optional<HttpResponse> raw; // sent as it is when set
};

// One request to an operation, with helpers for the checks most operations make.
class OperationContext
{
public:
    OperationContext(const HttpRequest& request, ServiceState& state) : request(request), state(state) {}

    // The user whose "username" and "password" are in "Data" (Base64 of the
    // password's Latin-1 bytes, or of its UTF-8 bytes when it holds a
    // character beyond Latin-1: decodeWebPassword), and who may make this
    // call: while the user has an open session, the Authorization header must
    // name one of the user's sessions; a header naming a closed session or
    // another user's is always refused (102). Null, with the reply to send,
    // when it is not so.
    TestUser* authenticate(OperationReply* failure) const;
    // The credentials alone, for the call that opens a session (login).
    TestUser* authenticateCredentials(OperationReply* failure) const;
    QString text(const char* member) const
    {
        return request.data.value(QString::fromLatin1(member)).toString();
    }

    const HttpRequest& request;
    ServiceState& state;
};

using OperationHandler = std::function<OperationReply(OperationContext& context)>;

// The password of a request's "password" member, decoded as the service does.
QString decodeWebPassword(const QString& base64);

// The operations of the test service by name ("login" serves "/services/login").
// Each operation is one registration; later tests add theirs the same way.
class OperationRegistry
{
public:
    void add(const QString& name, OperationHandler handler);
    bool contains(const QString& name) const { return m_handlers.contains(name); }
    // Null when there is no such operation.
    const OperationHandler* find(const QString& name) const;
    QStringList names() const { return m_handlers.keys(); }

private:
    QHash<QString, OperationHandler> m_handlers;
};

} // namespace kivo::test
