#pragma once

#include <QString>

// The transport of the SIP layer's one account. The IPv6 forms ("UDP6", "TCP6",
// "TLS6") use the same protocol over IPv6.
struct SipTransport
{
    enum Protocol { Udp, Tcp, Tls };

    Protocol protocol = Udp;
    bool ipv6 = false;

    // Reads "UDP", "TCP", "TLS" and their IPv6 forms in any letter case. Any
    // other text is refused, so a misspelt transport never becomes plain UDP.
    static bool parse(const QString& text, SipTransport* out);

    // The stack's transport name: "UDP", "TCP" or "TLS".
    const char* name() const;
    // The value of a URI's transport parameter: "udp", "tcp" or "tls".
    const char* uriParameter() const;
    // The code the SIP layer keeps for its transport: 1 UDP, 2 TCP, 3 TLS,
    // with 0x80 added for IPv6.
    int typeCode() const;
    // The reverse of typeCode; false for any other code.
    static bool fromTypeCode(int code, SipTransport* out);

    bool operator==(const SipTransport& other) const
    {
        return protocol == other.protocol && ipv6 == other.ipv6;
    }
};
