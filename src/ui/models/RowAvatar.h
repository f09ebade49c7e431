#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The pictures and colours of a contact row. Until the avatar provider has
// its download and cache of users' pictures, a row shows the avatar library's
// default picture; avatar() is the one place that will ask the provider for
// the user's own.
namespace RowAvatar {

QPixmap avatar(const QString& kivoId, const QString& avatarUrl);

// One scale for presence dots and texts: online #1ED200, away #F58025, do
// not disturb #FF0000, pager #002049, any other status #ADADAD.
QColor presenceColor(int status);

} // namespace RowAvatar
