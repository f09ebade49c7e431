/*
 * Checks how a SIP server's address, port and transport are read and written as JSON and as a map
 * of strings. The two forms treat bad input differently: a mistyped JSON member becomes empty or
 * zero, while a map without a usable port throws.
 */
#include "duvoz/duvoz/model/KxSipServerInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

using kx::SipServerInfo;

namespace {

TEST(KxSipServerInfo, JsonForms)
{
    SipServerInfo info;
    info.url = "sip.clinic.example";
    info.port = 5061;
    info.transport = "tls";
    EXPECT_EQ(kx::json::dump(info.toJson()),
              R"({"port": 5061, "transport": "tls", "url": "sip.clinic.example"})");

    const SipServerInfo read = SipServerInfo::fromJson(info.toJson());
    EXPECT_EQ(read.url, info.url);
    EXPECT_EQ(read.port, info.port);
    EXPECT_EQ(read.transport, info.transport);

    // The port is text here and is not converted, so it reads as 0 although "5060" would be a
    // number.
    const SipServerInfo odd = SipServerInfo::fromJson(kx::json::parse(R"({"url": 7, "port": "5060"})"));
    EXPECT_EQ(odd.url, "");
    EXPECT_EQ(odd.port, 0);
    EXPECT_EQ(odd.transport, "");
}

TEST(KxSipServerInfo, MapForms)
{
    SipServerInfo info;
    info.url = "sip.example";
    info.port = -5;
    info.transport = "udp";
    EXPECT_EQ(info.toMap(), (std::map<std::string, std::string>{
                                {"url", "sip.example"}, {"port", "-5"}, {"transport", "udp"}}));

    const struct
    {
        // Read as std::stoi does: leading blanks and a sign are accepted, and reading stops at the
        // first character that is no digit.
        const char* port;
        int expected;
    } cases[] = {{"5060", 5060}, {"  42abc", 42}, {"+7", 7}, {"-0012", -12}, {"0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SipServerInfo::fromMap({{"port", c.port}}).port, c.expected) << c.port;

    // Only the port is required, a missing transport reads as empty.
    const SipServerInfo partial = SipServerInfo::fromMap({{"port", "1"}, {"url", "h"}});
    EXPECT_EQ(partial.url, "h");
    EXPECT_EQ(partial.transport, "");
}

TEST(KxSipServerInfo, APortThatIsNoNumberIsTheCallersError)
{
    EXPECT_THROW(SipServerInfo::fromMap({{"url", "h"}}), std::invalid_argument);
    EXPECT_THROW(SipServerInfo::fromMap({{"port", ""}}), std::invalid_argument);
    EXPECT_THROW(SipServerInfo::fromMap({{"port", "tls"}}), std::invalid_argument);
    // These are all digits, but more than an int can hold, hence the other exception.
    EXPECT_THROW(SipServerInfo::fromMap({{"port", "99999999999"}}), std::out_of_range);
}

TEST(KxSipServerInfo, EmptyWithoutAUrl)
{
    SipServerInfo info;
    info.port = 5060;
    info.transport = "tcp";
    EXPECT_TRUE(info.isEmpty());
    info.url = "h";
    EXPECT_FALSE(info.isEmpty());
}

} // namespace
