#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <string>

namespace kx {

// The organisation's security policy as the server sends it at login, kept
// as JSON under "SecuritySettings" in the key/value table. Each field is
// named after its JSON key; values "as the server sends it" are carried
// without interpretation.
struct SecuritySettings
{
    bool inactivity_lock = false;
    int inactivity_time = 0;
    int login_failure_attempts = 0;
    int lock_out_time = 0;
    bool remember_username = false;
    bool remember_password = false;
    bool enforce_pin = false;
    int expire_pin_after = 0;
    int deny_reuse_pin_count = 0;
    bool enforce_password_strength = false; // the four password rules apply
    int min_password_characters = 0;
    int min_upcase_letters = 0;
    int min_numbers = 0;
    int min_special_chars = 0;
    bool minimize_app = false;
    int keep_messages_for = 0;
    bool personal_contacts = true;
    bool block_callerid = false;
    bool block_screenshots = false;
    bool block_camera_roll = false;
    bool external_message_archival = false;
    bool external_message_forwarding = false;
    int external_message_expiration = 0;

    // A member that is missing or null keeps its default (a reply that leaves
    // out "personal_contacts" does not take that permission away); one of
    // another JSON type reads as false or 0; numbers are cut towards zero.
    static SecuritySettings fromJson(const Json& object);
    // All 23 members.
    Json toJson() const;

    // The stored settings; the defaults when none are stored or they cannot be read.
    static SecuritySettings load();
    // Stores the settings; "SecuritySettingsChanged" is posted only when the
    // stored text changed (see StoredJsonRecord::save).
    bool save() const;

    // Checks a new password against the four rules when they are enforced.
    // Lengths and counts are of characters: upper-case letters are A to Z,
    // digits 0 to 9, and every character that is neither an ASCII letter nor
    // a digit is special (one per character, whatever its UTF-8 length). Only
    // the first failing rule is reported, in the message.
    bool validatePassword(const std::string& password, std::string* errorMessage) const;

    static const char* settingsKey() { return "SecuritySettings"; }
    static const char* changedEventName() { return "SecuritySettingsChanged"; }
};

} // namespace kx
