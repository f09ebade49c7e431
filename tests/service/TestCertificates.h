#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace kivo::test {

// The certificates of one run of the test service, made in process, the CA's
// in a private temporary folder and gone with this object: a CA
// the clients under test are told to trust, the server's certificate from
// that CA for 127.0.0.1 and localhost, and two the client must refuse: a
// self-signed one and one from the CA for another host name.
class TestCertificates
{
public:
    enum Kind { Trusted = 0, SelfSigned, WrongHost };
    // A host name no resolver knows: the trusted certificate names it too,
    // and ConnectProxy tunnels it to loopback. Qt sends loopback addresses
    // past the system's proxy, so a request meant to go through it uses this name.
    static constexpr char ProxiedHostName[] = "service.kivo.test";

    TestCertificates() = default;
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // False, with the reason, when a step failed.
    bool make(QString* error);

    QString caCertificatePath() const;
    QSslCertificate caCertificate() const { return m_ca; }
    QSslCertificate certificate(Kind kind) const;
    QSslKey privateKey() const { return m_key; }

private:
    QString path(const char* name) const;

    QTemporaryDir m_dir;
    QSslCertificate m_ca;
    QSslCertificate m_trusted;
    QSslCertificate m_selfSigned;
    QSslCertificate m_wrongHost;
    QSslKey m_key;
};

} // namespace kivo::test
