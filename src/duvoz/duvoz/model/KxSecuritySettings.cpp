/*
 * Converts the security policy between JSON and its struct through one table of member pointers,
 * and checks new passwords against it. Reading and writing walk the same table, so a setting takes
 * part in both only when it has a row there. Loading and saving pass that JSON through
 * StoredJsonRecord under a single key. The password check uses the values already in the object
 * and loads nothing itself, so the caller must hold a filled record.
 */
#include "duvoz/duvoz/model/KxSecuritySettings.h"

#include "duvoz/duvoz/model/KxStoredJsonRecord.h"
#include "duvoz/duvoz/util/UtfConversion.h"

namespace kx {

namespace {

// One member of the record: its JSON key and either a flag or a number.
struct Field
{
    const char* key;
    // Exactly one of the two pointers is set in each row. The loops test the flag first and
    // otherwise use the number unchecked, so a row with neither would go through a null member
    // pointer.
    bool SecuritySettings::*flag;
    int SecuritySettings::*number;
};

using S = SecuritySettings;

// In the order the server documents them.
constexpr Field fields[] = {
    {"inactivity_lock", &S::inactivity_lock, nullptr},
    {"inactivity_time", nullptr, &S::inactivity_time},
    {"login_failure_attempts", nullptr, &S::login_failure_attempts},
    {"lock_out_time", nullptr, &S::lock_out_time},
    {"remember_username", &S::remember_username, nullptr},
    {"remember_password", &S::remember_password, nullptr},
    {"enforce_pin", &S::enforce_pin, nullptr},
    {"expire_pin_after", nullptr, &S::expire_pin_after},
    {"deny_reuse_pin_count", nullptr, &S::deny_reuse_pin_count},
    {"enforce_password_strength", &S::enforce_password_strength, nullptr},
    {"min_password_characters", nullptr, &S::min_password_characters},
    {"min_upcase_letters", nullptr, &S::min_upcase_letters},
    {"min_numbers", nullptr, &S::min_numbers},
    {"min_special_chars", nullptr, &S::min_special_chars},
    {"minimize_app", &S::minimize_app, nullptr},
    {"keep_messages_for", nullptr, &S::keep_messages_for},
    {"personal_contacts", &S::personal_contacts, nullptr},
    {"block_callerid", &S::block_callerid, nullptr},
    {"block_screenshots", &S::block_screenshots, nullptr},
    {"block_camera_roll", &S::block_camera_roll, nullptr},
    {"external_message_archival", &S::external_message_archival, nullptr},
    {"external_message_forwarding", &S::external_message_forwarding, nullptr},
    {"external_message_expiration", nullptr, &S::external_message_expiration},
};

struct CharacterCounts
{
    int characters = 0;
    int upperCase = 0;
    int digits = 0;
    int special = 0;
};

// Per character: malformed UTF-8 counts as one replacement character per
// bad sequence, a character outside the BMP as one.
CharacterCounts countCharacters(const std::string& password)
{
    CharacterCounts counts;
    for (const char16_t unit : utf8ToUtf16(password.data(), password.size())) {
        // The first half of a pair has already been counted, as one special character. "Aé1"
        // followed by an emoji is five units but gives 4 characters: 1 upper-case letter, 1 digit
        // and 2 special.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue; // the second half of a surrogate pair
        ++counts.characters;
        if (unit >= u'A' && unit <= u'Z')
            ++counts.upperCase;
        else if (unit >= u'0' && unit <= u'9')
            ++counts.digits;
        else if (!(unit >= u'a' && unit <= u'z'))
            ++counts.special;
    }
    return counts;
}

} // namespace

SecuritySettings SecuritySettings::fromJson(const Json& object)
{
    SecuritySettings settings;
    for (const Field& field : fields) {
        const Json& value = json::member(object, field.key);
        if (value.is_null())
            continue;
        if (field.flag)
            settings.*field.flag = json::boolValue(value);
        else
            settings.*field.number = json::intValue(value);
    }
    return settings;
}

Json SecuritySettings::toJson() const
{
    Json object = Json::object();
    // Fields still at their defaults are written too, so a record read back from this object does
    // not depend on the defaults.
    for (const Field& field : fields) {
        if (field.flag)
            object[field.key] = this->*field.flag;
        else
            object[field.key] = this->*field.number;
    }
    return object;
}

SecuritySettings SecuritySettings::load()
{
    return fromJson(StoredJsonRecord::load(settingsKey()));
}

bool SecuritySettings::save() const
{
    return StoredJsonRecord::save(settingsKey(), toJson(), changedEventName());
}

bool SecuritySettings::validatePassword(const std::string& password, std::string* errorMessage) const
{
    std::string ignored;
    // Bound to a local string when the caller passes null, so the rules below can write without a
    // test. Clearing it first keeps an old error from surviving in a reused string when the
    // password passes.
    std::string& message = errorMessage ? *errorMessage : ignored;
    message.clear();
    if (!enforce_password_strength)
        return true;

    const CharacterCounts counts = countCharacters(password);
    // A limit of 0 or less switches its rule off. With a limit of 8, "Abc12" counts 5 characters
    // and fails here, before its capitals and digits are compared.
    if (min_password_characters > 0 && counts.characters < min_password_characters) {
        message = "Password must be at least " + std::to_string(min_password_characters) + " characters";
        return false;
    }
    if (min_upcase_letters > 0 && counts.upperCase < min_upcase_letters) {
        message =
            "Password must contain at least " + std::to_string(min_upcase_letters) + " uppercase letters";
        return false;
    }
    if (min_numbers > 0 && counts.digits < min_numbers) {
        message = "Password must contain at least " + std::to_string(min_numbers) + " digits";
        return false;
    }
    // Spaces and non-ASCII letters count as special: with a limit of 2, "a é" has two and passes
    // this rule.
    if (min_special_chars > 0 && counts.special < min_special_chars) {
        message =
            "Password must contain at least " + std::to_string(min_special_chars) + " special characters";
        return false;
    }
    return true;
}

} // namespace kx
