/*
 * Runs a table of transport names through SipTransport::parse and checks, for the accepted ones,
 * the protocol, address family, type code and URI parameter that come out.
 */
#include "sip/SipTransport.h"

#include <gtest/gtest.h>

namespace {

TEST(SipTransport, ReadsTheKnownNamesInAnyCaseAndRefusesTheRest)
{
    const struct
    {
        const char* text;
        bool known;
        // In rows with known false, this field and those after it are fillers that the loop never
        // reads.
        SipTransport::Protocol protocol;
        bool ipv6;
        // The IPv6 code is the IPv4 one with 0x80 set: TCP is 2, so TCP6 is 0x82.
        int typeCode;
        const char* parameter;
    } cases[] = {
        {"UDP", true, SipTransport::Udp, false, 1, "udp"},
        {"tcp", true, SipTransport::Tcp, false, 2, "tcp"},
        {"Tls", true, SipTransport::Tls, false, 3, "tls"},
        {"TCP6", true, SipTransport::Tcp, true, 0x82, "tcp"},
        {"tls6", true, SipTransport::Tls, true, 0x83, "tls"},
        {"udp6", true, SipTransport::Udp, true, 0x81, "udp"},
        {"", false, SipTransport::Udp, false, 0, ""},
        {"SCTP", false, SipTransport::Udp, false, 0, ""},
        {" TCP", false, SipTransport::Udp, false, 0, ""},
        {"TLS1.2", false, SipTransport::Udp, false, 0, ""},
        {"TCP4", false, SipTransport::Udp, false, 0, ""},
    };
    for (const auto& c : cases) {
        // A new object for each row, so an ipv6 flag set by one name cannot leak into the next.
        SipTransport transport;
        transport.protocol = SipTransport::Tls; // a refused text leaves it alone
        ASSERT_EQ(SipTransport::parse(QString::fromLatin1(c.text), &transport), c.known) << c.text;
        if (!c.known) {
            EXPECT_EQ(transport.protocol, SipTransport::Tls) << c.text;
            continue;
        }
        EXPECT_EQ(transport.protocol, c.protocol) << c.text;
        EXPECT_EQ(transport.ipv6, c.ipv6) << c.text;
        EXPECT_EQ(transport.typeCode(), c.typeCode) << c.text;
        EXPECT_STREQ(transport.uriParameter(), c.parameter) << c.text;
    }
}

} // namespace
