#include "KeyForms.h"

#include "OpenSslCli.h"

namespace kivo::test {

namespace {

std::string convert(const QStringList& arguments, const std::string& privatePem)
{
    const CliResult result = openssl(arguments, QByteArray::fromStdString(privatePem));
    return result.succeeded() ? result.out.toStdString() : std::string();
}

QString pass(const std::string& password)
{
    return QStringLiteral("pass:") + QString::fromStdString(password);
}

} // namespace

std::string publicKeySpki(const std::string& privatePem)
{
    return convert({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privatePem);
}

std::string publicKeyPkcs1(const std::string& privatePem)
{
    return convert({QStringLiteral("rsa"), QStringLiteral("-RSAPublicKey_out")}, privatePem);
}

std::string traditionalEncrypted(const std::string& privatePem, const std::string& password)
{
    return convert({QStringLiteral("rsa"), QStringLiteral("-traditional"), QStringLiteral("-aes256"),
                    QStringLiteral("-passout"), pass(password)},
                   privatePem);
}

std::string pkcs8Encrypted(const std::string& privatePem, const std::string& password)
{
    return convert({QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"),
                    QStringLiteral("aes-256-cbc"), QStringLiteral("-passout"), pass(password)},
                   privatePem);
}

} // namespace kivo::test
