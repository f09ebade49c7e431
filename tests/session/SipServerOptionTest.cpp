/*
 * Runs a table of option values through SipServerOption::apply, each over the same login settings,
 * and checks the return value and the host, port and transport left behind.
 */
#include "session/SipServerOption.h"

#include <gtest/gtest.h>

namespace {

SipAccountSettings fromLogin()
{
    SipAccountSettings settings;
    settings.host = QStringLiteral("sip.example.test");
    settings.port = 5061;
    settings.transport = QStringLiteral("TLS");
    return settings;
}

struct Case
{
    const char* sipServer;
    bool disableSipTls;
    // Where false, the row repeats the values of fromLogin(), so a refusal must leave the settings
    // unchanged.
    bool accepted;
    const char* host;
    int port;
    const char* transport;
};

// "--sip-server" and "--disable-sip-tls" over the login reply's server.
const Case kCases[] = {
    {"", false, true, "sip.example.test", 5061, "TLS"},
    {"", true, true, "sip.example.test", 5060, "TCP"},
    {"tls://sip.other.test:5061", false, true, "sip.other.test", 5061, "TLS"},
    {"sip.other.test", false, true, "sip.other.test", 5060, "TCP"},
    {"udp://sip.other.test", false, true, "sip.other.test", 5060, "UDP"},
    {"udp://127.0.0.1:7070", true, true, "127.0.0.1", 7070, "UDP"},
    // A port that is not one is refused, never wrapped into another.
    {"udp://sip.other.test:70000", false, false, "sip.example.test", 5061, "TLS"},
    {"udp://sip.other.test:abc", false, false, "sip.example.test", 5061, "TLS"},
    {"udp://:5060", false, false, "sip.example.test", 5061, "TLS"},
};

TEST(SipServerOption, TheCommandLineChangesTheServerOfTheLoginReply)
{
    for (const Case& c : kCases) {
        // Built anew for each row, because apply writes through the pointer and one row's server
        // would carry into the next.
        SipAccountSettings settings = fromLogin();
        EXPECT_EQ(SipServerOption::apply(QString::fromLatin1(c.sipServer), c.disableSipTls, &settings), c.accepted)
            << c.sipServer;
        EXPECT_EQ(settings.host, QString::fromLatin1(c.host)) << c.sipServer;
        EXPECT_EQ(settings.port, c.port) << c.sipServer;
        EXPECT_EQ(settings.transport, QString::fromLatin1(c.transport)) << c.sipServer;
    }
}

} // namespace
