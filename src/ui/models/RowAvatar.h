#pragma once

#include <QPixmap>
#include <QString>

// The picture of a contact row: the avatar provider's answer for the user,
// the default picture while there is no provider (before the main window)
// or while the user's own is not in memory; the provider's avatarAvailable
// tells the row's model to ask again.
namespace RowAvatar {

QPixmap avatar(const QString& kivoId, const QString& avatarUrl);

} // namespace RowAvatar
