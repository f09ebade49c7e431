#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Whether the desktop composes windows, so that a translucent window shows
// what lies behind it rather than black. Wayland always does. Under X11 only
// a compositing manager does, and it owns the screen's "_NET_WM_CM_S<n>"
// selection while it runs; thin clients, light desktops and Xvfb often run
// none. The offscreen and minimal platforms show no window to anyone.
// `platformName` is Qt's (QGuiApplication::platformName()); an empty
// `displayName` means $DISPLAY. Asked anew on each call: a compositor can
// start or stop while the program runs.
bool isCompositing(const QString& platformName, const QByteArray& displayName = QByteArray());

} // namespace platform
