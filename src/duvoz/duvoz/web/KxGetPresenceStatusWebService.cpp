/*
 * Asks the server for one user's presence and carries a successful reply into the user's database
 * row before the caller hears of it. call() posts the kivo id, and its reply handler lets
 * processPresenceData() check, read and store the record. The contacts model is notified only when
 * the database write reports a change, so a repeated identical presence causes no second
 * notification.
 */
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"

#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxContactsModel.h"

namespace kx::web {

void GetPresenceStatusWebService::call(const std::string& kivoId, Callback callback,
                                       WebClient::IsCancelled isCancelled)
{
    postJson(
        "/services/get_presence_status", Json{{"kivo_id", kivoId}},
        [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
            // Stays at its default when the call failed or the record was refused; a callback that
            // is set gets it in either case, together with the error of the call itself.
            Presence presence;
            if (error.isSuccess())
                processPresenceData(data, std::string(), &presence);
            if (callback)
                callback(error, presence);
        },
        std::move(isCancelled));
}

bool GetPresenceStatusWebService::processPresenceData(const Json& data, const std::string&,
                                                      Presence* presence)
{
    // A member of another type would be read as empty and stored over the
    // user's presence: such a record is refused whole.
    const std::string mistyped = data.is_object()
                                     ? json::mistypedMember(data, {{"kivo_id", json::Type::Text},
                                                                   {"presence_status", json::Type::Text},
                                                                   {"presence_message", json::Type::Text},
                                                                   {"forwarding_kivo_id", json::Type::Text}})
                                     : std::string("the record");
    if (!mistyped.empty()) {
        KXLOG_PRINTF(5, "Refusing a presence whose \"%s\" is of the wrong type", mistyped.c_str());
        return false;
    }
    presence->kivoId = json::stringValue(data, "kivo_id");
    presence->status = Presence::statusFromString(json::stringValue(data, "presence_status"));
    presence->message = json::stringValue(data, "presence_message");
    presence->forwardingKivoId = json::stringValue(data, "forwarding_kivo_id");

    // The temporary connection lives until the end of this statement, which covers the write. The
    // result decides between notifying the model and only logging, and is also what the caller
    // gets back.
    const bool changed = KivoUserDao::updatePresence(*presence, *KxDatabase::database());
    if (changed)
        ContactsModel::instance()->notifyPresenceChanged(*presence);
    else
        KXLOG_PRINTF(
            3, "Skipping presence change notification because new value equals db value for kivo id: %s",
            presence->kivoId.c_str());
    return changed;
}

} // namespace kx::web
