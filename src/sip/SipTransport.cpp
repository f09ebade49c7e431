/*
 * Converts the SIP account's transport between its text, its protocol with an IPv6 flag, and a
 * single number that holds both.
 */
#include "sip/SipTransport.h"

bool SipTransport::parse(const QString& text, SipTransport* out)
{
    static const struct
    {
        const char* name;
        Protocol protocol;
        bool ipv6;
    } known[] = {
        {"UDP", Udp, false}, {"TCP", Tcp, false}, {"TLS", Tls, false},
        {"UDP6", Udp, true}, {"TCP6", Tcp, true}, {"TLS6", Tls, true},
    };
    // The whole text must match, so " TCP" or an empty text finds no entry, and *out then keeps
    // its old value.
    for (const auto& entry : known) {
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            if (out) {
                out->protocol = entry.protocol;
                out->ipv6 = entry.ipv6;
            }
            return true;
        }
    }
    return false;
}

const char* SipTransport::name() const
{
    switch (protocol) {
    case Tcp:
        return "TCP";
    case Tls:
        return "TLS";
    case Udp:
        break;
    }
    return "UDP";
}

const char* SipTransport::uriParameter() const
{
    switch (protocol) {
    case Tcp:
        return "tcp";
    case Tls:
        return "tls";
    case Udp:
        break;
    }
    return "udp";
}

int SipTransport::typeCode() const
{
    const int base = protocol == Tcp ? 2 : protocol == Tls ? 3 : 1;
    // TLS over IPv6 gives 3 | 0x80 = 0x83, which fromTypeCode splits again.
    return ipv6 ? base | 0x80 : base;
}

bool SipTransport::fromTypeCode(int code, SipTransport* out)
{
    // Clears the IPv6 bit alone, so another stray bit fails the range check: 0x103 stays 259. A
    // bare 0x80 leaves 0 and is refused.
    const int base = code & ~0x80;
    if (base < 1 || base > 3)
        return false;
    if (out) {
        out->protocol = base == 2 ? Tcp : base == 3 ? Tls : Udp;
        out->ipv6 = (code & 0x80) != 0;
    }
    return true;
}
