#pragma once

#include <QObject>

#include <memory>

class QImage;
class QSystemTrayIcon;
class QWidget;

namespace platform {

// A picture shown over an icon of the program: over a window's icon, which
// the task bar and the window list show, or over the tray icon. It lives as a
// child of what it draws on and goes with it.
class IconOverlay : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Shown over the icon until cleared or replaced.
    virtual void setOverlayIcon(const QImage& overlay) = 0;
    // The icon as its owner set it, without the overlay.
    virtual void clearOverlayIcon() = 0;
};

// The desktop's task bar as the unread badge uses it (on Windows: the taskbar
// button's overlay icon and FlashWindowEx). Behind this one interface so the
// badge can be tested against a recording taskbar.
class Taskbar
{
public:
    virtual ~Taskbar() = default;

    // A new overlay on the window's icon, a child of the window; null when the
    // desktop offers none.
    virtual IconOverlay* createOverlay(QWidget* window) = 0;
    // The same on the tray icon, a child of it.
    virtual IconOverlay* createOverlay(QSystemTrayIcon* trayIcon) = 0;
    // Asks for the user's attention to the window until it becomes active.
    virtual void flashWindow(QWidget* window) = 0;
};

// This desktop's: the overlay drawn into the window's and the tray's icon,
// attention through the window manager's urgency hint (QApplication::alert).
std::unique_ptr<Taskbar> createDesktopTaskbar();

} // namespace platform
