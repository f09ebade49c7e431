/*
 * Fetches the signed-in user's configuration and spreads a successful reply over the places that
 * keep it: the user table, the SIP server settings, the default web client and the feature
 * switches. Both call() overloads end in handleResponse(), which takes the four parts one after
 * another and only logs a part it cannot store, so the later ones are still taken. The callback
 * runs last, when the storing is over.
 */
#include "duvoz/duvoz/web/KxGetUserConfigWebService.h"

#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxAppFeatures.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"

namespace kx::web {

namespace {

// The row with the user's kivo id gets every column of the record; without
// one a row is added.
void storeOwnUser(const KivoUser& user)
{
    const KxDatabase::Connection database = KxDatabase::database();
    if (KxBaseDao<KivoUser>::exists(user.kivoId, *database)) {
        if (!KxBaseDao<KivoUser>::update(user, *database))
            KXLOG_ERROR("Cannot update the own user {}", user.kivoId);
    } else if (KxBaseDao<KivoUser>::insert(user, *database) == 0) {
        KXLOG_ERROR("Cannot store the own user {}", user.kivoId);
    }
}

} // namespace

void GetUserConfigWebService::call(bool emptyDatabase, Callback callback, WebClient::IsCancelled isCancelled)
{
    postJson(
        "/services/get_user_config", Json{{"empty_database", emptyDatabase}},
        [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
            handleResponse(error, data, callback);
        },
        std::move(isCancelled));
}

void GetUserConfigWebService::call(bool emptyDatabase, Listener* listener)
{
    // The stores in handleResponse() run before this function, so a listener destroyed meanwhile
    // misses the result, but the configuration is kept.
    call(emptyDatabase, [ref = ListenerRef<Listener>(listener)](const KivoWebError& error) {
        if (Listener* target = ref.get())
            target->onResult(std::make_unique<KivoWebError>(error));
    });
}

void GetUserConfigWebService::handleResponse(const KivoWebError& error, const Json& data,
                                             const Callback& callback)
{
    if (error.isSuccess()) {
        KivoUser user = KivoUser::fromJson(json::member(data, "user"));
        if (user.kivoId.empty()) {
            KXLOG_ERROR("User configuration without the user's kivo_id, the own user is not stored");
        } else {
            // Set after the record is parsed, so it replaces whatever account status the reply
            // carried.
            user.accountStatus = KivoUser::Deleted;
            storeOwnUser(user);
        }

        // A reply that names no SIP server must not erase the one stored.
        const SipServerInfo sipServer = SipServerInfo::fromJson(json::member(data, "sip_server_info"));
        if (sipServer.isEmpty())
            KXLOG_ERROR("User configuration without a SIP server, keeping the stored one");
        else if (!sipServer.save())
            KXLOG_ERROR("Cannot store the SIP server of the user configuration");

        const std::string fileServerUrl = json::stringValue(json::member(data, "file_server_info"), "url");
        // Without a url in the reply the client keeps the file server it has.
        if (!fileServerUrl.empty()) {
            if (WebClient* client = WebClient::defaultInstance())
                client->setServerUrl(WebClient::FileServer, fileServerUrl);
            else
                KXLOG_ERROR("No default web client to take the file server of the user configuration");
        }

        if (!AppFeatures::fromJson(json::member(data, "features_info")).save())
            KXLOG_ERROR("Cannot store the feature switches of the user configuration");
    }
    // The server's outcome is passed on unchanged: a local store that failed above shows in the
    // log only.
    callback(error);
}

} // namespace kx::web
