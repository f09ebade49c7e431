/*
 * Builds a small certificate set in memory with OpenSSL and hands it to Qt. make() creates a CA
 * key and a server key, issues the CA certificate first because the others are signed with it or
 * refer to it, then the three server certificates. Each result goes from OpenSSL to Qt as PEM
 * text, and the CA's is also written to the temporary folder for clients that take a path. Until
 * make() has succeeded the accessors may return null objects.
 */
#include "TestCertificates.h"

#include <QFile>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>
#include <vector>

namespace kivo::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key ecKey()
{
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// Builds the extension from OpenSSL's configuration text. The context names both certificates
// because values such as "hash" and "keyid" are computed from them, so the subject's public key
// must be set before this is called.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added;
    // freeing null does nothing.
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key, valid from now for two days, with the common name
// and extensions given, signed by the issuer's key (itself when none).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName,
                            const std::vector<std::pair<int, QByteArray>>& extensions, X509* issuer,
                            EVP_PKEY* issuerKey, long serial)
{
    Certificate certificate(X509_new(), &X509_free);
    if (!certificate)
        return certificate;
    X509* const cert = certificate.get();
    X509_NAME* const name = X509_get_subject_name(cert);
    // The chain stops at the first step that fails. Version 2 is the encoded value for X.509 v3,
    // which extensions require; the validity runs for 2 * 86400 = 172800 seconds.
    const bool made =
        X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert), 0) && X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400) &&
        X509_set_pubkey(cert, key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1;
    if (!made)
        return Certificate(nullptr, &X509_free);
    for (const auto& [nid, value] : extensions) {
        if (!addExtension(cert, issuer ? issuer : cert, nid, value.constData()))
            return Certificate(nullptr, &X509_free);
    }
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would make it invalid. X509_sign returns the signature's size, hence the test for a
    // positive value.
    if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return Certificate(nullptr, &X509_free);
    return certificate;
}

// What write puts into a memory BIO, or nothing when it fails.
template <typename Write>
QByteArray written(Write write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray text;
    if (bio && write(bio) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // data points into the BIO's own buffer, so the bytes are copied before the BIO is freed.
        text = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return text;
}

QByteArray pem(X509* certificate)
{
    return written([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// No cipher and no passphrase are given, so the key is written unencrypted and QSslKey can read it
// without asking for one.
QByteArray privatePem(EVP_PKEY* key)
{
    return written([key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

} // namespace

QString TestCertificates::path(const char* name) const
{
    return m_dir.filePath(QString::fromLatin1(name));
}

// In process: the openssl command line took seven processes per service start.
bool TestCertificates::make(QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("cannot make a temporary folder for the certificates"));

    const Key caKey = ecKey();
    // The three server certificates share this key, so privateKey() fits whichever of them the
    // server offers.
    const Key serverKey = ecKey();
    if (!caKey || !serverKey)
        return fail(QStringLiteral("cannot make the certificates' keys"));
    // The subject key identifier is needed later: "keyid" in the certificates issued from this CA
    // refers to it.
    const Certificate ca = makeCertificate(caKey.get(), "kivo test CA",
                                           {{NID_basic_constraints, "critical,CA:TRUE"},
                                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                            {NID_subject_key_identifier, "hash"}},
                                           nullptr, nullptr, 1);
    if (!ca)
        return fail(QStringLiteral("cannot make the CA certificate"));
    // The name the certificate is for also stands in its subject, which TLS
    // clients still match.
    const auto fromCa = [&](const char* commonName, const QByteArray& altNames, long serial) {
        return makeCertificate(serverKey.get(), commonName,
                               {{NID_subject_alt_name, altNames},
                                {NID_basic_constraints, "CA:FALSE"},
                                {NID_key_usage, "digitalSignature"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_authority_key_identifier, "keyid"}},
                               ca.get(), caKey.get(), serial);
    };
    const Certificate trusted =
        fromCa("127.0.0.1", "IP:127.0.0.1,DNS:localhost,DNS:" + QByteArray(ProxiedHostName), 2);
    // Properly signed by the CA, so what a client on loopback has to refuse is the name alone.
    const Certificate wrongHost = fromCa("other.invalid", "DNS:other.invalid", 3);
    // The reverse case: the names match, but no CA vouches for it.
    const Certificate selfSigned = makeCertificate(
        serverKey.get(), "127.0.0.1", {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}, nullptr, nullptr, 4);
    if (!trusted || !wrongHost || !selfSigned)
        return fail(QStringLiteral("cannot make the server's certificates"));

    const QByteArray caPem = pem(ca.get());
    QFile caFile(path("ca.pem"));
    if (!caFile.open(QIODevice::WriteOnly) || caFile.write(caPem) != caPem.size())
        return fail(QStringLiteral("cannot write %1").arg(caFile.fileName()));
    // Closing flushes the buffered bytes, so another reader of the path finds the whole
    // certificate.
    caFile.close();

    m_key = QSslKey(privatePem(serverKey.get()), QSsl::Ec, QSsl::Pem);
    m_ca = QSslCertificate(caPem, QSsl::Pem);
    m_trusted = QSslCertificate(pem(trusted.get()), QSsl::Pem);
    m_wrongHost = QSslCertificate(pem(wrongHost.get()), QSsl::Pem);
    m_selfSigned = QSslCertificate(pem(selfSigned.get()), QSsl::Pem);
    // Qt reports unreadable PEM by a null object, not by an error, so each one is checked here.
    if (m_key.isNull() || m_ca.isNull() || m_trusted.isNull() || m_wrongHost.isNull() ||
        m_selfSigned.isNull())
        return fail(QStringLiteral("the certificates made cannot be read"));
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
    // Reached only by a value outside the enum; the caller gets a null certificate.
    return QSslCertificate();
}

} // namespace kivo::test
