/*
 * Runs sample addresses through stripSip and feeds each result to kivoIdFromSipUri. The scheme,
 * the brackets, the display name and text after the closing bracket go, while a port and
 * parameters inside the brackets stay.
 */
#include "duvoz/duvoz/model/sip/KxSipUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(KxSipUtil, StripsAnAddressToItsUriAndItsKivoId)
{
    const struct
    {
        const char* address;
        const char* stripped;
        const char* kivoId;
    } cases[] = {
        {"<sip:u@h>", "u@h", "u"},
        {"<sip:u@h", "u@h", "u"},
        {"sip:u@h", "u@h", "u"},
        {"u@h", "u@h", "u"},
        {"u", "u", "u"},
        {"<sips:u@h>", "u@h", "u"},
        {"<SIP:u@h>", "u@h", "u"},
        {"\"Bob\" <sip:u@h>", "u@h", "u"},
        {"Bob <sip:u@h>;tag=1", "u@h", "u"},
        {"  <sip:u@h:5060;transport=tcp>", "u@h:5060;transport=tcp", "u"},
        // A display name never names the sender, whatever it holds.
        {"\"<sip:other@h>\" <sip:bob@h>", "bob@h", "bob"},
        {"\"say \\\"<sip:other@h>\\\"\" <sip:bob@h>", "bob@h", "bob"},
        {"\"<sip:other@h>\"", "", ""},
        {"\"unclosed <sip:other@h>", "", ""},
        {"", "", ""},
        {"u\xC3\xA9@h", "u\xC3\xA9@h", "u\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const std::string stripped = kx::SipUtil::stripSip(c.address);
        EXPECT_EQ(stripped, c.stripped) << c.address;
        // The id is the part before the @, or the whole text without one: u@h:5060;transport=tcp
        // and u both give u.
        EXPECT_EQ(kx::SipUtil::kivoIdFromSipUri(stripped), c.kivoId) << c.address;
    }
}

} // namespace
