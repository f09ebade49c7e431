/*
 * Checks the SIP header names, which kx::Sip object counts as the instance, its settings and the
 * group key password. The instance is shared by the whole process, so the tests that create a Sip
 * destroy it before they end. The faked message body is a global too and is cleared after use.
 */
#include "duvoz/duvoz/model/sip/KxSip.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/model/sip/KxSipAccountSettings.h"
#include "duvoz/duvoz/model/sip/KxSipHeaders.h"

#include "../../util/FakePlatformHooks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(KxSipHeaders, NamesTheThreeHeadersAndNothingElse)
{
    const struct
    {
        int header;
        const char* name;
    } cases[] = {
        {kx::SipHeaders::SenderName, "X-sendername"},
        {kx::SipHeaders::Offline, "X-offline"},
        {kx::SipHeaders::PagerInfo, "X-pager-info"},
        {3, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx::SipHeaders::name(c.header), c.name) << c.header;
        // The same text object every time, so a caller may keep the reference.
        EXPECT_EQ(&kx::SipHeaders::name(c.header), &kx::SipHeaders::name(c.header)) << c.header;
    }
    // Two unknown numbers give the same object, not just equal empty texts.
    EXPECT_EQ(&kx::SipHeaders::name(3), &kx::SipHeaders::name(-1));
}

TEST(KxSip, TheFirstObjectAliveIsTheInstance)
{
    // Holds only if no Sip is alive when this test starts.
    EXPECT_EQ(kx::Sip::instance(), nullptr);
    auto first = std::make_unique<kx::Sip>();
    EXPECT_EQ(kx::Sip::instance(), first.get());
    {
        kx::Sip second;
        EXPECT_EQ(kx::Sip::instance(), first.get());
    }
    // Deleting the second left the first in place.
    EXPECT_EQ(kx::Sip::instance(), first.get());
    first.reset();
    EXPECT_EQ(kx::Sip::instance(), nullptr);
}

TEST(KxSip, KeepsACopyOfTheSettingsAndAsksTheDesktopForTheLastBody)
{
    kx::Sip sip;
    sip.start();
    kx::SipAccountSettings settings;
    settings.host = "sip.example.test";
    settings.port = 5061;
    settings.transport = "TLS";
    settings.user.kivoId = "u1";
    settings.password = "pw";
    sip.setSettings(settings);
    // Changed after the call: the Sip must hold its own copy, so its host stays sip.example.test.
    settings.host = "changed";
    EXPECT_EQ(sip.settings().host, "sip.example.test");
    EXPECT_EQ(sip.settings().user.kivoId, "u1");
    EXPECT_EQ(sip.settings().port, 5061);

    kivo::test::hooks::lastMessageBody = "plain body";
    // The fake ignores the argument and returns whatever the global holds.
    EXPECT_EQ(sip.lastMessagePlainTextBody("any"), "plain body");
    kivo::test::hooks::lastMessageBody.clear();
}

TEST(KxSip, TheGroupKeyPasswordIsTheOneTheCryptoObjectUses)
{
    EXPECT_EQ(kx::Sip::defaultGroupKeyPassword(), kx::Crypto::defaultGroupKeyPassword());
    EXPECT_EQ(kx::Sip::defaultGroupKeyPassword().size(), 9u);
}

} // namespace
