#include "ui/models/RowAvatar.h"

#include "gui/connect/models/AvatarProvider.h"

#include <QSqlDatabase>

namespace RowAvatar {

QPixmap avatar(const QString& kivoId, const QString& avatarUrl)
{
    AvatarProvider* provider = AvatarProvider::instance();
    // A row without a URL has no picture to fetch: the provider is not asked
    // to look one up for every row painted.
    if (!provider || avatarUrl.isEmpty())
        return AvatarProvider::defaultAvatar();
    return provider->avatar(kivoId, avatarUrl, QSqlDatabase());
}

} // namespace RowAvatar
