#include "ui/models/RowAvatar.h"

#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoUser.h"

namespace RowAvatar {

QPixmap avatar(const QString& kivoId, const QString& avatarUrl)
{
    // AvatarProvider::avatar(kivoId, avatarUrl, database) answers here once
    // the provider downloads and keeps users' pictures; it too gives the
    // default picture until the user's own has arrived.
    Q_UNUSED(kivoId)
    Q_UNUSED(avatarUrl)
    return AvatarProvider::defaultAvatar();
}

QColor presenceColor(int status)
{
    switch (status) {
    case KivoUser::Online:
        return QColor(0x1E, 0xD2, 0x00);
    case KivoUser::Away:
        return QColor(0xF5, 0x80, 0x25);
    case KivoUser::DoNotDisturb:
        return QColor(0xFF, 0x00, 0x00);
    case KivoUser::Pager:
        return QColor(0x00, 0x20, 0x49);
    default:
        return QColor(0xAD, 0xAD, 0xAD);
    }
}

} // namespace RowAvatar
