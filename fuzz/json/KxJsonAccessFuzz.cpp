/*
 * Parses each input as JSON and checks the accessors, the records built on them and the
 * conversions to and from text and QVariant. The parsed value is first walked member by member,
 * then handed to every record reader as if a server had sent it, and at last taken across to Qt
 * and back. Most record checks are round trips: what a record writes must read and write again as
 * the same JSON. A signed-in session is set up once before the first input is read.
 */
#include "FuzzTargets.h"

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxKivoRole.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "duvoz/duvoz/model/KxSecuritySettings.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kivo::fuzz {

namespace {

const std::string SignedInKivoId = "k-me";

// The expected result of an integer read, worked out apart from the accessors: 3000000000 read as
// int gives 2147483647, and -2.7 gives -2.
template <typename Integer> Integer clamped(long double number)
{
    using Limits = std::numeric_limits<Integer>;
    if (number <= static_cast<long double>(Limits::min()))
        return Limits::min();
    // The limits are tested before the cast because casting a number outside the type's range is
    // undefined. Where long double is no wider than double, the int64 maximum rounds up to 2^63;
    // the >= still catches that value.
    if (number >= static_cast<long double>(Limits::max()))
        return Limits::max();
    return static_cast<Integer>(number);
}

// The accessors read every value the way records rely on: numbers cut
// towards zero and held to the type's range, anything else as 0, "" or false.
void checkScalars(const kx::Json& value)
{
    // is_number_integer is also true for unsigned numbers, so these are kept out of the first
    // branch: 18446744073709551615 taken as int64_t would turn into -1 instead of being held to
    // the maximum.
    const long double number = value.is_number_integer() && !value.is_number_unsigned()
                                   ? static_cast<long double>(value.get<int64_t>())
                               : value.is_number_unsigned() ? static_cast<long double>(value.get<uint64_t>())
                               : value.is_number_float()
                                   ? std::trunc(static_cast<long double>(value.get<double>()))
                                   : 0.0L;
    require(kx::json::intValue(value) == clamped<int>(number), "an int read out of range or wrongly cut");
    require(kx::json::int64Value(value) == clamped<int64_t>(number),
            "an int64 read out of range or wrongly cut");
    // These three checks cover only values of the wrong type; a value of the right type passes
    // them whatever was read.
    require(value.is_number() || kx::json::numberValue(value) == 0.0, "a non-number read as a number");
    require(value.is_string() || kx::json::stringValue(value).empty(), "a non-string read as text");
    require(value.is_boolean() || !kx::json::boolValue(value), "a non-boolean read as true");
}

void walk(const kx::Json& root)
{
    // Iterative, and bounded: records read a few levels of a few members.
    std::vector<const kx::Json*> pending{&root};
    // The limit counts values visited, not depth, so a wide input may leave some of its values
    // unchecked.
    for (int visited = 0; !pending.empty() && visited < 4096; ++visited) {
        // The reference is to the JSON value and not to the vector's slot, so it stays valid after
        // pop_back and when push_back moves the storage.
        const kx::Json& value = *pending.back();
        pending.pop_back();
        checkScalars(value);
        require(kx::json::member(value, "\x01missing").is_null(), "a missing member is not null");
        // For an array, size() is the first index past the end. Anything else has no items, so
        // index 0 must already give null.
        require(kx::json::item(value, value.is_array() ? value.size() : 0).is_null(),
                "an item past the end is not null");
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Addresses are compared, so an accessor that returned an equal copy would fail as
                // well.
                require(&kx::json::member(value, it.key()) == &it.value(), "a member cannot be found again");
                pending.push_back(&it.value());
            }
        } else if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                require(&kx::json::item(value, i) == &value[i], "an item cannot be found again");
                pending.push_back(&value[i]);
            }
        }
    }
}

// The records read server objects through the accessors.
void readRecords(const std::string& text, const kx::Json& value)
{
    // The names are built and dropped; these calls only have to get through any value, whatever
    // its type.
    const kx::KivoUser user = kx::KivoUser::fromJson(value);
    user.displayName();
    for (const kx::Json& item : kx::json::arrayItems(value))
        kx::KivoUser::fromJson(item).displayName();

    kx::KivoRole::fromJsonObject(text);
    for (const kx::KivoRole& role : kx::KivoRole::fromJsonArray(text))
        require(!role.kivoId.empty(), "a role without a kivo id was listed");

    for (const kx::Multiparty::Participant& participant : kx::Multiparty::parseJson(text).participants)
        require(!participant.kivoId.empty(), "a participant without a kivo id");

    // Settings the server sends at login are stored as JSON and read back.
    const kx::Json security = kx::SecuritySettings::fromJson(value).toJson();
    // The comparison starts from the first written form, not from the input, since reading may
    // leave out or correct what the server sent. From then on nothing may change.
    require(kx::SecuritySettings::fromJson(security).toJson() == security,
            "security settings changed when stored and read back");
    std::string complaint;
    // The input also serves as the password, tried against the settings read from the same input.
    kx::SecuritySettings::fromJson(value).validatePassword(text, &complaint);
    const kx::Json server = kx::SipServerInfo::fromJson(value).toJson();
    require(kx::SipServerInfo::fromJson(server).toJson() == server,
            "the SIP server changed when stored and read back");

    // A fax contact of the server's list is sent back in the same form when
    // the user removes it: written and read again, it stays the same.
    using FaxContacts = kx::web::GetFaxContactsWebService;
    // The root is tried as a contact too, so an input need not be wrapped in "fax_contacts" to
    // reach the contact reader.
    std::vector<const kx::Json*> faxContacts{&value};
    for (const kx::Json& item : kx::json::arrayItems(kx::json::member(value, "fax_contacts")))
        faxContacts.push_back(&item);
    for (const kx::Json* item : faxContacts) {
        const kx::Json written = FaxContacts::contactToJson(FaxContacts::contactFromJson(*item));
        require(FaxContacts::contactToJson(FaxContacts::contactFromJson(written)) == written,
                "a fax contact changed when written and read back");
    }

    // A device status from any reply names a known state and sane log settings.
    const kx::DeviceStatus status = kx::DeviceStatus::fromJson(value);
    // Relies on Unlocked and Unlocking being the first and last of the lock states; a state added
    // outside them needs a change here.
    require(status.lockState >= kx::DeviceStatus::Unlocked && status.lockState <= kx::DeviceStatus::Unlocking,
            "a lock state outside the four");
    require(status.wipeState == kx::DeviceStatus::None || status.wipeState == kx::DeviceStatus::Wiping,
            "a wipe state read as done");
    // A reply without usable log settings leaves this unset, and then there is nothing to check.
    if (status.logConfig) {
        require(status.logConfig->level >= 1 && status.logConfig->level <= 3, "a log level outside 1 to 3");
        require(status.logConfig->level != 3 || status.logConfig->logDatabaseEnabled,
                "level 3 without the log database");
    }
}

} // namespace

int kxJsonAccess(const uint8_t* data, size_t size)
{
    // Records are read for a signed-in user.
    static const bool signedIn = [] {
        // A static initialiser runs once per process, so the profile is in place before the first
        // record is read and stays for all later inputs.
        kx::Session::instance()->setProfile({SignedInKivoId, "me@clinic.example", "Me", "fuzz"});
        return true;
    }();
    (void)signedIn;

    const std::string text(reinterpret_cast<const char*>(data), size);
    const kx::Json value = kx::json::parse(text);
    walk(value);
    // Holds for the parsed value, not for the text: spacing and the spelling of numbers may differ
    // from the input.
    require(kx::json::parse(kx::json::dump(value)) == value,
            "a value changed when stored as text and read back");
    readRecords(text, value);

    // Across the boundary to the desktop and back nothing changes.
    const QVariant variant = kx::toVariant(value);
    // Only a map can go back, as toJson is given a QVariantMap here. The variants are compared, so
    // what the first conversion changes does not count as a failure.
    if (variant.type() == QVariant::Map)
        require(kx::toVariant(kx::toJson(variant.toMap())) == variant,
                "a map changed on its way to kxlib and back");
    return 0;
}

} // namespace kivo::fuzz
