#include "OperationRegistry.h"

namespace kivo::test {

OperationReply OperationReply::success(const QVariantMap& data)
{
    OperationReply reply;
    reply.data = data;
    return reply;
}

OperationReply OperationReply::error(int code, const QString& message)
{
    OperationReply reply;
    reply.ok = false;
    reply.errorCode = code;
    reply.errorMessage = message;
    return reply;
}

OperationReply OperationReply::file(const QByteArray& bytes, const QString& fileName)
{
    OperationReply reply;
    HttpResponse response = HttpResponse::raw(200, "application/octet-stream", bytes);
    QByteArray quoted = fileName.toUtf8();
    quoted.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    response.headers.append(
        qMakePair(QByteArray("Content-Disposition"), "attachment; filename=\"" + quoted + '"'));
    reply.raw = response;
    return reply;
}

TestUser* OperationContext::authenticate(OperationReply* failure) const
{
    const QString userName = text("username");
    const QString password = QString::fromUtf8(QByteArray::fromBase64(text("password").toLatin1()));
    TestUser* user = userName.isEmpty() ? nullptr : state.userByEmail(userName);
    if (!user || password.isEmpty() || user->password != password) {
        *failure = OperationReply::error(InvalidCredentials, QStringLiteral("Invalid user name or password"));
        return nullptr;
    }
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.isNull()) {
        const QString apiKey =
            authorization.startsWith("Basic ") ? QString::fromLatin1(authorization.mid(6)) : QString();
        if (state.sessionUser(apiKey) != user->kivoId) {
            *failure = OperationReply::error(NotAuthorized, QStringLiteral("Invalid API key"));
            return nullptr;
        }
    }
    return user;
}

void OperationRegistry::add(const QString& name, OperationHandler handler)
{
    m_handlers.insert(name, std::move(handler));
}

const OperationHandler* OperationRegistry::find(const QString& name) const
{
    const auto found = m_handlers.constFind(name);
    return found == m_handlers.constEnd() ? nullptr : &found.value();
}

} // namespace kivo::test
