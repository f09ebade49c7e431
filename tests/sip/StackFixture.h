/*
 * Turns a KamailioHarness's ports, domain and file paths into the settings for a stack
 * (stackConfig) and for an account on it (account, which takes its route from proxyUri). Pass the
 * same protocol to both, or the stack's transport and the one named in the account's proxy URI
 * will differ. The functions are static and keep no state.
 */
#pragma once

#include "KamailioHarness.h"
#include "StackRecorder.h"

#include "sip/SipStack.h"

#include <QByteArray>

#include <memory>

namespace kivo::test {

// Configurations of SIP stacks that register with a KamailioHarness as one
// of its users, over a chosen transport, trusting its certificate and
// resolving its domain through its hosts file.
struct StackFixture
{
    static SipStackConfig stackConfig(const KamailioHarness& kamailio, SipTransport::Protocol protocol)
    {
        (void)kamailio;
        SipStackConfig config;
        config.transport.protocol = protocol;
        config.bindAddress = QStringLiteral("127.0.0.1");
        config.userAgent = "kivo-test";
        config.dnsHostsFile = kamailio.hostsFile();
        config.tlsRootCertificates = kamailio.certificateFile();
        return config;
    }

    static QByteArray proxyUri(const KamailioHarness& kamailio, SipTransport::Protocol protocol)
    {
        const SipTransport transport{protocol, false};
        // UDP and TCP share one port number; TLS has its own.
        const int port = protocol == SipTransport::Tls ? kamailio.tlsPort() : kamailio.port();
        // For domain sip.test and TLS port 5061 this gives "sip:sip.test:5061;lr;transport=tls".
        // The lr parameter asks for loose routing, which leaves the request URI untouched.
        return "sip:" + kamailio.domain().toLatin1() + ':' + QByteArray::number(port) +
               ";lr;transport=" + transport.uriParameter();
    }

    static SipAccountConfig account(const KamailioHarness& kamailio, SipTransport::Protocol protocol,
                                    const QByteArray& user, const QByteArray& password)
    {
        const QByteArray domain = kamailio.domain().toLatin1();
        SipAccountConfig config;
        config.accountUri = "sip:" + user + '@' + domain;
        // Carries no port or transport; those come from the proxy URI below.
        config.registrarUri = "sip:" + domain;
        config.proxyUri = proxyUri(kamailio, protocol);
        config.realm = domain;
        config.username = user;
        config.password = password;
        return config;
    }
};

} // namespace kivo::test
