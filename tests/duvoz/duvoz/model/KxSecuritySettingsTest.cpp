#include "duvoz/duvoz/model/KxSecuritySettings.h"

#include <gtest/gtest.h>

#include <string>

using kx::Json;
using kx::SecuritySettings;

namespace {

TEST(KxSecuritySettings, DefaultsAndAllKeysOfTheStoredForm)
{
    const SecuritySettings defaults;
    EXPECT_EQ(
        kx::json::dump(defaults.toJson()),
        R"({"block_callerid": false, "block_camera_roll": false, "block_screenshots": false, )"
        R"("deny_reuse_pin_count": 0, "enforce_password_strength": false, "enforce_pin": false, )"
        R"("expire_pin_after": 0, "external_message_archival": false, "external_message_expiration": 0, )"
        R"("external_message_forwarding": false, "inactivity_lock": false, "inactivity_time": 0, )"
        R"("keep_messages_for": 0, "lock_out_time": 0, "login_failure_attempts": 0, )"
        R"("min_numbers": 0, "min_password_characters": 0, "min_special_chars": 0, )"
        R"("min_upcase_letters": 0, "minimize_app": false, "personal_contacts": true, )"
        R"("remember_password": false, "remember_username": false})");
    EXPECT_EQ(defaults.toJson().size(), 23u);
}

TEST(KxSecuritySettings, EveryMemberReadsBackAsWritten)
{
    SecuritySettings s;
    s.inactivity_lock = true;
    s.inactivity_time = 15;
    s.login_failure_attempts = 5;
    s.lock_out_time = 30;
    s.remember_username = true;
    s.remember_password = true;
    s.enforce_pin = true;
    s.expire_pin_after = 90;
    s.deny_reuse_pin_count = 3;
    s.enforce_password_strength = true;
    s.min_password_characters = 12;
    s.min_upcase_letters = 2;
    s.min_numbers = 1;
    s.min_special_chars = 4;
    s.minimize_app = true;
    s.keep_messages_for = 365;
    s.personal_contacts = false;
    s.block_callerid = true;
    s.block_screenshots = true;
    s.block_camera_roll = true;
    s.external_message_archival = true;
    s.external_message_forwarding = true;
    s.external_message_expiration = 7;
    const Json text = kx::json::parse(kx::json::dump(s.toJson()));
    EXPECT_EQ(SecuritySettings::fromJson(text).toJson(), s.toJson());
}

// A permission the server did not mention is not taken away: a missing or
// null member keeps its default.
TEST(KxSecuritySettings, MissingMembersKeepTheirDefaults)
{
    const struct
    {
        const char* json;
        bool personalContacts;
        bool inactivityLock;
        int inactivityTime;
    } cases[] = {
        {"{}", true, false, 0},
        {"null", true, false, 0},
        {"[]", true, false, 0},
        {R"({"personal_contacts": null})", true, false, 0},
        {R"({"personal_contacts": false})", false, false, 0},
        {R"({"personal_contacts": true, "inactivity_lock": true, "inactivity_time": 20})", true, true, 20},
        // A number is not a JSON boolean, a text not a number.
        {R"({"inactivity_lock": 1, "personal_contacts": "yes"})", false, false, 0},
        {R"({"inactivity_time": 7.9})", true, false, 7},
        {R"({"inactivity_time": -7.9})", true, false, -7},
        {R"({"inactivity_time": "15"})", true, false, 0},
        {R"({"inactivity_time": 1e20})", true, false, 2147483647},
    };
    for (const auto& c : cases) {
        const SecuritySettings s = SecuritySettings::fromJson(kx::json::parse(c.json));
        EXPECT_EQ(s.personal_contacts, c.personalContacts) << c.json;
        EXPECT_EQ(s.inactivity_lock, c.inactivityLock) << c.json;
        EXPECT_EQ(s.inactivity_time, c.inactivityTime) << c.json;
    }
}

SecuritySettings rules(int length, int upper, int digits, int special)
{
    SecuritySettings s;
    s.enforce_password_strength = true;
    s.min_password_characters = length;
    s.min_upcase_letters = upper;
    s.min_numbers = digits;
    s.min_special_chars = special;
    return s;
}

TEST(KxSecuritySettings, PasswordRules)
{
    const std::string length8 = "Password must be at least 8 characters";
    const std::string upper1 = "Password must contain at least 1 uppercase letters";
    const struct
    {
        const char* name;
        SecuritySettings settings;
        std::string password;
        std::string message;
    } cases[] = {
        // Only the first failing rule is told.
        {"short, no upper-case", rules(8, 1, 0, 0), "abcdefg", length8},
        {"long enough, no upper-case", rules(8, 1, 0, 0), "abcdefgh", upper1},
        {"all met", rules(8, 1, 1, 1), "Abcdefg1!", ""},
        {"digits", rules(0, 0, 2, 0), "abc1", "Password must contain at least 2 digits"},
        {"specials", rules(0, 0, 0, 2), "abc d", "Password must contain at least 2 special characters"},
        {"blank and punctuation are special", rules(0, 0, 0, 2), "a b.", ""},
        {"no rule for lower-case", rules(0, 0, 0, 0), "", ""},
        // Characters, not bytes: two 2-byte letters are two characters and
        // one special character each.
        {"non-ASCII length", rules(4, 0, 0, 0), "\xc3\xa4\xc3\xb6x",
         "Password must be at least 4 characters"},
        {"non-ASCII is one special", rules(0, 0, 0, 2), "abc\xc3\xa4",
         "Password must contain at least 2 special characters"},
        {"two non-ASCII specials", rules(0, 0, 0, 2), "abc\xc3\xa4\xe2\x82\xac", ""},
        {"outside the BMP is one character", rules(2, 0, 0, 0), "\xf0\x9f\x98\x80",
         "Password must be at least 2 characters"},
        {"non-ASCII upper-case is not A to Z", rules(0, 1, 0, 0), "\xc3\x84rztin", upper1},
    };
    for (const auto& c : cases) {
        std::string message = "stale";
        EXPECT_EQ(c.settings.validatePassword(c.password, &message), c.message.empty()) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(KxSecuritySettings, UnenforcedRulesPassEveryPassword)
{
    SecuritySettings s = rules(50, 5, 5, 5);
    s.enforce_password_strength = false;
    for (const char* password : {"", "a", "short"}) {
        std::string message = "stale";
        EXPECT_TRUE(s.validatePassword(password, &message)) << password;
        EXPECT_EQ(message, "");
    }
    EXPECT_FALSE(rules(8, 0, 0, 0).validatePassword("abc", nullptr));
}

} // namespace
