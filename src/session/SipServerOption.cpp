/*
 * Applies the command line's SIP server and TLS choice to the account settings, where a named
 * server overrides the transport picked by the TLS switch.
 */
#include "session/SipServerOption.h"

namespace SipServerOption {

bool apply(const QString& sipServer, bool disableSipTls, SipAccountSettings* settings)
{
    // Works on a copy, so a refused value leaves the caller's settings untouched.
    SipAccountSettings result = *settings;
    if (disableSipTls) {
        result.port = 5060;
        result.transport = QStringLiteral("TCP");
    }
    if (!sipServer.isEmpty()) {
        result.port = 5060;
        result.transport = QStringLiteral("TCP");
        QString rest = sipServer;
        const int scheme = rest.indexOf(QStringLiteral("://"));
        if (scheme >= 0) {
            result.transport = rest.left(scheme).toUpper();
            rest = rest.mid(scheme + 3);
        }
        const int colon = rest.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            bool ok = false;
            const uint port = rest.mid(colon + 1).toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return false;
            result.port = static_cast<quint16>(port);
            rest = rest.left(colon);
        }
        if (rest.isEmpty())
            return false;
        result.host = rest;
    }
    *settings = result;
    return true;
}

} // namespace SipServerOption
