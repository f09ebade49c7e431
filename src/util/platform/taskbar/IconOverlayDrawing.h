#pragma once

#include <QIcon>
#include <QImage>

namespace platform {

// The icon with the overlay in its bottom-right corner, at each size the icon
// has (or the usual task bar and tray sizes when it names none), the overlay
// covering five eighths of the side as the Windows task bar's does. Without an
// icon the overlay alone stands for it.
QIcon iconWithOverlay(const QIcon& icon, const QImage& overlay);

} // namespace platform
