/*
 * Builds user records from the server's JSON, names them for display and converts account status
 * words both ways. Reading copies the members first and then applies two corrections that depend
 * on the whole record: the signed-in user's own account status and a pager-only user's presence.
 * The session's profile supplies the id for the first one.
 */
#include "duvoz/duvoz/model/KxKivoUser.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/UtfConversion.h"

namespace kx {

KivoUser KivoUser::fromJson(const Json& object)
{
    using json::boolValue;
    using json::stringValue;

    KivoUser user;
    user.kivoId = stringValue(object, "kivo_id");
    user.firstName = stringValue(object, "first_name");
    user.middleName = stringValue(object, "middle");
    user.lastName = stringValue(object, "last_name");
    user.address = stringValue(object, "address");
    user.city = stringValue(object, "city");
    user.state = stringValue(object, "state");
    user.zip = stringValue(object, "zip");
    user.mobile = stringValue(object, "mobile");
    user.phone = stringValue(object, "phone");
    user.fax = stringValue(object, "fax");
    user.profession = stringValue(object, "profession");
    user.credentials = stringValue(object, "credentials");
    user.taxonomyCode = stringValue(object, "taxonomy_code");
    user.npi = stringValue(object, "npi");
    user.email = stringValue(object, "primary_email");
    user.avatarUrl = stringValue(object, "avatar");
    user.presenceStatus = Presence::statusFromString(stringValue(object, "presence_status"));
    user.presenceMessage = stringValue(object, "presence_message");
    user.forwardingKivoId = stringValue(object, "forwarding_kivo_id");

    const std::string statusWord = stringValue(object, "user_status");
    bool known = false;
    user.accountStatus = accountStatusFromString(statusWord, &known);
    user.isService = boolValue(object, "service");
    // The word itself was already logged while being converted; this line adds whose record it
    // came from.
    if (!known) {
        KXLOG_ERROR("Unexpected {} value: '{}' for kivo id: {}", "user_status", statusWord, user.kivoId);
    }

    // Must follow the status conversion above, which would otherwise overwrite Deleted with the
    // server's word.
    if (user.kivoId == Session::instance()->profile().kivoId)
        user.accountStatus = Deleted;

    user.isPagerOnlyUser = boolValue(object, "pager_user");
    // Replaces the presence read earlier, so a pager-only user sent as online still reads Pager.
    if (user.isPagerOnlyUser)
        user.presenceStatus = Presence::Pager;
    user.pagerInfo = stringValue(object, "pager_info");
    return user;
}

std::string KivoUser::displayName() const
{
    std::string name = lastName;
    // The middle initial depends on a first name: "Ann" and "Marie" without a last name give "Ann
    // M.", while "Doe" and "Marie" without a first name give "Doe".
    if (!firstName.empty()) {
        if (!name.empty())
            name += ", ";
        name += firstName;
        // Takes a whole code point, so an accented initial is not cut in the middle of its UTF-8
        // bytes.
        if (!middleName.empty())
            name += " " + firstCodePoint(middleName) + ".";
    }
    if (!name.empty())
        return name;
    if (!email.empty())
        return email;
    if (!mobile.empty())
        return "Phone " + mobile;
    return std::string();
}

std::string KivoUser::accountStatusToString(AccountStatus status)
{
    switch (status) {
    case Pending:
        return "pending";
    case Active:
        return "active";
    case Deleted:
        return "deleted";
    case Inactive:
        return "inactive";
    }
    return "pending";
}

KivoUser::AccountStatus KivoUser::accountStatusFromString(const std::string& word, bool* ok)
{
    if (ok)
        *ok = true;
    if (word == "pending")
        return Pending;
    // Two words read as Active but just "active" is written back, so "accepted" does not survive a
    // round trip.
    if (word == "active" || word == "accepted")
        return Active;
    if (word == "inactive")
        return Inactive;
    if (word == "deleted")
        return Deleted;
    if (ok)
        *ok = false;
    KXLOG_ERROR("Unknown user status: '{}'", word);
    return Pending;
}

} // namespace kx
