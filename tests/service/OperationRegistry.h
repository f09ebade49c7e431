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

    // The user whose "username" and "password" (Base64 of the UTF-8
    // password) are in "Data"; when an Authorization header is sent too, it
    // must name a session of that same user. Null, with the reply to send,
    // when they do not.
    TestUser* authenticate(OperationReply* failure) const;
    QString text(const char* member) const
    {
        return request.data.value(QString::fromLatin1(member)).toString();
    }

    const HttpRequest& request;
    ServiceState& state;
};

using OperationHandler = std::function<OperationReply(OperationContext& context)>;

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
