/*
 * Builds operation replies, checks who is calling and maps operation names to handlers. A handler
 * found by name receives an OperationContext, whose authenticate checks the credentials first and
 * the session key second. On failure these checks return null and write the reply to send; on
 * success they leave it untouched.
 */
#include "OperationRegistry.h"

#include <QTextCodec>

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
    // A quote or line break in the name would end the quoted value or the header early, so a"b is
    // sent as a%22b.
    quoted.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    response.headers.append(
        qMakePair(QByteArray("Content-Disposition"), "attachment; filename=\"" + quoted + '"'));
    reply.raw = response;
    return reply;
}

QString decodeWebPassword(const QString& base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    // UTF-8 only when it decodes cleanly and holds a character beyond
    // Latin-1: a password all of Latin-1 always comes as its Latin-1 bytes.
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // The euro sign comes as E2 82 AC, decodes to U+20AC and is taken as UTF-8. A lone E9 is no
    // complete UTF-8 and becomes Latin-1 é. C3 A9 is valid UTF-8 but yields just U+00E9, so it is
    // read as two Latin-1 characters.
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        for (const QChar c : utf8) {
            if (c.unicode() > 0xFF)
                return utf8;
        }
    }
    return QString::fromLatin1(bytes);
}

TestUser* OperationContext::authenticateCredentials(OperationReply* failure) const
{
    const QString userName = text("username");
    const QString password = decodeWebPassword(text("password"));
    TestUser* user = userName.isEmpty() ? nullptr : state.userByEmail(userName);
    // An unknown user and a wrong password get the same reply. An empty password is refused even
    // if the user's own is empty.
    if (!user || password.isEmpty() || user->password != password) {
        *failure = OperationReply::error(InvalidCredentials, QStringLiteral("Invalid user name or password"));
        return nullptr;
    }
    return user;
}

TestUser* OperationContext::authenticate(OperationReply* failure) const
{
    TestUser* user = authenticateCredentials(failure);
    if (!user)
        return nullptr;
    const QByteArray authorization = request.header("Authorization");
    // Null means the header is absent; one that is present but empty goes on to the key check.
    if (authorization.isNull()) {
        // Once the user is signed in, every call carries the session's key.
        if (state.hasSession(user->kivoId)) {
            *failure = OperationReply::error(NotAuthorized, QStringLiteral("API key required"));
            return nullptr;
        }
        return user;
    }
    // The text after the six characters of "Basic " is the key itself, with no Base64 decoding.
    // Another scheme leaves the key empty.
    const QString apiKey = authorization.startsWith("Basic ") ? QString::fromLatin1(authorization.mid(6)) : QString();
    // A key of a closed session (after logout) or of another user is refused.
    if (state.sessionUser(apiKey) != user->kivoId) {
        *failure = OperationReply::error(NotAuthorized, QStringLiteral("Invalid API key"));
        return nullptr;
    }
    return user;
}

void OperationRegistry::add(const QString& name, OperationHandler handler)
{
    // Adding a name a second time replaces its earlier handler.
    m_handlers.insert(name, std::move(handler));
}

const OperationHandler* OperationRegistry::find(const QString& name) const
{
    const auto found = m_handlers.constFind(name);
    // Points into the hash, so do not keep it across a later add.
    return found == m_handlers.constEnd() ? nullptr : &found.value();
}

} // namespace kivo::test
