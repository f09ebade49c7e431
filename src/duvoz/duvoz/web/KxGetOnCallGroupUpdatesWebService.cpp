#include "duvoz/duvoz/web/KxGetOnCallGroupUpdatesWebService.h"

#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"

namespace kx::web {

void GetOnCallGroupUpdatesWebService::call(Callback callback)
{
    Json groups = Json::array();
    {
        const KxDatabase::Connection database = KxDatabase::database();
        for (const OnCallGroup& group : OnCallGroupsDao::selectAll(*database))
            groups.push_back(Json{{"kivo_id", group.kivoId}, {"last_updated_epoch", group.lastUpdatedEpoch}});
    }
    postJson("/services/get_oncall_group_updates", Json{{"reason", "view-oncall"}, {"oncall_groups", groups}},
             [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                 handleResponse(error, data, callback);
             });
}

void GetOnCallGroupUpdatesWebService::handleResponse(const KivoWebError& error, const Json&,
                                                     const Callback& callback)
{
    // The reply's content is not settled with the server, so nothing of it
    // is read; the caller still learns whether the call went through.
    callback(error, false);
}

} // namespace kx::web
