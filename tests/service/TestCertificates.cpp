#include "TestCertificates.h"

#include "CommandLine.h"

#include <QFile>

namespace kivo::test {

namespace {

const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};

QSslCertificate readCertificate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

QString TestCertificates::path(const char* name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

bool TestCertificates::run(const QStringList& arguments, QString* error)
{
    const CommandResult result = runCommand(QStringLiteral("openssl"), arguments);
    if (result.succeeded())
        return true;
    if (error)
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(result.err));
    return false;
}

bool TestCertificates::make(QString* error)
{
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("cannot make a temporary folder for the certificates");
        return false;
    }
    const QString days = QStringLiteral("2");
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                 QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                             path("ca.pem"), QStringLiteral("-days"), days, QStringLiteral("-subj"),
                             QStringLiteral("/CN=kivo test CA"), QStringLiteral("-addext"),
                             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
             error))
        return false;
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey +
                 QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                             path("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
             error))
        return false;

    // The name the certificate is for also stands in its subject, which TLS
    // clients still match.
    if (!run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), path("server.key"),
              QStringLiteral("-out"), path("wronghost.csr"), QStringLiteral("-subj"),
              QStringLiteral("/CN=other.invalid")},
             error))
        return false;

    const auto sign = [&](const char* csr, const char* extensionsName, const QByteArray& altNames,
                          const char* out) {
        const QString extensions = path(extensionsName);
        if (!writeText(extensions, "subjectAltName=" + altNames +
                                       "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n")) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(extensions);
            return false;
        }
        return run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path(csr),
                    QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-CAserial"), path("ca.srl"),
                    QStringLiteral("-out"), path(out), QStringLiteral("-days"), days,
                    QStringLiteral("-extfile"), extensions},
                   error);
    };
    if (!sign("server.csr", "trusted.ext", "IP:127.0.0.1,DNS:localhost,DNS:" + QByteArray(ProxiedHostName),
              "server.pem") ||
        !sign("wronghost.csr", "wronghost.ext", "DNS:other.invalid", "wronghost.pem"))
        return false;
    if (!run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"), path("server.key"),
              QStringLiteral("-out"), path("selfsigned.pem"), QStringLiteral("-days"), days,
              QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
              QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
             error))
        return false;

    QFile keyFile(path("server.key"));
    if (keyFile.open(QIODevice::ReadOnly))
        m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    m_ca = readCertificate(path("ca.pem"));
    m_trusted = readCertificate(path("server.pem"));
    m_wrongHost = readCertificate(path("wronghost.pem"));
    m_selfSigned = readCertificate(path("selfsigned.pem"));
    if (m_key.isNull() || m_ca.isNull() || m_trusted.isNull() || m_wrongHost.isNull() ||
        m_selfSigned.isNull()) {
        if (error)
            *error = QStringLiteral("the certificates made by openssl cannot be read");
        return false;
    }
    // Only the CA certificate is needed outside; the keys stay in the private folder.
    QFile::remove(path("ca.key"));
    return true;
}

QString TestCertificates::caCertificatePath() const
{
    return path("ca.pem");
}

QSslCertificate TestCertificates::certificate(Kind kind) const
{
    switch (kind) {
    case Trusted:
        return m_trusted;
    case SelfSigned:
        return m_selfSigned;
    case WrongHost:
        return m_wrongHost;
    }
    return QSslCertificate();
}

} // namespace kivo::test
